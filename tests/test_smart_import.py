"""Smart import: chunk summaries, the profiling, merge, triage and extraction prompts, and the readers of the
model's replies."""
import inspect
import json

import pytest

import quillmarrow_core as qc

SMART_IMPORT = ["chunks_to_summaries", "build_profile_batch_prompt", "parse_profile_batch_response",
                "build_profile_merge_prompt", "parse_profile_response", "build_triage_prompt",
                "parse_triage_response", "enrich_extraction_prompt"]

LISTS = ["themes", "projects", "stack", "decisions", "interests", "skip_patterns"]
EMPTY_PROFILE = {"identity": None, **{k: [] for k in LISTS}}
NULL_PARTIAL = {"identity": None, **{k: None for k in LISTS}}
NO_PROFILE = "No profile information available."


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def profile(**fields):
    return {**EMPTY_PROFILE, **fields}


def chunk(index, messages, **extra):
    return {"index": index, "messages": [{"role": r, "content": c} for r, c in messages], **extra}


def summary(index, title="T", first="f", last="l", count=2, timestamp=None):
    return {"index": index, "title": title, "first_message": first, "last_message": last,
            "message_count": count, "timestamp": timestamp}


def summaries_of(chunks):
    return json.loads(qc.chunks_to_summaries(json.dumps(chunks)))


# ---- registration ----

def test_registration_order_and_signatures():
    names = [n for n in qc.__all__ if n in SMART_IMPORT or n == "parse_gemini"]
    assert names == SMART_IMPORT + ["parse_gemini"]
    start = qc.__all__.index("chunks_to_summaries")
    assert qc.__all__[start:start + 9] == SMART_IMPORT + ["parse_gemini"]
    two = {"build_triage_prompt": "(profile_json, summaries_json)",
           "enrich_extraction_prompt": "(profile_json, base_prompt)"}
    one = {"chunks_to_summaries": "(chunks_json)", "build_profile_batch_prompt": "(summaries_json)",
           "build_profile_merge_prompt": "(partials_json)"}
    for name in SMART_IMPORT:
        expected = two.get(name) or one.get(name) or "(llm_output)"
        assert str(inspect.signature(getattr(qc, name))) == expected


@pytest.mark.parametrize("call", [
    lambda: qc.chunks_to_summaries(b"[]"),
    lambda: qc.parse_triage_response(None),
    lambda: qc.build_triage_prompt("{}", 1),
    lambda: qc.enrich_extraction_prompt(profile_json="{}"),
])
def test_arguments_must_be_str(call):
    with pytest.raises(TypeError):
        call()


def test_arguments_convert_before_json_is_read():
    # A malformed profile does not hide a wrong type in the second argument.
    with pytest.raises(TypeError, match="base_prompt"):
        qc.enrich_extraction_prompt("not json", 5)
    with pytest.raises(TypeError, match="summaries_json"):
        qc.build_triage_prompt("not json", None)


# ---- chunk summaries ----

def test_summaries_exact_output():
    out = qc.chunks_to_summaries(json.dumps([chunk(0, [("user", "  hi  ")], title="T\u00e9", extra=1)]))
    assert out == '[{"index":0,"title":"T\u00e9","first_message":"hi","last_message":"hi","message_count":1,' \
                  '"timestamp":null}]'
    assert qc.chunks_to_summaries("[]") == "[]"
    assert qc.chunks_to_summaries(chunks_json=" [ ] ") == "[]"


@pytest.mark.parametrize("c,title,first,last,count,ts", [
    (chunk(0, []), "Untitled", "", "", 0, None),
    (chunk(1, [("assistant", "hello"), ("User", "reply")]), "Untitled", "", "reply", 2, None),
    (chunk(2, [("assistant", "a"), ("user", "q1"), ("user", "q2"), ("tool", "t")], title=None), "Untitled", "q1",
     "t", 4, None),
    (chunk(3, [("user", "x")], title=""), "", "x", "x", 1, None),
    (chunk(4, [("user", "x")], timestamp="yesterday, roughly"), "Untitled", "x", "x", 1, "yesterday, roughly"),
    (chunk(5, [("user", "x")], timestamp=None), "Untitled", "x", "x", 1, None),
    (chunk(2**64 - 1, [("user", " \u3000\n")]), "Untitled", "", "", 1, None),
])
def test_summaries(c, title, first, last, count, ts):
    (s,) = summaries_of([c])
    assert s == {"index": c["index"], "title": title, "first_message": first, "last_message": last,
                 "message_count": count, "timestamp": ts}


