"""Gemini history import: Takeout HTML, My Activity JSON and pasted saved-info text, grouped into sessions,
chunks and turns."""
import calendar
import datetime as dt
import inspect
import json
from pathlib import Path

import pytest

import quillmarrow_core as qc

DATA = Path(__file__).parent / "data" / "gemini"
NO_HTML = "No conversation entries found in the HTML file."
NO_JSON = "No Gemini activity records found in the JSON file."
NO_SAVED = "No saved-info items found in the pasted text."
UNRECOGNISED = ('Unrecognized Gemini JSON format. Expected a "My Activity" array of activity records '
                "(MyActivity.json).")


def parse(text):
    out = qc.parse_gemini(text)
    # Compact JSON with non-ASCII unescaped and the standard escapes: re-serialising with Python's own writer
    # (keys kept in the order read) must give back the very same text.
    assert json.dumps(json.loads(out), ensure_ascii=False, separators=(",", ":")) == out
    return json.loads(out)


def utc(*fields):
    return calendar.timegm(dt.datetime(*fields).timetuple())


def block(prompt_html):
    """One Takeout activity block with the given content-cell text."""
    return ('<div class="outer-cell mdl-cell"><div class="mdl-grid"><div class="header-cell">'
            '<p class="mdl-typography--title">Gemini Apps<br></p></div>'
            f'<div class="content-cell mdl-cell">{prompt_html}</div>'
            '<div class="content-cell mdl-cell mdl-typography--text-right"></div></div></div>\n')


def page(*blocks):
    return "<html><body>" + "".join(blocks) + "</body></html>"


def dated(prompt, when, answer="<p>An answer.</p>"):
    return block(f"Prompted {prompt}<br>{when}<br>{answer}")


def record(title, time=None, header="Gemini Apps", **extra):
    r = {"header": header, "title": title, **extra}
    if time is not None:
        r["time"] = time
    return r


def export(*records):
    return json.dumps(list(records))


# ---- choosing the form ----

@pytest.mark.parametrize("text,fmt,records", [
    ("", "gemini-saved-info-text", 0),
    (" \t\n\u3000 ", "gemini-saved-info-text", 0),
    ("  <p>hello</p>", "gemini-takeout-html", 0),
    ("\n [] ", "gemini-my-activity-json", 0),
    ("x outer-cell y", "gemini-takeout-html", 0),
    ("ab", "gemini-saved-info-text", 1),
])
def test_form_is_chosen_from_the_first_character(text, fmt, records):
    r = parse(text)
    assert (r["format"], r["records_count"], r["skipped"]) == (fmt, records, 0)
    assert r["chunks"] == [] and r["turns"] == [] and r["total_messages"] == 0


def test_byte_order_mark_before_a_json_export_is_dropped():
    # Left in place it would make the export read as saved-info text and import JSON fragments as memories.
    r = parse((DATA / "my_activity_bom.json").read_text(encoding="utf-8"))
    assert r["format"] == "gemini-my-activity-json"
    assert r["warnings"] == [] and r["errors"] == []
    assert [m["text"] for m in r["chunks"][0]["messages"]] == ["What is a byte-order mark?",
                                                               "U+FEFF at the start of a file."]
    # Only one mark goes; a second one is content.
    r = parse("\ufeff\ufeff[]")
    assert r["format"] == "gemini-saved-info-text" and r["records_count"] == 1


# ---- Takeout HTML ----

