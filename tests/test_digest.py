"""Memory digests: the template digest, and the model-assisted path (prompt, strict reply reading, assembly).

The template digest is cross-checked against a plain-Python rendering of its rules (datetime for the calendar,
unicodedata for entity names) on generated claim lists; the worked examples pin the individual rules."""
import inspect
import json
import random
import re
import unicodedata
from datetime import date, datetime, timezone

import pytest

import quillmarrow_core as qc

POS = r" at line \d+ column \d+$"
NOW = 1714564800  # 2024-05-01T12:00:00Z
NOW_TEXT = "2024-05-01T12:00:00Z"
DAY = 86400
EMPTY_TEXT = "No memories stored yet. I'll learn about you as we chat."
I64_MAX = 2**63 - 1
I64_MIN = -2**63

WHITE_SPACE = frozenset(
    chr(c)
    for c in [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
)


def iso(seconds):
    return datetime.fromtimestamp(seconds, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def claim(text="a fact", c="fact", cf=0.9, i=5, ea=None, e=None, **extra):
    out = {"t": text, "c": c, "cf": cf, "i": i, "sa": "agent", **extra}
    if ea is not None:
        out["ea"] = ea
    if e is not None:
        out["e"] = [{"n": n, "tp": tp} for n, tp in e]
    return out


def template(claims, now=NOW):
    return json.loads(qc.build_template_digest(json.dumps(claims), now))


# ---- a plain-Python rendering of the template digest ----

RFC3339 = re.compile(r"(\d{4})-(\d\d)-(\d\d)[Tt ](\d\d):(\d\d):(\d\d)(?:\.\d+)?(?:([Zz])|([+-])(\d\d):(\d\d))\Z")


def ref_time(ea):
    m = RFC3339.match(ea or "")
    if not m:
        return None
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    try:
        days = (date(y, mo, d) - date(1970, 1, 1)).days
    except ValueError:
        return None
    if h > 23 or mi > 59 or s > 60:
        return None
    offset = 0
    if not m.group(7):
        oh, om = int(m.group(9)), int(m.group(10))
        if oh > 23 or om > 59:
            return None
        offset = (oh * 3600 + om * 60) * (1 if m.group(8) == "+" else -1)
    return days * DAY + h * 3600 + mi * 60 + min(s, 59) - offset


def ref_age(t, now):
    if t is None:
        return "unknown"
    s = now - t
    d = s // DAY
    if s < DAY:
        return "today"
    if s < 2 * DAY:
        return "yesterday"
    if s < 30 * DAY:
        return f"{d} days ago"
    if s < 365 * DAY:
        return "1 month ago" if d < 60 else f"{s // (30 * DAY)} months ago"
    return "1 year ago" if d < 730 else f"{s // (365 * DAY)} years ago"


def ref_normalize(name):
    words = "".join(" " if ch in WHITE_SPACE else ch for ch in name).split(" ")
    return unicodedata.normalize("NFC", "".join(ch.lower() for ch in " ".join(w for w in words if w)))


def ref_cut(text, limit):
    b = text.encode()
    if len(b) > limit:
        cut = limit
        while cut > 0 and (b[cut] & 0xC0) == 0x80:
            cut -= 1
        b = b[:cut]
    return b.decode()


def ref_line(c, t, now):
    return {"text": c["t"], "category": c["c"], "confidence": c["cf"], "age": ref_age(t, now)}


def ref_template_digest(claims, now):
    out = {"version": 0, "compiled_at": iso(now), "fact_count": len(claims), "entity_count": 0,
           "contradiction_count": 0, "identity": "", "top_claims": [], "recent_decisions": [],
           "active_projects": [], "active_contradictions": 0, "prompt_text": EMPTY_TEXT}
    if not claims:
        return out
    times = [ref_time(c.get("ea")) for c in claims]
    out["version"] = max([0] + [t for t in times if t is not None])

    def score(k):
        t = times[k]
        days = 10000.0 if t is None else max((now - t) / DAY, 0.0)
        return (1.0 / (days / 30.0 + 1.0)) * claims[k]["i"]

    top = sorted(range(len(claims)), key=lambda k: -score(k))[:10]
    decisions = [k for k, c in enumerate(claims) if c["c"] == "dec"]
    decisions = sorted(decisions, key=lambda k: -(times[k] if times[k] is not None else I64_MIN))[:3]
    out["top_claims"] = [ref_line(claims[k], times[k], now) for k in top]
    out["recent_decisions"] = [ref_line(claims[k], times[k], now) for k in decisions]

    names, tally = set(), {}
    for c in claims:
        for e in c.get("e", []):
            norm = ref_normalize(e["n"])
            names.add(norm)
            if e["tp"] == "project" and norm:
                if norm in tally:
                    tally[norm][1] += 1
                else:
                    tally[norm] = [e["n"], 1]
    out["entity_count"] = len(names)
    ranked = sorted(tally.items(), key=lambda kv: (-kv[1][1], kv[0]))[:10]
    out["active_projects"] = [display for _, (display, _) in ranked]

    text = "Known facts about you:\n" + "".join(f"{n}. {c['text']}\n" for n, c in enumerate(out["top_claims"], 1))
    if out["recent_decisions"]:
        text += "\nRecent decisions:\n" + "".join(f"- {c['text']}\n" for c in out["recent_decisions"])
    if out["active_projects"]:
        text += "\nActive projects: " + ", ".join(out["active_projects"]) + "\n"
    out["prompt_text"] = ref_cut(text.rstrip("".join(WHITE_SPACE)), 2000)
    return out


NAMES = ["Foo Bar", "foo   bar", "FOO\u3000BAR", "Quill", "quill", "İstanbul", "ΣΊΣΥΦΟΣ", "e\u0301t\u00e9", "",
         "  ", "Zeta", "alpha", "Alpha ", "\u00c5ngstr\u00f6m", "A\u030angstro\u0308m"]
CATEGORIES = ["fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig"]
TYPES = ["person", "project", "tool", "company", "concept", "place"]


def random_ea(rng):
    kind = rng.random()
    if kind < 0.15:
        return None
    if kind < 0.25:
        return rng.choice(["yesterday", "", "2024-13-01T00:00:00Z", "2024-05-01T12:00:00", "2024-02-30T00:00:00Z"])
    t = NOW + rng.choice([-1, 1]) * rng.randrange(0, 40 * 365 * DAY)
    if rng.random() < 0.3:
        t -= t % DAY  # many claims in the same second
    if rng.random() < 0.3:
        sign, minutes = rng.choice("+-"), rng.randrange(0, 14 * 60)
        local = datetime.fromtimestamp(t + (minutes * 60 if sign == "+" else -minutes * 60), timezone.utc)
        return local.strftime("%Y-%m-%dT%H:%M:%S") + f".{rng.randrange(1000):03d}{sign}{minutes // 60:02d}:{minutes % 60:02d}"
    return iso(t)


def random_claims(rng, n):
    out = []
    for k in range(n):
        entities = [(rng.choice(NAMES), rng.choice(TYPES)) for _ in range(rng.randrange(4))]
        text = rng.choice(["a", "é" * rng.randrange(1, 400), f"claim {k}  \t", "x" * rng.randrange(1, 300)])
        out.append(claim(text, rng.choice(CATEGORIES), rng.choice([0.5, 0.9, 1.0, 0.333]), rng.choice([0, 1, 5, 9, 255]),
                         random_ea(rng), entities))
    return out


@pytest.mark.parametrize("seed", range(60))
def test_template_digest_matches_reference(seed):
    rng = random.Random(seed)
    claims = random_claims(rng, rng.choice([0, 1, 2, 3, 5, 12, 40, 200]))
    assert template(claims) == ref_template_digest(claims, NOW)


# ---- registration and arguments ----

def test_registration_positions_and_signatures():
    assert qc.__all__[59:63] == ["build_template_digest", "build_digest_prompt", "parse_digest_response",
                                 "assemble_digest_from_llm"]
    assert str(inspect.signature(qc.build_template_digest)) == "(claims_json, now_unix_seconds)"
    assert str(inspect.signature(qc.build_digest_prompt)) == "(claims_json)"
    assert str(inspect.signature(qc.parse_digest_response)) == "(raw)"
    assert str(inspect.signature(qc.assemble_digest_from_llm)) == "(parsed_json, claims_json, now_unix_seconds)"


@pytest.mark.parametrize("call, exc", [
    (lambda: qc.build_template_digest(b"[]", "not an int"), TypeError),          # first argument first
    (lambda: qc.build_template_digest("not json", 2**63), OverflowError),        # before the JSON is read
    (lambda: qc.build_template_digest("[]", I64_MIN - 1), OverflowError),
    (lambda: qc.build_template_digest("[]", 1.5), TypeError),
    (lambda: qc.build_digest_prompt(None), TypeError),
    (lambda: qc.parse_digest_response(1), TypeError),
    (lambda: qc.assemble_digest_from_llm("{", "[", 2**64), OverflowError),
    (lambda: qc.assemble_digest_from_llm("{}", [], 0), TypeError),
])
def test_argument_conversion(call, exc):
    with pytest.raises(exc):
        call()


def test_keyword_arguments():
    assert qc.build_template_digest(claims_json="[]", now_unix_seconds=0) == qc.build_template_digest("[]", 0)


# ---- template digest ----

def test_empty_digest_text():
    assert qc.build_template_digest("[]", NOW) == (
        '{"version":0,"compiled_at":"2024-05-01T12:00:00Z","fact_count":0,"entity_count":0,'
        '"contradiction_count":0,"identity":"","top_claims":[],"recent_decisions":[],"active_projects":[],'
        '"active_contradictions":0,"prompt_text":"No memories stored yet. I\'ll learn about you as we chat."}')


@pytest.mark.parametrize("text", ["{}", "[1]", '[{"t":"x"}]', "[", '[{"t":"x","c":"Fact","cf":1,"i":1,"sa":"a"}]',
                                  '[{"t":"x","c":"fact","cf":1,"i":256,"sa":"a"}]'])
def test_malformed_claims(text):
    with pytest.raises(ValueError, match=r"^invalid claims JSON: .+" + POS):
        qc.build_template_digest(text, NOW)


def test_short_array_claim_counts_the_elements_given():
    # the array stops before `cc`, which has a default; `sa` is the member missing, four elements were read
    with pytest.raises(ValueError, match=r"^invalid claims JSON: invalid length 4, expected struct Claim with 13 "
                                         r"elements" + POS):
        qc.build_template_digest('[["x","dec",0.5,5]]', NOW)


@pytest.mark.parametrize("s, age", [
    (-10 * DAY, "today"), (0, "today"), (86399, "today"), (86400, "yesterday"), (172799, "yesterday"),
    (172800, "2 days ago"), (2591999, "29 days ago"), (2592000, "1 month ago"), (5183999, "1 month ago"),
    (5184000, "2 months ago"), (31104000, "12 months ago"), (31535999, "12 months ago"),
    (31536000, "1 year ago"), (63071999, "1 year ago"), (63072000, "2 years ago"), (20 * 31536000 + 5, "20 years ago"),
])
def test_format_age_boundaries(s, age):
    d = template([claim(ea=iso(NOW - s))])
    assert d["top_claims"][0]["age"] == age == ref_age(NOW - s, NOW)


@pytest.mark.parametrize("ea, age", [
    (None, "unknown"), ("not a time", "unknown"), ("2024-05-01", "unknown"), (" 2024-05-01T12:00:00Z", "unknown"),
    ("2024-04-30T12:30:00+01:00", "yesterday"),   # 11:30Z: 24.5 hours before NOW
    ("2024-04-30T11:30:00-01:00", "today"),       # 12:30Z: 23.5 hours before NOW
    ("2024-04-29t12:00:00.999z", "2 days ago"),   # the fraction is dropped, not rounded up
])
def test_age_of_offsets_and_unreadable_times(ea, age):
    assert template([claim(ea=ea)])["top_claims"][0]["age"] == age == ref_age(ref_time(ea), NOW)


def test_twelve_equal_claims_keep_input_order():
    claims = [claim(f"c{k}", i=7, ea="2024-04-01T00:00:00Z") for k in range(12)]
    d = template(claims)
    assert [c["text"] for c in d["top_claims"]] == [f"c{k}" for k in range(10)]
    assert d["prompt_text"].startswith("Known facts about you:\n1. c0\n2. c1\n")
    assert d["prompt_text"].endswith("10. c9")


def test_scores_undated_future_and_importance():
    # Undated: importance / (10000/30 + 1) = 255 / 334.33.. ~ 0.763, below a dated importance 1 of age 0 (1.0)
    # and above an importance 1 claim 30 days old (0.5).
    claims = [claim("undated", i=255), claim("old", i=1, ea=iso(NOW - 30 * DAY)),
              claim("future", i=1, ea=iso(NOW + 365 * DAY)), claim("zero", i=0, ea=NOW_TEXT)]
    d = template(claims)
    assert [c["text"] for c in d["top_claims"]] == ["future", "undated", "old", "zero"]
    assert [c["age"] for c in d["top_claims"]] == ["today", "unknown", "1 month ago", "today"]


def test_recent_decisions():
    claims = [claim("d-undated", "dec"), claim("d-old", "dec", ea="2020-01-01T00:00:00Z"),
              claim("fact", "fact", ea="2024-04-30T00:00:00Z"),
              claim("d-same-1", "dec", ea="2024-04-01T00:00:00Z"), claim("d-same-2", "dec", ea="2024-04-01T02:00:00+02:00")]
    d = template(claims)
    assert [c["text"] for c in d["recent_decisions"]] == ["d-same-1", "d-same-2", "d-old"]
    assert d["recent_decisions"][0] == {"text": "d-same-1", "category": "dec", "confidence": 0.9, "age": "1 month ago"}
    only_undated = template([claim("u1", "dec"), claim("u2", "dec")])
    assert [c["text"] for c in only_undated["recent_decisions"]] == ["u1", "u2"]


def test_projects_tally():
    claims = [
        claim("a", e=[("Foo Bar", "project"), ("Quill", "tool")]),
        claim("b", e=[("foo   bar", "project"), ("zeta", "project"), ("Alpha", "project")]),
        claim("c", e=[("", "project"), (" \u3000 ", "person"), ("\t", "project"), ("quill", "project")]),
    ]
    d = template(claims)
    # Foo Bar twice under its first spelling; the three single mentions by normalised name (alpha, quill, zeta).
    assert d["active_projects"] == ["Foo Bar", "Alpha", "quill", "zeta"]
    # foo bar, quill, zeta, alpha, and one for all the empty names.
    assert d["entity_count"] == 5
    assert d["prompt_text"].endswith("\n\nActive projects: Foo Bar, Alpha, quill, zeta")


def test_projects_capped_at_ten_and_prefix_sorts_first():
    names = [f"p{k:02d}" for k in range(12)] + ["p0"]
    d = template([claim("x", e=[(n, "project") for n in names])])
    assert d["active_projects"] == ["p0", "p00", "p01", "p02", "p03", "p04", "p05", "p06", "p07", "p08"]


@pytest.mark.parametrize("eas, version", [
    ([None, "garbage"], 0),
    (["1969-12-31T23:59:59Z", "1900-01-01T00:00:00Z"], 0),
    (["2024-05-01T12:00:00+01:00", "2023-01-01T00:00:00Z", None], NOW - 3600),
    (["2099-01-01T00:00:00Z"], 4070908800),
])
def test_version(eas, version):
    assert template([claim(ea=ea) for ea in eas])["version"] == version


@pytest.mark.parametrize("now, text", [
    (0, "1970-01-01T00:00:00Z"), (-1, "1969-12-31T23:59:59Z"), (NOW, NOW_TEXT),
    (253402300799, "9999-12-31T23:59:59Z"), (-62135596800, "0001-01-01T00:00:00Z"),
    (253402300800, "1970-01-01T00:00:00Z"), (I64_MAX, "1970-01-01T00:00:00Z"), (I64_MIN, "1970-01-01T00:00:00Z"),
])
def test_compiled_at(now, text):
    assert template([], now)["compiled_at"] == text
    assert template([claim()], now)["compiled_at"] == text


@pytest.mark.parametrize("now, ea, age", [
    (I64_MAX, "0001-01-01T00:00:00Z", f"{I64_MAX // (365 * DAY)} years ago"),
    (I64_MIN, "9999-12-31T23:59:59Z", "today"),
])
def test_clock_extremes_do_not_wrap(now, ea, age):
    # The elapsed time saturates: a claim far in the past stays old, one far in the future stays "today".
    d = template([claim(ea=ea, i=9)], now)
    assert d["top_claims"][0]["age"] == age
    assert d["version"] == max(ref_time(ea), 0)


def test_prompt_text_sections_and_trailing_white_space():
    d = template([claim("only fact \u3000\n")])
    assert d["prompt_text"] == "Known facts about you:\n1. only fact"
    d = template([claim("f"), claim("d", "dec")])
    assert d["prompt_text"] == "Known facts about you:\n1. f\n2. d\n\nRecent decisions:\n- d"


def test_prompt_text_cut_at_character_boundary():
    # "Known facts about you:\n1. " is 26 bytes, so the text's byte 1974 is the prompt text's byte 2000.
    d = template([claim("a" * 1972 + "\U0001F600" * 10)])
    assert d["prompt_text"] == "Known facts about you:\n1. " + "a" * 1972  # the emoji across the mark goes whole
    d = template([claim("a" * 1972 + "é" * 100)])
    assert d["prompt_text"] == "Known facts about you:\n1. " + "a" * 1972 + "é"  # ends exactly at byte 2000


# ---- model-assisted digest: prompt ----

LEAD_END = "\n\nHere are the active claims:\n\n"
TAIL = (
    "\nProduce a JSON object with this exact schema. Return ONLY the JSON, no markdown fences.\n\n"
    "{\n"
    "  \"identity\": \"a 1-2 sentence description of the user in second person. e.g. 'You are a software engineer in "
    "Lisbon working at Acme Corp on skynet-lite.'\",\n"
    "  \"top_claim_indices\": [1, 5, 3],\n"
    "  \"recent_decision_indices\": [2, 8],\n"
    "  \"active_project_names\": [\"skynet-lite\"]\n"
    "}\n\n"
    "Rules:\n"
    "- identity must be in second person (\"You are...\")\n"
)


def split_prompt(prompt):
    lead, rest = prompt.split(LEAD_END, 1)
    lines, tail = rest.split("\n\nProduce a JSON object", 1)
    return lead, lines.split("\n"), "\nProduce a JSON object" + tail


def test_prompt_for_one_claim():
    prompt = qc.build_digest_prompt(json.dumps([claim("hello", "pref", 0.876)]))
    lead, lines, tail = split_prompt(prompt)
    assert len(lead.split("\n")) == 3
    assert lines == ["[1] (preference, conf 0.88, unknown) hello"]
    assert tail.startswith(TAIL)
    rules = tail[len(TAIL) - len("- identity must be in second person (\"You are...\")\n"):].split("\n")
    assert len(rules) == 6 and all(r.startswith("- ") for r in rules)
    assert rules[3] == "- If there are fewer than 10 active claims, return fewer indices"
    assert rules[4] == "- Indices are 1-based, matching the [N] markers above"
    assert not prompt.endswith("\n")
    # The fixed parts do not depend on the claims.
    other = qc.build_digest_prompt(json.dumps([claim("x"), claim("y")]))
    assert split_prompt(other)[0] == lead and split_prompt(other)[2] == tail


def test_prompt_lists_every_claim_with_long_category_names():
    names = ["fact", "preference", "decision", "episodic", "goal", "context", "summary", "rule", "entity", "digest"]
    claims = [claim(f"text {k}  with  spaces ", c, ea="2999-01-01T00:00:00Z") for k, c in enumerate(CATEGORIES)]
    claims += [claim("undated \u00e9", "fact", 1)] * 3
    _, lines, _ = split_prompt(qc.build_digest_prompt(json.dumps(claims)))
    assert lines[:10] == [f"[{k + 1}] ({n}, conf 0.90, today) text {k}  with  spaces " for k, n in enumerate(names)]
    assert lines[10:] == [f"[{k}] (fact, conf 1.00, unknown) undated \u00e9" for k in (11, 12, 13)]


@pytest.mark.parametrize("cf", [0.9, 1, 0.876, 0.125, 0.375, 0.005, 0.015, 0.995, 0.994999, 0, -0.5, 12.345, 1e20,
                                2.675, 1.005, 0.1 + 0.2])
def test_prompt_confidence_two_decimals(cf):
    _, lines, _ = split_prompt(qc.build_digest_prompt(json.dumps([claim("t", cf=cf)])))
    assert lines == [f"[1] (fact, conf {cf:.2f}, unknown) t"]  # Python's correctly rounded formatting


@pytest.mark.parametrize("text, message", [
    ("[]", "build_digest_prompt requires at least one claim"),
    (" [ ] ", "build_digest_prompt requires at least one claim"),
])
def test_prompt_needs_a_claim(text, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        qc.build_digest_prompt(text)


def test_prompt_malformed_claims():
    with pytest.raises(ValueError, match=r"^invalid claims JSON: invalid type: map, expected a sequence" + POS):
        qc.build_digest_prompt("{}")


# ---- model-assisted digest: reply ----

def parsed(identity="You are x.", top=(), recent=(), names=()):
    return {"identity": identity, "top_claim_indices": list(top), "recent_decision_indices": list(recent),
            "active_project_names": list(names)}


@pytest.mark.parametrize("raw, expected", [
    ('```json\n{"identity": "You are x.", "top_claim_indices": [1, 2]}\n```', parsed(top=[1, 2])),
    ('\n  ```\n{"identity": "You are x."}```  \n', parsed()),
    ('{"identity": " ", "extra": [1], "top_claim_indices": [3, 3, 18446744073709551615]}',
     parsed(" ", top=[3, 3, 2**64 - 1])),
    ('{"identity": "a", "identity": "b", "recent_decision_indices": [0], "recent_decision_indices": [2]}',
     parsed("b", recent=[2])),
    ('{"identity": "x", "active_project_names": ["a", "", " ", "a"]}', parsed("x", names=["a", " ", "a"])),
    ('\u3000{"identity": "x"}\u00a0', parsed("x")),
])
def test_parse_reply(raw, expected):
    text = qc.parse_digest_response(raw)
    assert json.loads(text) == expected
    assert text == json.dumps(expected, separators=(",", ":"), ensure_ascii=False)


@pytest.mark.parametrize("raw, message", [
    ('Here it is: {"identity": "x"}', r"^digest response is not valid JSON: expected value" + POS),
    ('{"identity": "x"} thanks', r"^digest response is not valid JSON: trailing characters" + POS),
    ('```json {"identity": "x"}```', r"^digest response is not valid JSON: .+" + POS),  # no line feed: fence stays
    ('{"identity": "x"}\n```', r"^digest response is not valid JSON: .+" + POS),        # closing fence alone
    ("", r"^digest response is not valid JSON: EOF while parsing a value" + POS),
    ('[{"identity": "x"}]', r"^digest response must be a JSON object$"),
    ('"x"', r"^digest response must be a JSON object$"),
    ('{"identity": 5}', r"^digest response missing `identity` string field$"),
    ('{"top_claim_indices": [1]}', r"^digest response missing `identity` string field$"),
    ('{"identity": ""}', r"^digest response `identity` must be non-empty$"),
    ('{"identity": "", "top_claim_indices": null}', r"^digest response `identity` must be non-empty$"),
    ('{"identity": "x", "top_claim_indices": null}', r"^field `top_claim_indices` must be an array$"),
    ('{"identity": "x", "top_claim_indices": [1, 2.0]}', r"^field `top_claim_indices` must contain positive integers$"),
    ('{"identity": "x", "top_claim_indices": [1e0]}', r"^field `top_claim_indices` must contain positive integers$"),
    ('{"identity": "x", "top_claim_indices": ["1"]}', r"^field `top_claim_indices` must contain positive integers$"),
    ('{"identity": "x", "top_claim_indices": [18446744073709551616]}',
     r"^field `top_claim_indices` must contain positive integers$"),
    ('{"identity": "x", "top_claim_indices": [-0]}', r"^field `top_claim_indices` must contain positive integers$"),
    ('{"identity": "x", "top_claim_indices": [3, 0]}', r"^field `top_claim_indices` contains zero; indices are 1-based$"),
    ('{"identity": "x", "top_claim_indices": [-1, 0]}', r"^field `top_claim_indices` must contain positive integers$"),
    ('{"identity": "x", "top_claim_indices": [0], "recent_decision_indices": 5}',
     r"^field `top_claim_indices` contains zero; indices are 1-based$"),
    ('{"identity": "x", "recent_decision_indices": {}}', r"^field `recent_decision_indices` must be an array$"),
    ('{"identity": "x", "recent_decision_indices": [true]}',
     r"^field `recent_decision_indices` must contain positive integers$"),
    ('{"identity": "x", "recent_decision_indices": [1], "active_project_names": "a"}',
     r"^field `active_project_names` must be an array$"),
    ('{"identity": "x", "active_project_names": ["a", null]}', r"^field `active_project_names` must contain strings$"),
])
def test_parse_reply_errors(raw, message):
    with pytest.raises(ValueError, match=message):
        qc.parse_digest_response(raw)


# ---- model-assisted digest: assembly ----

THREE = [claim("one", "fact", 0.5, ea="2024-04-30T12:00:00Z", e=[("Quill", "project")]),
         claim("two", "dec", 1.0, e=[("quill", "tool")]),
         claim("three", "pref", 0.75, ea="2023-01-01T00:00:00Z")]


def assemble(p, claims=THREE, now=NOW):
    return json.loads(qc.assemble_digest_from_llm(json.dumps(p), json.dumps(claims), now))


def test_assembly_lines_and_text():
    d = assemble(parsed("  You are a tester.\n", top=[3, 1, 3], recent=[1], names=["Quill", "Other"]))
    assert d == {
        "version": 1714478400, "compiled_at": NOW_TEXT, "fact_count": 3, "entity_count": 1, "contradiction_count": 0,
        "identity": "  You are a tester.\n",
        "top_claims": [
            {"text": "three", "category": "pref", "confidence": 0.75, "age": "1 year ago"},
            {"text": "one", "category": "fact", "confidence": 0.5, "age": "yesterday"},
            {"text": "three", "category": "pref", "confidence": 0.75, "age": "1 year ago"}],
        "recent_decisions": [{"text": "one", "category": "fact", "confidence": 0.5, "age": "yesterday"}],
        "active_projects": ["Quill", "Other"], "active_contradictions": 0,
        "prompt_text": "You are a tester.\n\nKey facts:\n- three\n- one\n- three\n\nRecent decisions:\n- one\n\n"
                       "Active projects: Quill, Other",
    }


@pytest.mark.parametrize("p, text", [
    (parsed("You are x."), "You are x."),
    (parsed(" ", recent=[2]), "\nRecent decisions:\n- two"),
    (parsed(" ", top=[2]), "\n\nKey facts:\n- two"),
    (parsed("x", names=["a", "b"]), "x\nActive projects: a, b"),
])
def test_assembly_prompt_text_sections(p, text):
    assert assemble(p)["prompt_text"] == text


def test_assembly_without_claims():
    d = assemble(parsed("You are new here.", names=["P"]), claims=[])
    assert (d["fact_count"], d["version"], d["entity_count"], d["top_claims"], d["recent_decisions"]) == (0, 0, 0, [], [])
    assert d["prompt_text"] == "You are new here.\nActive projects: P"


def test_assembly_prompt_text_cut():
    # Trailing white space goes before the cut, so a cut can leave the line break that followed the identity.
    d = assemble(parsed("é" * 999 + "x", top=[1]))
    assert d["prompt_text"] == "é" * 999 + "x\n"
    d = assemble(parsed("x" * 1999 + "é", top=[1]))
    assert d["prompt_text"] == "x" * 1999


@pytest.mark.parametrize("p, message", [
    (parsed(top=[4]), "top_claim_indices index 4 out of range (1..=3)"),
    (parsed(top=[0]), "top_claim_indices index 0 out of range (1..=3)"),
    (parsed(top=[1, 9], recent=[7]), "top_claim_indices index 9 out of range (1..=3)"),
    (parsed(top=[1], recent=[3, 18446744073709551615]),
     "recent_decision_indices index 18446744073709551615 out of range (1..=3)"),
])
def test_assembly_index_out_of_range(p, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        assemble(p)


@pytest.mark.parametrize("parsed_json, claims_json, message", [
    ('{"identity": "x"}', "[]", r"^invalid ParsedDigestResponse JSON: missing field `top_claim_indices`" + POS),
    ("{}", "[]", r"^invalid ParsedDigestResponse JSON: missing field `identity`" + POS),
    ('{"identity": "x", "identity": "y", "top_claim_indices": [], "recent_decision_indices": [], '
     '"active_project_names": []}', "[]", r"^invalid ParsedDigestResponse JSON: duplicate field `identity`" + POS),
    ('{"identity": "x", "top_claim_indices": [-1], "recent_decision_indices": [], "active_project_names": []}', "[]",
     r"^invalid ParsedDigestResponse JSON: invalid value: integer `-1`, expected u64" + POS),
    ("not json", "not json either", r"^invalid ParsedDigestResponse JSON: .+" + POS),
    ('["x", [], [], []]', "{}", r"^invalid claims JSON: .+" + POS),
])
def test_assembly_malformed_arguments(parsed_json, claims_json, message):
    with pytest.raises(ValueError, match=message):
        qc.assemble_digest_from_llm(parsed_json, claims_json, NOW)


def test_assembly_reads_records_in_array_form_and_ignores_unknown_keys():
    a = qc.assemble_digest_from_llm('["x", [1], [], ["P"]]', json.dumps(THREE), NOW)
    b = qc.assemble_digest_from_llm(json.dumps({**parsed("x", top=[1], names=["P"]), "note": 1}), json.dumps(THREE), NOW)
    assert a == b


def test_model_round_trip():
    claims = [claim("Works at Acme", "fact", 0.95, 9, "2024-04-01T00:00:00Z"),
              claim("Chose Postgres over Mongo", "dec", 0.9, 8, "2024-04-20T00:00:00Z", [("skynet-lite", "project")])]
    prompt = qc.build_digest_prompt(json.dumps(claims))
    assert "[2] (decision, conf 0.90, " in prompt
    reply = '```json\n{"identity": "You are an engineer at Acme.", "top_claim_indices": [1], ' \
            '"recent_decision_indices": [2], "active_project_names": ["skynet-lite"]}\n```'
    d = json.loads(qc.assemble_digest_from_llm(qc.parse_digest_response(reply), json.dumps(claims), NOW))
    assert d["prompt_text"] == ("You are an engineer at Acme.\n\nKey facts:\n- Works at Acme\n\nRecent decisions:\n"
                                "- Chose Postgres over Mongo\n\nActive projects: skynet-lite")
    assert d["entity_count"] == 1 and d["version"] == 1713571200