@pytest.mark.parametrize("content,preview", [
    ("a" * 300, "a" * 300),
    ("\n\t " + "a" * 300 + "\u00a0 ", "a" * 300),
    ("a" * 301, "a" * 300 + "..."),
    ("a" * 400, "a" * 300 + "..."),
    ("a" * 299 + "\u20ac" + "b", "a" * 299 + "..."),   # a 3-byte character straddles byte 300
    ("a" * 298 + "\u20ac" + "b", "a" * 298 + "..."),  # its last byte is byte 300: still cut before it
    ("a" * 297 + "\u20ac" + "b", "a" * 297 + "\u20ac..."),
    ("\U0001F600" * 80, "\U0001F600" * 75 + "..."),
])
def test_summary_previews_cut_at_300_bytes(content, preview):
    (s,) = summaries_of([chunk(0, [("user", content)])])
    assert s["first_message"] == s["last_message"] == preview
    assert len(preview.encode()) <= 303


def test_summaries_keep_order_and_count():
    chunks = [chunk(k, [("user", f"m{k}")]) for k in (5, 1, 5, 0)]
    assert [s["index"] for s in summaries_of(chunks)] == [5, 1, 5, 0]


def test_summaries_read_records_in_array_form():
    (s,) = json.loads(qc.chunks_to_summaries('[[7, "t", [["user", "hey"]]]]'))
    assert (s["index"], s["title"], s["first_message"]) == (7, "t", "hey")


@pytest.mark.parametrize("text,fragment", [
    ('[{"index": -1, "messages": []}]', "-1"),
    ('[{"index": 0}]', "missing field `messages`"),
    ('[{"index": 0, "messages": [{"role": "user"}]}]', "missing field `content`"),
    ('[{"index": 0, "index": 1, "messages": []}]', "duplicate field `index`"),
    ('[{"index": 1.5, "messages": []}]', "1.5"),
    ('[{"index": "1", "messages": []}]', "invalid type"),
    ('[{"index": 0, "messages": [], "title": 3}]', "invalid type"),
    ('{"index": 0, "messages": []}', "invalid type"),
    ("[] x", "trailing characters"),
    ("", "EOF"),
    # one element read; the next member has a default, the one after it is required
    ("[[1]]", "invalid length 1, expected struct ConversationChunk with 4 elements"),
])
def test_summaries_reject_malformed_chunks(text, fragment):
    with pytest.raises(ValueError) as e:
        qc.chunks_to_summaries(text)
    message = str(e.value)
    assert message.startswith("Invalid chunks JSON: ") and fragment in message and " line " in message


# ---- profiles ----

BATCH_INTRO = ("Analyze these conversation excerpts and describe who this user is.\n\n"
               "For each conversation you see its title, the user's first message and the final message of the "
               "thread.\n\n[CONVERSATIONS]\n")
BATCH_ASK = ("\nBased on all conversations above, build a structured JSON profile of this user. Include only what "
             "the conversations evidence \u2014 no speculation.\n\n")
BATCH_FORMAT = """Return a JSON object (no markdown fences, no commentary):
{
  "identity": "name, role, location, company if mentioned \u2014 or null if unknown",
  "themes": ["recurring topics that appear multiple times"],
  "projects": ["named projects or ongoing work streams"],
  "stack": ["languages, frameworks, tools, cloud providers, databases"],
  "decisions": ["specific choices made, e.g. 'chose Polars over Pandas for large dataset performance'"],
  "interests": ["personal interests, hobbies, preferences, workflow habits"],
  "skip_patterns": ["types of conversations that are generic Q&A with no personal value, e.g. 'recipe lookups', 'weather queries'"]
}"""