def test_takeout_page_fixture():
    r = parse((DATA / "takeout_my_activity.html").read_text(encoding="utf-8"))
    assert r["format"] == "gemini-takeout-html"
    assert (r["records_count"], r["skipped"], r["total_messages"]) == (5, 0, 7)
    assert r["warnings"] == [] and r["errors"] == []

    q1 = "How do I keep a Rust & Python build in one repo?"
    a1 = 'Use maturin with a pyproject.toml at the root.\nThen run "maturin develop".'
    q2 = "Why does <b> make text bold, and what is &lt;?"
    a2 = "It is the bold element.\n&lt; is the escaped form of <.\n\n---\nHope that helps."
    q3, a3 = "Plan a day trip from Lyon", "Try Annecy: the lake, the old town and a boat tour."
    q0 = "Remind me what I said about the migration\nNo date on this one."

    def msgs(*pairs):
        return [{"role": role, "text": text} for role, text in pairs]

    assert r["chunks"] == [
        {"title": "Gemini session", "messages": msgs(("user", q0))},
        {"title": "Gemini session", "messages": msgs(("user", q1), ("assistant", a1), ("user", q2), ("assistant", a2)),
         "timestamp": "2025-01-12T14:03:22+00:00"},
        {"title": "Gemini session", "messages": msgs(("user", q3), ("assistant", a3)),
         "timestamp": "2025-07-14T09:30:00+00:00"},
    ]
    assert r["turns"] == [
        {"user_text": q0, "assistant_text": "", "text": q0, "chunk_index": 0, "chunk_msg_start": 0,
         "chunk_msg_end": 1},
        {"user_text": q1, "assistant_text": a1, "text": q1 + "\n" + a1, "ts_iso": "2025-01-12T14:03:22+00:00",
         "ts_unix": utc(2025, 1, 12, 14, 3, 22), "chunk_index": 1, "chunk_msg_start": 0, "chunk_msg_end": 2},
        {"user_text": q2, "assistant_text": a2, "text": q2 + "\n" + a2, "ts_iso": "2025-01-12T14:20:05+00:00",
         "ts_unix": utc(2025, 1, 12, 14, 20, 5), "chunk_index": 1, "chunk_msg_start": 2, "chunk_msg_end": 4},
        {"user_text": q3, "assistant_text": a3, "text": q3 + "\n" + a3, "ts_iso": "2025-07-14T09:30:00+00:00",
         "ts_unix": utc(2025, 7, 14, 9, 30), "chunk_index": 2, "chunk_msg_start": 0, "chunk_msg_end": 2},
    ]


NBSP, IDEO = "\u00a0", "\u3000"


@pytest.mark.parametrize("when,expected", [
    ("12 Jan 2025, 14:03:22 CET", (2025, 1, 12, 14, 3, 22)),
    ("1 gennaio 2024, 00:00:00 CET", (2024, 1, 1, 0, 0, 0)),
    ("29 févr. 2024, 23:59:59 UTC", None),  # the full stop breaks the pattern: no date at all
    ("29 février 2024, 23:59:59 UTC", (2024, 2, 29, 23, 59, 59)),
    ("3 März 2025, 08:00:00 MEZ", (2025, 3, 3, 8, 0, 0)),
    ("3 AOÛT 2025, 08:00:00 CEST", (2025, 8, 3, 8, 0, 0)),
    ("9 déc. 2025, 08:00:00 CET", None),
    ("9 décembre 2025, 08:00:00 CET", (2025, 12, 9, 8, 0, 0)),
    # Three letters cannot tell juin from juillet: the fourth decides, and a bare "jui" stays June.
    ("12 juillet 2025, 10:00:00 CEST", (2025, 7, 12, 10, 0, 0)),
    ("12 juin 2025, 10:00:00 CEST", (2025, 6, 12, 10, 0, 0)),
    ("12 JUIL 2025, 10:00:00 CEST", (2025, 7, 12, 10, 0, 0)),
    ("12 jui 2025, 10:00:00 CEST", (2025, 6, 12, 10, 0, 0)),
    ("12 Juli 2025, 10:00:00 MESZ", (2025, 7, 12, 10, 0, 0)),
    ("12 Juni 2025, 10:00:00 MESZ", (2025, 6, 12, 10, 0, 0)),
    (f"12{NBSP}Jan{NBSP}2025,{IDEO}14:03:22{NBSP}CET", (2025, 1, 12, 14, 3, 22)),  # Unicode white space
    ("05 Okt 2025, 07:08:09 MESZ", (2025, 10, 5, 7, 8, 9)),
])
def test_takeout_dates(when, expected):
    r = parse(page(dated("Some question here", when)))
    (turn,) = r["turns"]
    if expected is None:
        assert "ts_iso" not in turn and "ts_unix" not in turn
        return
    iso = dt.datetime(*expected).strftime("%Y-%m-%dT%H:%M:%S+00:00")
    assert (turn["ts_iso"], turn["ts_unix"]) == (iso, utc(*expected))
    assert r["chunks"][0]["timestamp"] == iso