def test_profile_batch_prompt():
    batch = [summary(4, 'Say "hi"', "line1\nline2", "bye", 3, "2025-01-01T00:00:00Z"), summary(0, "", "", "", 0)]
    entries = ('5. "Say "hi"" (2025-01-01T00:00:00Z)  [3 messages]\n'
               '   First: "line1\nline2"\n'
               '   Last:  "bye"\n\n'
               '1. ""  [0 messages]\n'
               '   First: ""\n'
               '   Last:  ""\n\n')
    assert qc.build_profile_batch_prompt(json.dumps(batch)) == BATCH_INTRO + entries + BATCH_ASK + BATCH_FORMAT
    assert qc.build_profile_batch_prompt("[]") == BATCH_INTRO + BATCH_ASK + BATCH_FORMAT
    assert BATCH_INTRO.endswith("[CONVERSATIONS]\n") and BATCH_ASK.startswith("\nBased")


@pytest.mark.parametrize("fn,arg,prefix", [
    (qc.build_profile_batch_prompt, '[{"index": 0}]', "Invalid summaries JSON: "),
    (qc.build_profile_batch_prompt, "{}", "Invalid summaries JSON: "),
    (qc.build_profile_merge_prompt, '[{"themes": "x"}]', "Invalid partials JSON: "),
    (qc.build_profile_merge_prompt, "[{}, 1]", "Invalid partials JSON: "),
])
def test_prompt_builders_reject_malformed_json(fn, arg, prefix):
    with pytest.raises(ValueError, match="^" + prefix):
        fn(arg)


@pytest.mark.parametrize("reply,expected", [
    ('```json\n{"identity": "Ana, data engineer", "themes": ["ETL"]}\n```',
     {"identity": "Ana, data engineer", "themes": ["ETL"]}),
    ("I could not find anything.", {}),
    ("", {}),
    ('{"identity": "null"}', {}),
    ('{"identity": "NULL"}', {"identity": "NULL"}),
    ('{"identity": " null"}', {"identity": " null"}),
    ('{"identity": "None"}', {"identity": "None"}),
    ('{"identity": ""}', {}),
    ('{"identity": 5}', {}),
    ('{"identity": {"name": "x"}}', {}),
    ('{"identity": "  padded  "}', {"identity": "  padded  "}),
    ('{"themes": []}', {}),
    ('{"themes": ["", 3]}', {}),
    ('{"themes": ["a", "", null, " ", "a"], "stack": "Rust"}', {"themes": ["a", " ", "a"]}),
    ('Here you go: {"projects": ["quill"]} Hope that helps!', {"projects": ["quill"]}),
    ('[{"projects": ["quill"]}]', {"projects": ["quill"]}),
    ('[{"projects": ["a"]}, {"projects": ["b"]}]', {}),
    ('{"decisions": ["x"], "decisions": ["y"]}', {"decisions": ["y"]}),
])
def test_parse_profile_batch_response(reply, expected):
    assert json.loads(qc.parse_profile_batch_response(reply)) == {**NULL_PARTIAL, **expected}


def test_parse_profile_batch_response_exact_output():
    assert qc.parse_profile_batch_response("nothing") == (
        '{"identity":null,"themes":null,"projects":null,"stack":null,"decisions":null,"interests":null,'
        '"skip_patterns":null}')
    assert qc.parse_profile_batch_response('{"stack": ["C++", "\u00e9\\n"]}') == (
        '{"identity":null,"themes":null,"projects":null,"stack":["C++","\u00e9\\n"],"decisions":null,'
        '"interests":null,"skip_patterns":null}')


MERGE_INTRO = (
    "You are merging multiple partial user profiles into one coherent profile.\n\n"
    "Each profile below was extracted from a different batch of the same user's conversations. Combine them by:\n")
MERGE_FORMAT = """Return a single merged JSON profile (no markdown fences, no commentary):
{
  "identity": "most complete identity description, or null if no identity info found",
  "themes": ["all unique recurring themes, deduplicated"],
  "projects": ["all unique projects, deduplicated"],
  "stack": ["all unique technologies, deduplicated, most specific versions"],
  "decisions": ["all unique decisions with reasoning"],
  "interests": ["all unique interests, deduplicated"],
  "skip_patterns": ["all unique skip patterns, deduplicated"]
}"""


def pretty(partial):
    return json.dumps({**NULL_PARTIAL, **partial}, indent=2, ensure_ascii=False)


def test_profile_merge_prompt():
    partials = [{"identity": "Ana", "themes": ["ETL", "q\"uote"], "stack": []}, {}, {"projects": None}]
    prompt = qc.build_profile_merge_prompt(json.dumps(partials))
    head, rest = prompt.split("\n\n[PARTIAL PROFILES]\n")
    assert head.startswith(MERGE_INTRO)
    rules = head[len(MERGE_INTRO):].split("\n")
    assert len(rules) == 4 and all(r.startswith("- ") for r in rules)
    blocks = "".join(f"--- Batch {i} ---\n{pretty(p)}\n\n" for i, p in enumerate(partials, 1))
    assert rest == blocks + "\n" + MERGE_FORMAT
    # Python's indent=2 writer is the oracle for the pretty form: empty lists stay "[]" on the member's line.
    assert '"stack": [],\n' in rest and '  "themes": [\n    "ETL",\n    "q\\"uote"\n  ],\n' in rest
    empty = qc.build_profile_merge_prompt("[]")
    assert empty.endswith("\n\n[PARTIAL PROFILES]\n\n" + MERGE_FORMAT)


@pytest.mark.parametrize("reply,expected", [
    ('```\n{"identity": "Ana", "themes": ["ETL"], "stack": ["Rust", 1, ""]}\n```',
     {"identity": "Ana", "themes": ["ETL"], "stack": ["Rust"]}),
    ('Merged profile: {"interests": ["chess"]}. Done.', {"interests": ["chess"]}),
    ('{"themes": []}', {}),
    ('{"themes": ["", 3]}', {}),
    ('{"themes": "ETL", "identity": "null"}', {}),
    ('[{"identity": "a"}, {"identity": "b"}]', {}),
    ('[{"identity": "only"}]', {"identity": "only"}),
    ("not json at all", {}),
    ('"a string"', {}),
])
def test_parse_profile_response(reply, expected):
    out = qc.parse_profile_response(reply)
    assert json.loads(out) == profile(**expected)
    # The result is itself a valid profile argument.
    qc.enrich_extraction_prompt(out, "")


ENRICH_HEAD = "You are extracting facts from a conversation by a user with this background:\n\n"


def enrich_rules(prompt):
    head, rules = prompt[len(ENRICH_HEAD):].split("\n\nGiven this context:\n")
    return head, rules


@pytest.mark.parametrize("fields,text", [
    ({}, NO_PROFILE),
    ({"identity": ""}, "Identity: "),
    ({"identity": "Ana, data engineer in Porto"}, "Identity: Ana, data engineer in Porto"),
    ({"decisions": ["a", "b"]}, "Key decisions:\n  - a\n  - b"),
    ({"identity": "Ana", "themes": ["ETL", "ETL"], "projects": ["quill"], "stack": ["Rust", "Python"],
      "decisions": ["chose Polars because speed"], "interests": ["chess"], "skip_patterns": ["recipes", "weather"]},
     "Identity: Ana\nRecurring themes: ETL, ETL\nActive projects: quill\nTechnical stack: Rust, Python\n"
     "Key decisions:\n  - chose Polars because speed\nInterests: chess\n"
     "Skip patterns (generic Q&A): recipes, weather"),
    ({"skip_patterns": [" "]}, "Skip patterns (generic Q&A):  "),
])
def test_profile_text_in_extraction_and_triage_prompts(fields, text):
    prompt = qc.enrich_extraction_prompt(json.dumps(profile(**fields)), "BASE")
    assert prompt.startswith(ENRICH_HEAD + text + "\n\nGiven this context:\n")
    rules = prompt[len(ENRICH_HEAD + text + "\n\nGiven this context:\n"):]
    lines = rules.split("\n")
    assert len(lines) == 7 and all(line.startswith("- ") for line in lines[:5])
    assert '("chose X because Y")' in lines[2] and lines[5:] == ["", "BASE"]
    triage = qc.build_triage_prompt(json.dumps(profile(**fields)), "[]")
    assert "[USER PROFILE]\n" + text + "\n\nFor each conversation below, decide:\n" in triage