@pytest.mark.parametrize("when", [
    "31 Feb 2025, 10:00:00 CET",        # no such day
    "29 Feb 2025, 10:00:00 CET",        # not a leap year
    "12 enero 2025, 10:00:00 CET",      # month name not in the table
    "12 Jan 2025, 24:00:00 CET",
    "12 Jan 2025, 23:60:00 CET",
    "12 Jan 2025, 23:59:60 CET",
    "\u0661\u0662 Jan 2025, 10:00:00 CET",  # Arabic-Indic digits match the pattern but do not read: day 0
])
def test_takeout_entry_without_a_valid_time_is_kept_undated(when):
    r = parse(page(dated("Some question here", when, "Answer text")))
    (turn,) = r["turns"]
    assert (turn["user_text"], turn["assistant_text"]) == ("Some question here", "Answer text")
    assert "ts_iso" not in turn and "ts_unix" not in turn and "timestamp" not in r["chunks"][0]


def test_takeout_zone_is_ignored_but_required():
    r = parse(page(dated("Question one", "12 Jan 2025, 14:03:22 PST"),
                   dated("Question two", "12 Jan 2025, 14:03:22")))
    # Without a zone the date is not recognised: everything after Prompted is the user's text.
    assert [t.get("ts_iso") for t in r["turns"]] == [None, "2025-01-12T14:03:22+00:00"]
    assert r["turns"][0]["user_text"] == "Question two\n12 Jan 2025, 14:03:22\nAn answer."


@pytest.mark.parametrize("content,user,assistant", [
    # Escaped tags the user typed stay as text; tags of the page go.
    ("Prompted Is &lt;br&gt; a void tag?<br>1 Jan 2025, 10:00:00 UTC<br>Yes, &lt;br&gt; is void.",
     "Is <br> a void tag?", "Yes, <br> is void."),
    # Entities are decoded exactly once.
    ("Prompted &amp;lt; and &amp;amp; and &#39;x&#39; and &copy;<br>1 Jan 2025, 10:00:00 UTC<br>ok!",
     "&lt; and &amp; and 'x' and &copy;", "ok!"),
    ("Prompted a&nbsp;&nbsp;b<BR/>c<Br >d<br/>1 Jan 2025, 10:00:00 UTC<br>x</P>y</li>z</H3>w<HR/>v",
     "a  b\nc\nd", "x\ny\nz\nw\n---\nv"),
    ("Prompted one<br><br><br><br>two<br>1 Jan 2025, 10:00:00 UTC<br>  <br />  <p>three</p><p></p><p></p><p>four</p>",
     "one\n\ntwo", "three\n\nfour"),
    # The response ends where the next content cell starts; only the first such place counts.
    ('Prompted q?<br>1 Jan 2025, 10:00:00 UTC<br>answer</div>\n  <div class="content-cell x">tail</div>',
     "q?", "answer"),
    # Prompted must be followed by white space (here a no-break space).
    ("Prompted\u00a0abc<br>1 Jan 2025, 10:00:00 UTC<br>def", "abc", "def"),
])
def test_takeout_text_cleaning(content, user, assistant):
    html = page('<div class="outer-cell">' + content + "</div>")
    (turn,) = parse(html)["turns"]
    assert (turn["user_text"], turn["assistant_text"]) == (user, assistant)


def test_takeout_blocks_that_make_no_entry():
    r = parse(page(block("Used Gemini Apps<br>1 Jan 2025, 10:00:00 UTC<br>"),
                   block("PromptedNoSpace<br>1 Jan 2025, 10:00:00 UTC<br>text"),
                   block("Prompted ab<br>1 Jan 2025, 10:00:00 UTC<br>cd"),
                   block("Prompted <b>x</b>")))
    assert r["records_count"] == 4
    assert r["warnings"] == [NO_HTML] and r["chunks"] == [] and r["turns"] == []


def test_takeout_page_without_blocks():
    r = parse("<html><body><p>Nothing here</p></body></html>")
    assert (r["format"], r["records_count"], r["warnings"]) == ("gemini-takeout-html", 0, [NO_HTML])


def test_takeout_short_side_is_kept_when_the_other_is_long_enough():
    (turn,) = parse(page(dated("Hi", "1 Jan 2025, 10:00:00 UTC", "Hello there")))["turns"]
    assert (turn["user_text"], turn["assistant_text"], turn["text"]) == ("Hi", "Hello there", "Hi\nHello there")


# ---- My Activity JSON ----

def test_my_activity_fixture():
    r = parse((DATA / "my_activity.json").read_text(encoding="utf-8"))
    assert r["format"] == "gemini-my-activity-json"
    assert (r["records_count"], r["skipped"], r["total_messages"]) == (6, 1, 5)
    assert r["warnings"] == [] and r["errors"] == []
    q1, a1 = "Which database should the billing service use?", "PostgreSQL 16, with logical replication."
    q2, a2 = "and what about backups?", "Nightly pg_dump to object storage, kept 30 days."
    t1 = "2025-03-04T09:15:30.250+00:00"
    assert r["chunks"] == [
        {"title": "Gemini session", "messages": [{"role": "user", "text": "Prompted"}]},
        {"title": "Gemini session", "timestamp": t1, "messages": [
            {"role": "user", "text": q1}, {"role": "assistant", "text": a1},
            {"role": "user", "text": q2}, {"role": "assistant", "text": a2}]},
    ]
    assert [(t["text"], t.get("ts_iso"), t.get("ts_unix"), t["chunk_index"], t["chunk_msg_start"],
             t["chunk_msg_end"]) for t in r["turns"]] == [
        ("Prompted", None, None, 0, 0, 1),
        (q1 + "\n" + a1, t1, utc(2025, 3, 4, 9, 15, 30), 1, 0, 2),
        (q2 + "\n" + a2, "2025-03-04T09:40:00+00:00", utc(2025, 3, 4, 9, 40), 1, 2, 4),
    ]


@pytest.mark.parametrize("time,iso", [
    ("2025-03-04T10:15:30+01:00", "2025-03-04T09:15:30+00:00"),
    (" 2025-03-04t09:15:30z ", "2025-03-04T09:15:30+00:00"),
    ("2025-03-04 09:15:30.5-00:30", "2025-03-04T09:45:30.500+00:00"),
    ("2025-03-04T09:15:30.123400Z", "2025-03-04T09:15:30.123400+00:00"),
    ("2025-03-04T09:15:30.000000001Z", "2025-03-04T09:15:30.000000001+00:00"),
    ("2025-03-04T09:15:30.000Z", "2025-03-04T09:15:30+00:00"),
    ("2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00+00:00"),
    ("2025-03-04", None),
    ("2025-02-30T00:00:00Z", None),
    ("", None),
    (12345, None),
])
def test_my_activity_times(time, iso):
    (turn,) = parse(export(record("Prompted tell me more", time)))["turns"]
    assert turn.get("ts_iso") == iso
    if iso is None:
        assert "ts_unix" not in turn
    else:
        instant = dt.datetime.fromisoformat(iso[:19]).replace(tzinfo=dt.timezone.utc)
        assert turn["ts_unix"] == int(instant.timestamp())


def test_my_activity_leap_second_keeps_its_sixtieth_second():
    (turn,) = parse(export(record("Prompted at the leap second", "2017-01-01T00:59:60.5+01:00")))["turns"]
    assert turn["ts_iso"] == "2016-12-31T23:59:60.500+00:00"
    assert turn["ts_unix"] == utc(2016, 12, 31, 23, 59, 59)