def test_extraction_prompt_appends_base_prompt_unchanged():
    base = "Extract facts.\n\n  keep  \n"
    prompt = qc.enrich_extraction_prompt(json.dumps(profile()), base)
    assert prompt.endswith("themes\n\n" + base)
    assert qc.enrich_extraction_prompt(json.dumps(profile()), "").endswith("themes\n\n")


@pytest.mark.parametrize("text,fragment", [
    ('{"identity": null, "themes": [], "projects": [], "stack": [], "decisions": [], "interests": []}',
     "missing field `skip_patterns`"),
    (json.dumps({**EMPTY_PROFILE, "themes": None}), "invalid type: null"),
    (json.dumps({**EMPTY_PROFILE, "themes": [1]}), "invalid type"),
    ("[]", "invalid length"),
    ("nope", "expected"),
])
def test_profile_argument_must_be_a_full_profile(text, fragment):
    for call in (lambda: qc.enrich_extraction_prompt(text, "x"), lambda: qc.build_triage_prompt(text, "[]")):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value).startswith("Invalid profile JSON: ") and fragment in str(e.value)


def test_profile_accepts_missing_identity_and_unknown_members():
    lists = {k: [] for k in LISTS}
    a = qc.enrich_extraction_prompt(json.dumps({**lists, "extra": {"x": 1}}), "")
    assert a == qc.enrich_extraction_prompt(json.dumps(profile()), "")


# ---- triage ----

TRIAGE_TAIL = """Return a JSON array (no markdown fences, no commentary):
[{"index": 0, "decision": "EXTRACT", "reason": "discusses their ML pipeline project"}, ...]

Use 0-based indices matching the conversation numbers minus 1 (conversation 1 = index 0)."""


def test_triage_prompt():
    prompt = qc.build_triage_prompt(json.dumps(profile(identity="Ana")), json.dumps(
        [summary(0, "Plan", "first?", "last.", 2, "2025-01-01"), summary(9, 'q"t', "a\nb", "", 1)]))
    assert prompt.startswith("You are classifying conversations for import into a personal memory system.\n\n"
                             "[USER PROFILE]\nIdentity: Ana\n\nFor each conversation below, decide:\n- EXTRACT: ")
    head, entries = prompt.split("\n\n[CONVERSATIONS]\n")
    extract, skip = head.split("\n")[-2:]
    assert extract.startswith("- EXTRACT: ") and extract.endswith("When in doubt, lean toward EXTRACT.")
    assert skip.startswith("- SKIP: ") and skip.count("(") == 1
    assert entries == ('1. Title: "Plan" | 2025-01-01  [2 msgs]\n'
                       '   First: "first?"\n'
                       '   Last:  "last."\n'
                       '10. Title: "q"t"  [1 msgs]\n'
                       '   First: "a\nb"\n'
                       '   Last:  ""\n'
                       "\n" + TRIAGE_TAIL)
    empty = qc.build_triage_prompt(json.dumps(profile()), "[]")
    assert empty.endswith("[USER PROFILE]\n" + NO_PROFILE + "\n\nFor each conversation below, decide:\n"
                          + "\n".join(head.split("\n")[-2:]) + "\n\n[CONVERSATIONS]\n\n" + TRIAGE_TAIL)