@pytest.mark.parametrize("rec,user,assistant", [
    ({"title": "  Prompted   spaced out  "}, "spaced out", ""),
    ({"title": "Prompted"}, "Prompted", ""),
    ({"title": "Promptedly typed"}, "Promptedly typed", ""),
    ({"title": "Asked about tides", "description": "tide tables"}, "Asked about tides", "tide tables"),
    ({"title": 7, "subtitles": [{"name": " a "}, {"name": 3}, "b", {"name": "cd"}]}, "", "a cd"),
    ({"title": "xy", "subtitles": [{"name": "  "}], "description": " from the description "}, "xy",
     "from the description"),
    ({"title": "xy", "subtitles": {"name": "not a list"}, "description": "desc"}, "xy", "desc"),
])
def test_my_activity_texts(rec, user, assistant):
    (turn,) = parse(json.dumps([rec]))["turns"]
    assert (turn["user_text"], turn["assistant_text"]) == (user, assistant)


@pytest.mark.parametrize("header,kept", [
    ("Gemini Apps", True), ("  GEMINI  ", True), ("Bard and Gemini", True), ("", True), ("   ", True),
    (None, True), (42, True), ("Search", False), ("YouTube", False),
])
def test_my_activity_header_filter(header, kept):
    rec = {"title": "Prompted what is new?"}
    if header is not None:
        rec["header"] = header
    r = parse(json.dumps([rec]))
    assert (len(r["turns"]), r["skipped"], r["records_count"]) == ((1, 0, 1) if kept else (0, 1, 1))


@pytest.mark.parametrize("text,records,skipped,warnings,errors", [
    ("[]", 0, 0, [NO_JSON], []),
    ("{}", 0, 0, [], [UNRECOGNISED]),
    ('{"items": {"title": "x"}}', 0, 0, [], [UNRECOGNISED]),
    ('{"items": [1, 2, {"title": "no"}]}', 3, 0, [NO_JSON], []),
    ('{"title": null}', 1, 0, [NO_JSON], []),
    ('[{"header": "Maps", "title": "Prompted where?"}]', 1, 1, [NO_JSON], []),
])
def test_my_activity_shapes_without_entries(text, records, skipped, warnings, errors):
    r = parse(text)
    assert (r["format"], r["records_count"], r["skipped"], r["warnings"], r["errors"]) == (
        "gemini-my-activity-json", records, skipped, warnings, errors)
    assert r["chunks"] == [] and r["turns"] == []


def test_my_activity_record_shapes_with_entries():
    one = {"title": "Prompted single record", "time": "2025-01-01T00:00:00Z"}
    assert parse(json.dumps(one))["turns"][0]["user_text"] == "single record"
    assert parse(json.dumps({"items": [one, one]}))["records_count"] == 2


@pytest.mark.parametrize("text", ["[1, 2", '{"a": 1} x', "{'a': 1}", '[{"title": "a", "title": "b"}'])
def test_my_activity_unreadable_json(text):
    r = parse(text)
    (error,) = r["errors"]
    assert error.startswith("Failed to parse Gemini MyActivity JSON: ") and " line " in error
    assert (r["format"], r["records_count"], r["warnings"], r["chunks"]) == ("gemini-my-activity-json", 0, [], [])


# ---- saved-info text ----

def test_saved_info_fixture():
    r = parse((DATA / "saved_info.txt").read_text(encoding="utf-8"))
    assert r["format"] == "gemini-saved-info-text"
    assert (r["records_count"], r["total_messages"], r["skipped"], r["turns"]) == (10, 7, 0, [])
    assert r["chunks"] == [{"title": "Gemini saved info (1-7)", "messages": [
        {"role": "user", "text": t} for t in [
            "I am vegetarian", "Lives in Lisbon", "Works at a small robotics start-up", "Moved to Berlin",
            "Prefers concise answers", "1.5 kg of rice per week", "-no space marker"]]}]


@pytest.mark.parametrize("line,item", [
    ("- item one", "item one"), ("*\titem", "item"), ("\u2022\u00a0bullet", "bullet"),
    ("12) twelve", "twelve"), ("2024. Moved to Berlin", "Moved to Berlin"), ("1.5 kg of rice", "1.5 kg of rice"),
    ("-dash", "-dash"), ("\u0661. Arabic digit", "\u0661. Arabic digit"), ("-   ab", None), ("ab", None),
    ("  \u3000 trimmed \r", "trimmed"), ("Saved info:", None), ("THINGS GEMINI KNOWS", None),
    ("gemini saved info ::", None), ("Personal Context", None), ("saved info: yes", "saved info: yes"),
    ("- Saved info", "Saved info"),
])
def test_saved_info_lines(line, item):
    r = parse(line)
    assert r["records_count"] == 1
    if item is None:
        assert (r["chunks"], r["warnings"]) == ([], [NO_SAVED])
    else:
        assert r["chunks"][0]["messages"] == [{"role": "user", "text": item}] and r["warnings"] == []


def test_saved_info_groups_of_twenty():
    r = parse("\n".join(f"- saved fact number {k}" for k in range(1, 46)))
    assert [c["title"] for c in r["chunks"]] == [
        "Gemini saved info (1-20)", "Gemini saved info (21-40)", "Gemini saved info (41-45)"]
    assert [len(c["messages"]) for c in r["chunks"]] == [20, 20, 5]
    assert r["chunks"][2]["messages"][-1]["text"] == "saved fact number 45"
    assert (r["total_messages"], r["records_count"], r["turns"]) == (45, 45, [])


# ---- sessions, chunks and turns ----

T0 = "2025-05-01T12:00:00Z"


def at(seconds):
    return (dt.datetime(2025, 5, 1, 12, tzinfo=dt.timezone.utc) + dt.timedelta(seconds=seconds)).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


@pytest.mark.parametrize("gap,sessions", [(1800, 1), (1801, 2)])
def test_session_gap(gap, sessions):
    r = parse(export(record("Prompted first question", at(0), description="first answer"),
                     record("Prompted second question", at(gap), description="second answer")))
    assert len(r["chunks"]) == sessions
    assert [t["chunk_index"] for t in r["turns"]] == ([0, 0] if sessions == 1 else [0, 1])


@pytest.mark.parametrize("exchanges,sizes,titles", [
    (10, [20], ["Gemini session"]),
    (12, [20, 4], ["Gemini session (part 1/2)", "Gemini session (part 2/2)"]),
    (25, [20, 20, 10], ["Gemini session (part 1/3)", "Gemini session (part 2/3)", "Gemini session (part 3/3)"]),
])
def test_sessions_split_into_chunks_of_twenty(exchanges, sizes, titles):
    recs = [record(f"Prompted question {k}", at(60 * k), description=f"answer {k}") for k in range(exchanges)]
    r = parse(export(*recs))
    assert [len(c["messages"]) for c in r["chunks"]] == sizes
    assert [c["title"] for c in r["chunks"]] == titles
    assert {c["timestamp"] for c in r["chunks"]} == {"2025-05-01T12:00:00+00:00"}
    assert [(t["chunk_index"], t["chunk_msg_start"], t["chunk_msg_end"]) for t in r["turns"]] == [
        (k // 10, 2 * k % 20, 2 * k % 20 + 2) for k in range(exchanges)]


def test_session_of_twenty_five_messages():
    # 25 messages: an exchange answered, then 23 lone prompts.
    recs = [record("Prompted opening question", at(0), description="opening answer")]
    recs += [record(f"Prompted note {k}", at(10 * k)) for k in range(1, 24)]
    r = parse(export(*recs))
    assert [(c["title"], len(c["messages"])) for c in r["chunks"]] == [
        ("Gemini session (part 1/2)", 20), ("Gemini session (part 2/2)", 5)]
    assert r["total_messages"] == 25


def test_exchange_spilling_over_a_chunk_boundary():
    # 19 lone prompts, then an exchange whose prompt is message 20 and whose answer opens the next chunk.
    recs = [record(f"Prompted note {k}", at(k)) for k in range(19)]
    recs += [record("Prompted last question", at(19), description="spilled answer"),
             record("Prompted after", at(20), description="its answer")]
    r = parse(export(*recs))
    assert [len(c["messages"]) for c in r["chunks"]] == [20, 3]
    assert r["chunks"][1]["messages"][0] == {"role": "assistant", "text": "spilled answer"}
    spill, after = r["turns"][-2:]
    assert (spill["chunk_index"], spill["chunk_msg_start"], spill["chunk_msg_end"]) == (0, 19, 20)
    assert (after["chunk_index"], after["chunk_msg_start"], after["chunk_msg_end"]) == (1, 1, 3)


def test_second_session_chunks_follow_the_first():
    recs = [record(f"Prompted morning {k}", at(k), description=f"reply {k}") for k in range(11)]
    recs += [record("Prompted evening question", at(86400), description="evening reply")]
    r = parse(export(*recs))
    assert [len(c["messages"]) for c in r["chunks"]] == [20, 2, 2]
    assert r["chunks"][2]["timestamp"] == at(86400).replace("Z", "+00:00")
    assert (r["turns"][-1]["chunk_index"], r["turns"][-1]["chunk_msg_start"]) == (2, 0)


def test_undated_entries_form_their_own_session_first():
    r = parse(export(record("Prompted dated question", T0, description="dated answer"),
                     record("Prompted undated one"), record("Prompted undated two", "garbage")))
    assert [c["messages"][0]["text"] for c in r["chunks"]] == ["undated one", "dated question"]
    assert [m["text"] for m in r["chunks"][0]["messages"]] == ["undated one", "undated two"]
    assert "timestamp" not in r["chunks"][0]
    assert [("ts_iso" in t, "ts_unix" in t) for t in r["turns"]] == [(False, False)] * 2 + [(True, True)]


def test_entries_sort_stably_by_time():
    fourth = record("Prompted fourth", at(100))
    r = parse(export(record("Prompted third", at(100)), record("Prompted first", at(0)), fourth,
                     record("Prompted zeroth", "1969-12-31T23:59:00Z")))
    assert [m["text"] for c in r["chunks"] for m in c["messages"]] == ["zeroth", "first", "third", "fourth"]
    assert [t["ts_unix"] for t in r["turns"]][:1] == [-60]
    assert len(r["chunks"]) == 2


def test_epoch_neighbours_join_the_undated_session():
    r = parse(export(record("Prompted undated"), record("Prompted near epoch", "1970-01-01T00:30:00Z")))
    assert len(r["chunks"]) == 1 and "timestamp" not in r["chunks"][0]
    assert r["turns"][1]["ts_unix"] == 1800


def test_answer_without_prompt():
    (turn,) = parse(export(record("", T0, description="an answer alone")))["turns"]
    assert (turn["user_text"], turn["text"], turn["chunk_msg_end"]) == ("", "an answer alone", 1)


def test_exact_serialisation():
    out = qc.parse_gemini('- Z\u00fcrich "quoted" \\ item\x01\t\u2028')
    assert out == ('{"chunks":[{"title":"Gemini saved info (1-1)","messages":[{"role":"user","text":'
                   '"Z\u00fcrich \\"quoted\\" \\\\ item\\u0001"}]}],"turns":[],"total_messages":1,'
                   '"warnings":[],"errors":[],"format":"gemini-saved-info-text","records_count":1,"skipped":0}')
    out = qc.parse_gemini(export(record("Prompted q\u00e9?", "2025-01-02T03:04:05.5Z", description="a")))
    assert out == ('{"chunks":[{"title":"Gemini session","messages":[{"role":"user","text":"q\u00e9?"},'
                   '{"role":"assistant","text":"a"}],"timestamp":"2025-01-02T03:04:05.500+00:00"}],'
                   '"turns":[{"user_text":"q\u00e9?","assistant_text":"a","text":"q\u00e9?\\na",'
                   '"ts_iso":"2025-01-02T03:04:05.500+00:00","ts_unix":1735787045,"chunk_index":0,'
                   '"chunk_msg_start":0,"chunk_msg_end":2}],"total_messages":2,"warnings":[],"errors":[],'
                   '"format":"gemini-my-activity-json","records_count":1,"skipped":0}')


# ---- the Python face ----

def test_signature_and_argument_errors():
    assert str(inspect.signature(qc.parse_gemini)) == "(input)"
    assert qc.parse_gemini(input="") == qc.parse_gemini("")
    for bad in (b"[]", None, 3):
        with pytest.raises(TypeError, match="input"):
            qc.parse_gemini(bad)
    with pytest.raises(TypeError):
        qc.parse_gemini()