def test_conversation_numbers_do_not_wrap():
    batch = json.dumps([summary(2**64 - 1)])
    assert "\n18446744073709551616. \"T\"  [2 messages]\n" in qc.build_profile_batch_prompt(batch)
    assert "\n18446744073709551616. Title: \"T\"  [2 msgs]\n" in qc.build_triage_prompt(json.dumps(profile()), batch)


def test_triage_prompt_reads_profile_before_summaries():
    with pytest.raises(ValueError, match="^Invalid profile JSON: "):
        qc.build_triage_prompt("{", "also bad")
    with pytest.raises(ValueError, match="^Invalid summaries JSON: .*missing field `message_count`"):
        qc.build_triage_prompt(json.dumps(profile()), '[{"index": 0, "title": "", "first_message": "", '
                                                      '"last_message": ""}]')


def decision(index, verdict="EXTRACT", reason=""):
    return {"chunk_index": index, "decision": verdict, "reason": reason}


@pytest.mark.parametrize("reply,expected", [
    ('```json\n[{"index": 0, "decision": "EXTRACT", "reason": "ML project"}]\n```', [decision(0, reason="ML project")]),
    ('Sure! [{"index": 1, "decision": "SKIP", "reason": "weather"}] Let me know.', [decision(1, "SKIP", "weather")]),
    ('[{"index": 2, "decision": "skip"}]', [decision(2, "SKIP")]),
    ('[{"index": 2, "decision": "sKiP"}, {"index": 3, "decision": "\u017fkip"}]', [decision(2, "SKIP"), decision(3, "SKIP")]),
    ('[{"index": 2, "decision": " SKIP"}, {"index": 3, "decision": "SKIPPED"}, {"index": 4, "decision": 0}]',
     [decision(2), decision(3), decision(4)]),
    ('[{"chunk_index": 5}]', [decision(5)]),
    ('[{"index": "1", "chunk_index": 1}, {"index": 3.0, "chunk_index": 3}, {"index": -1, "chunk_index": 4},'
     ' {"index": null, "chunk_index": 5}, {"index": 1e2}]', []),
    ('[{"index": 18446744073709551615}, {"index": 18446744073709551616}]', [decision(2**64 - 1)]),
    ('[{"index": 0, "reason": 7}, {"index": 0, "reason": "  kept as is "}]', [decision(0), decision(0, reason="  kept as is ")]),
    ('[1, "two", {}, null, []]', []),
    ('{"index": 0, "decision": "SKIP"}', []),
    ('{"results": [{"index": 4, "decision": "SKIP"}]}', [decision(4, "SKIP")]),
    ("[1] and then [2]", []),
    ("no json here", []),
    ("] backwards [", []),
])
def test_parse_triage_response(reply, expected):
    assert json.loads(qc.parse_triage_response(reply)) == expected


def test_parse_triage_response_exact_output():
    assert qc.parse_triage_response('[{"index": 7, "decision": "skip", "reason": "caf\u00e9 \\"x\\""}, {"index": 7}]') \
        == '[{"chunk_index":7,"decision":"SKIP","reason":"caf\u00e9 \\"x\\""},{"chunk_index":7,"decision":"EXTRACT","reason":""}]'
    assert qc.parse_triage_response("") == "[]"


@pytest.mark.parametrize("reply", [
    "```json\n[{\"index\": 1}]\n```",          # fence with tag, closing fence on its own line
    "```json\n[{\"index\": 1}]",               # no closing fence: only the opening line goes
    "```\r\n[{\"index\": 1}]\r\n```",          # CRLF fence line goes whole
    "  \n```json\n[{\"index\": 1}]\n```\n\t",  # white space around the whole reply
    "[{\"index\": 1}]\n```",                   # a closing fence alone is kept; salvage finds the array
])
def test_code_fences_around_replies(reply):
    assert json.loads(qc.parse_triage_response(reply)) == [decision(1)]


@pytest.mark.parametrize("reply", ["```", "```json", "````"])
def test_bare_fences_give_nothing(reply):
    assert qc.parse_triage_response(reply) == "[]"
    assert json.loads(qc.parse_profile_response(reply)) == EMPTY_PROFILE
