"""Claim model functions: entity names and ids, compact claims (strict, canonical, legacy), v1 claims, the
lenient enumeration parsers, the pin checks and the pin-aware resolution check."""
import hashlib
import json
import math
import random
import struct
import unicodedata
from decimal import Decimal

import pytest

import quillmarrow_core as qc

POS = r" at line \d+ column \d+$"

# The Unicode White_Space property, which is narrower than Python's str.isspace() (U+001C..U+001F are not in it).
WHITE_SPACE = frozenset(
    chr(c)
    for c in [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
)


def ref_normalize_entity_name(name):
    words, word = [], []
    for ch in name:
        if ch in WHITE_SPACE:
            if word:
                words.append("".join(word))
                word = []
        else:
            word.append(ch)
    if word:
        words.append("".join(word))
    # str.lower() on a single character has no context, so a capital sigma is never made final.
    lowered = "".join(ch.lower() for ch in " ".join(words))
    return unicodedata.normalize("NFC", lowered)


def ref_entity_id(name):
    return hashlib.sha256(ref_normalize_entity_name(name).encode()).hexdigest()[:16]


def ref_f64(x):
    """Shortest round-trip text laid out as the claim writer does (positional for exponents -5..15)."""
    if not math.isfinite(x):
        return "null"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    if x == 0:
        return sign + "0.0"
    _, digit_tuple, exp = Decimal(repr(abs(x))).as_tuple()  # repr gives the shortest round-trip digits
    digits = "".join(map(str, digit_tuple))
    e10 = len(digits) - 1 + exp  # decimal exponent of the first digit
    digits = digits.rstrip("0")
    if -5 <= e10 <= 15:
        if e10 >= 0:
            whole = digits[: e10 + 1].ljust(e10 + 1, "0")
            frac = digits[e10 + 1 :] or "0"
        else:
            whole, frac = "0", "0" * (-e10 - 1) + digits
        return f"{sign}{whole}.{frac}"
    mant = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return f"{sign}{mant}e{'+' if e10 >= 0 else '-'}{abs(e10)}"


def claim(**over):
    base = {"t": "likes tea", "c": "pref", "cf": 0.9, "i": 7, "sa": "agent-1"}
    base.update(over)
    return json.dumps(base, ensure_ascii=False)


# ---------------------------------------------------------------- entity names and ids


@pytest.mark.parametrize(
    "name, expected",
    [
        ("  Alice \t\n Smith\u00a0", "alice smith"),
        ("Alice\u3000\u2028Smith", "alice smith"),
        ("", ""),
        (" \t\u00a0\u2003 ", ""),
        ("a\x1cb", "a\x1cb"),  # U+001C is not White_Space
        ("\x0b\x0cAB\r\x1fC\x00 \x1e", "ab \x1fc\x00 \x1e"),  # ASCII alone: VT, FF, CR are; U+001E, U+001F, NUL not
        ("e\u0301cole", "\u00e9cole"),  # composed after lower-casing
        ("\u0130stanbul", "i\u0307stanbul"),  # full mapping of U+0130, no precomposed form
        ("\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3", "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c3"),
        ("STRASSE \u1e9e", "strasse \u00df"),
        ("\u212b", "\u00e5"),  # ANGSTROM SIGN: lower-cases to U+00E5 directly
    ],
)
def test_normalize_entity_name(name, expected):
    assert qc.normalize_entity_name(name) == expected
    assert ref_normalize_entity_name(name) == expected
    assert qc.deterministic_entity_id(name) == ref_entity_id(name)


@pytest.mark.parametrize(
    "a, b",
    [
        ("  Alice   Smith ", "alice smith"),
        ("\u0130", "i\u0307"),
        ("\u03a3\u03a3", "\u03c3\u03c3"),  # never final sigma
        ("Caf\u00e9", "cafe\u0301"),
        ("", " \n "),
    ],
)
def test_equal_normal_forms_give_equal_ids(a, b):
    assert qc.deterministic_entity_id(a) == qc.deterministic_entity_id(b)


@pytest.mark.parametrize("length", [1, 2, 3, 4, 7, 8, 9, 16, 17, 63, 64, 65, 300])
@pytest.mark.parametrize("odd", ["", "\u00c9", "\u00a0"])
def test_names_of_every_length_class(length, odd):
    # Names and results on both sides of the word-sized ASCII test and of the cut-off under which a result is
    # built by copying, with and without one non-ASCII character at the end (a capital, or trimmed white space).
    name = ("Ab" * 200)[:length] + odd
    assert qc.normalize_entity_name(name) == ref_normalize_entity_name(name)


def test_entity_id_of_the_empty_name():
    assert qc.deterministic_entity_id("") == hashlib.sha256(b"").hexdigest()[:16] == "e3b0c44298fc1c14"


@pytest.mark.parametrize(
    "alphabet",
    [
        "aAzZ \t\u00a0\u0130\u03a3\u03c2\u00c9e\u0301\u1e9e\u3000\u2028\x1f\u212b\u01c5\U0001f600",
        "aAzZ@[ \t\n\x0b\x0c\r\x1c\x1f\x00",  # ASCII alone
    ],
)
def test_entity_ids_against_hashlib_on_random_names(alphabet):
    rng = random.Random(7)
    for _ in range(300):
        name = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 12)))
        assert qc.normalize_entity_name(name) == ref_normalize_entity_name(name), repr(name)
        assert qc.deterministic_entity_id(name) == ref_entity_id(name), repr(name)


# ---------------------------------------------------------------- compact claims: canonical form


CANONICAL = [
    # any key order in, writer order out
    ('{"sa":"x","i":1,"cf":0.5,"c":"fact","t":"a"}', '{"t":"a","c":"fact","cf":0.5,"i":1,"sa":"x"}'),
    (claim(cc=1), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1"}'),
    (claim(cc=2), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"cc":2,"sa":"agent-1"}'),
    (claim(st="a"), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1"}'),
    (claim(st="p"), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1","st":"p"}'),
    (claim(st={"p": None}), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1","st":"p"}'),
    (claim(c={"dec": None}), '{"t":"likes tea","c":"dec","cf":0.9,"i":7,"sa":"agent-1"}'),
    (claim(e=[]), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1"}'),
    (claim(sc=None, ea=None, sup=None, sby=None, vf=None), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1"}'),
    (claim(cf=1), '{"t":"likes tea","c":"pref","cf":1.0,"i":7,"sa":"agent-1"}'),
    ('{"t":"a","c":"fact","cf":0.70,"i":0,"sa":"x"}', '{"t":"a","c":"fact","cf":0.7,"i":0,"sa":"x"}'),
    ('{"t":"a","c":"fact","cf":-0,"i":0,"sa":"x"}', '{"t":"a","c":"fact","cf":-0.0,"i":0,"sa":"x"}'),
    (claim(i=255), '{"t":"likes tea","c":"pref","cf":0.9,"i":255,"sa":"agent-1"}'),
    (claim(cc=4294967295), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"cc":4294967295,"sa":"agent-1"}'),
    (claim(cc=0), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"cc":0,"sa":"agent-1"}'),
    # unknown keys, of any well-formed value, are dropped and may repeat
    ('{"t":"a","zz":{"x":[1,{"y":null}]},"c":"fact","zz":1,"cf":1,"i":1,"sa":"s"}', '{"t":"a","c":"fact","cf":1.0,"i":1,"sa":"s"}'),
    # every member, in writer order
    (
        '{"st":"c","vf":"v","sby":"b","sup":"u","e":[{"r":"boss","tp":"person","n":"Ann"},{"n":"QM","tp":"project"}],'
        '"ea":"2024-01-01T00:00:00Z","sc":"chat","sa":"s","cc":3,"i":2,"cf":0.25,"c":"goal","t":"x"}',
        '{"t":"x","c":"goal","cf":0.25,"i":2,"cc":3,"sa":"s","sc":"chat","ea":"2024-01-01T00:00:00Z",'
        '"e":[{"n":"Ann","tp":"person","r":"boss"},{"n":"QM","tp":"project"}],"sup":"u","sby":"b","vf":"v","st":"c"}',
    ),
    (claim(e=[{"n": "Ann", "tp": "person", "r": None}]), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1","e":[{"n":"Ann","tp":"person"}]}'),
    (claim(e=[["Ann", "place"], ["Bo", "tool", "r"]]), '{"t":"likes tea","c":"pref","cf":0.9,"i":7,"sa":"agent-1","e":[{"n":"Ann","tp":"place"},{"n":"Bo","tp":"tool","r":"r"}]}'),
    # texts: raw UTF-8, "\/" unescaped, control characters escaped
    ('{"t":"caf\\u00e9 \\ud83d\\ude00 \\/ \\u007f","c":"fact","cf":1,"i":1,"sa":"s"}', '{"t":"caf\u00e9 \U0001f600 / \x7f","c":"fact","cf":1.0,"i":1,"sa":"s"}'),
    ('{"t":"\\b\\t\\n\\f\\r\\u0001\\u001f\\"\\\\","c":"fact","cf":1,"i":1,"sa":"s"}', '{"t":"\\b\\t\\n\\f\\r\\u0001\\u001f\\"\\\\","c":"fact","cf":1.0,"i":1,"sa":"s"}'),
    # array form: the first six members at least, later ones default
    ('["a","fact",0.5,1,1,"s"]', '{"t":"a","c":"fact","cf":0.5,"i":1,"sa":"s"}'),
    ('["a","fact",0.5,1,2,"s",null,"e",[],null,null,"v","p"]', '{"t":"a","c":"fact","cf":0.5,"i":1,"cc":2,"sa":"s","ea":"e","vf":"v","st":"p"}'),
    (' \n\t{"t":"a","c":"fact","cf":1,"i":1,"sa":"s"}\r\n ', '{"t":"a","c":"fact","cf":1.0,"i":1,"sa":"s"}'),
    # unknown members are skipped unread: a number there beyond the f64 range does not matter
    ('{"t":"a","c":"fact","cf":1,"i":1,"sa":"s","x":1e400}', '{"t":"a","c":"fact","cf":1.0,"i":1,"sa":"s"}'),
]


@pytest.mark.parametrize("text, expected", CANONICAL)
def test_canonicalize_claim(text, expected):
    out = qc.canonicalize_claim(text)
    assert out == expected
    assert qc.canonicalize_claim(out) == out  # canonical form is a fixed point
    assert qc.parse_claim_or_legacy(text) == expected  # strict claims pass through the tolerant reader unchanged


CLAIM_ERRORS = [
    (claim(i=5.0), r"invalid type: floating point `5(\.0)?`, expected u8"),
    (claim(i=256), r"invalid value: integer `256`, expected u8"),
    (claim(i=-1), r"invalid value: integer `-1`, expected u8"),
    ('{"t":"a","c":"fact","cf":1,"i":1e0,"sa":"s"}', r"invalid type: floating point `1(\.0)?`, expected u8"),
    (claim(cc=4294967296), r"invalid value: integer `4294967296`, expected u32"),
    (claim(cc=1.5), r"invalid type: floating point `1\.5`, expected u32"),
    # integer tokens beyond 64 bits are out of range like any other, digits kept; a fraction keeps it a float
    (claim(i=2**64), r"invalid value: integer `18446744073709551616`, expected u8"),
    (claim(cc=-(10**20 - 1)), r"invalid value: integer `-99999999999999999999`, expected u32"),
    ('{"t":"a","c":"fact","cf":1,"i":18446744073709551616.0,"sa":"s"}',
     r"invalid type: floating point `1\.8446744073709552e19`, expected u8"),
    (claim(cf="0.5"), r'invalid type: string "0\.5", expected f64'),
    (claim(cf=None), r"invalid type: null, expected f64"),
    ('{"t":"a","c":"fact","cf":1e400,"i":1,"sa":"s"}', r"number out of range"),
    (claim(t=5), r"invalid type: integer `5`, expected a string"),
    (claim(sa=None), r"invalid type: null, expected a string"),
    (claim(sc=1), r"invalid type: integer `1`, expected a string"),
    (claim(e=None), r"invalid type: null, expected a sequence"),
    (claim(e=[{"n": "A"}]), r"missing field `tp`"),
    (claim(e=[{"tp": "person"}]), r"missing field `n`"),
    (claim(e=[["A"]]), r"invalid length 1, expected struct EntityRef with 3 elements"),
    (claim(e=["A"]), r'invalid type: string "A", expected struct EntityRef'),
    (claim(e=[{"n": "A", "tp": "Person"}]), r"unknown variant `Person`, expected one of `person`, `project`, `tool`, `company`, `concept`, `place`"),
    (claim(c="Fact"), r"unknown variant `Fact`, expected one of `fact`, `pref`, `dec`, `epi`, `goal`, `ctx`, `sum`, `rule`, `ent`, `dig`"),
    (claim(st="P"), r"unknown variant `P`, expected one of `a`, `s`, `r`, `c`, `p`"),
    (claim(c=None), r"expected value"),
    (claim(c=3), r"expected value"),
    (claim(st={"p": 1}), r"invalid type: integer `1`, expected unit"),
    ('{"t":"a","t":"a","c":"fact","cf":1,"i":1,"sa":"s"}', r"duplicate field `t`"),
    ('{"t":"a","c":"fact","cf":1,"i":1,"sa":"s","st":"a","st":"a"}', r"duplicate field `st`"),
    ('{"cf":1,"i":1,"sa":"s"}', r"missing field `t`"),
    ('{"t":"a","c":"fact","cf":1,"i":1}', r"missing field `sa`"),
    ('{"t":"a","c":"fact","i":1,"sa":"s"}', r"missing field `cf`"),
    ('["a","fact",0.5,1,1]', r"invalid length 5, expected struct Claim with 13 elements"),
    ('["a","fact",0.5,1]', r"invalid length 4, expected struct Claim with 13 elements"),  # stops before `cc`
    ("[]", r"invalid length 0, expected struct Claim with 13 elements"),
    ('["a","fact",0.5,1,2,"s",null,null,[],null,null,null,"a",0]', r"trailing characters"),
    ('"just text"', r'invalid type: string "just text", expected struct Claim'),
    ("5", r"invalid type: integer `5`, expected struct Claim"),
    ("null", r"invalid type: null, expected struct Claim"),
    (claim() + " x", r"trailing characters"),
    ("", r"EOF while parsing a value"),
    ('{"t":"a",', r"EOF while parsing (a value|an object)"),
    ('{"x":' + "[" * 126 + "]" * 126 + "}", r"missing field `t`"),  # 127 levels are read
    ('{"x":' + "[" * 127 + "]" * 127 + "}", r"recursion limit exceeded"),  # the object is the 128th level
]


@pytest.mark.parametrize("text, message", CLAIM_ERRORS)
def test_canonicalize_claim_errors(text, message):
    with pytest.raises(ValueError, match="^invalid claim JSON: " + message + POS):
        qc.canonicalize_claim(text)


def test_nesting_limit_counts_the_claim_itself():
    deep_ok = '{"x":' + "[" * 126 + "]" * 126 + ',"t":"a","c":"fact","cf":1,"i":1,"sa":"s"}'
    assert qc.canonicalize_claim(deep_ok) == '{"t":"a","c":"fact","cf":1.0,"i":1,"sa":"s"}'


def test_error_positions():
    with pytest.raises(ValueError) as e:
        qc.canonicalize_claim('{"t":"a",\n "c":"Fact"}')
    assert str(e.value).endswith(" at line 2 column 11")
    text = '{"t":"a","c":"fact","cf":1,"i":1,"sa":"s"} x'
    with pytest.raises(ValueError) as e:
        qc.canonicalize_claim(text)
    assert str(e.value) == f"invalid claim JSON: trailing characters at line 1 column {len(text)}"


def test_fact_document_is_not_a_strict_claim():
    doc = '{"a":"agent","s":"chat","t":"hello"}'
    with pytest.raises(ValueError, match=r"^invalid claim JSON: missing field `c`" + POS):
        qc.canonicalize_claim(doc)


def test_confidence_written_in_shortest_form():
    rng = random.Random(1234)
    values = [0.0, 1.0, 0.1, 1e-5, 1e-6, 1.5e-6, 123456789012345.6, 1e15, 1e16, 1.5e16, 2.5e-7, 5e-324,
              1.7976931348623157e308, -2.5, 0.30000000000000004, 100.0, 1e21]
    for _ in range(400):
        (x,) = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))
        if math.isfinite(x):
            values.append(x)
        values.append(rng.uniform(-1e6, 1e6))
        values.append(10.0 ** rng.randint(-8, 18) * rng.random())
    for x in values:
        text = '{"t":"a","c":"fact","cf":%s,"i":1,"sa":"s"}' % repr(x)
        out = json.loads(qc.canonicalize_claim(text))
        written = qc.canonicalize_claim(text).split('"cf":')[1].split(",")[0]
        assert written == ref_f64(x), repr(x)
        assert out["cf"] == x


# ---------------------------------------------------------------- tolerant reading


LEGACY = [
    # (input, text, agent)
    ("hello", "hello", "unknown"),
    ("  hello  ", "  hello  ", "unknown"),
    ("", "", "unknown"),
    ("{not json", "{not json", "unknown"),
    (" [1,2", " [1,2", "unknown"),
    ("true story", "true story", "unknown"),
    ("-", "-", "unknown"),
    ('{"a":"agent-7","s":"chat","t":"likes tea"}', "likes tea", "agent-7"),
    ('"a json string"', "a json string", "unknown"),
    ('{"t":5,"a":"x"}', '{"t":5,"a":"x"}', "x"),  # a non-string t does not fall back to text
    ('{"t":5,"text":"ignored"}', '{"t":5,"text":"ignored"}', "unknown"),
    ('{"text":"from text","metadata":{"source":"importer"}}', "from text", "importer"),
    ('{"text":"from text","a":7,"metadata":{"source":"importer"}}', "from text", "unknown"),
    ('{"text":"from text","metadata":{"source":7}}', "from text", "unknown"),
    ('{"text":"from text","metadata":"importer"}', "from text", "unknown"),
    ('{"text":5}', '{"text":5}', "unknown"),
    ('{"t":"first","t":"last"}', "last", "unknown"),  # the last of repeated keys counts
    ('{"t":"x"} trailing', '{"t":"x"} trailing', "unknown"),
    ("[1,2]", "[1,2]", "unknown"),
    ("42", "42", "unknown"),
    ("null", "null", "unknown"),
    ('{"t":"a","c":"Fact","cf":1,"i":1,"sa":"s"}', "a", "unknown"),  # a bad strict claim takes the legacy path
]


@pytest.mark.parametrize("text, claim_text, agent", LEGACY)
def test_parse_claim_or_legacy_fallback(text, claim_text, agent):
    out = qc.parse_claim_or_legacy(text)
    expected = {"t": claim_text, "c": "fact", "cf": 0.7, "i": 5, "sa": agent}
    assert json.loads(out) == expected
    assert out == json.dumps(expected, ensure_ascii=False, separators=(",", ":"))


def test_parse_claim_or_legacy_keeps_status_and_entities():
    text = claim(st="p", e=[{"n": "Ann", "tp": "person"}], cc=4)
    assert json.loads(qc.parse_claim_or_legacy(text)) == json.loads(text)


# ---------------------------------------------------------------- v1 claims


def v1(**over):
    base = {"id": "c1", "text": "prefers dark mode", "type": "preference", "source": "user", "created_at": "2024-05-01"}
    base.update(over)
    return json.dumps(base, ensure_ascii=False)


V1_BASE = '{"id":"c1","text":"prefers dark mode","type":"preference","source":"user","created_at":"2024-05-01"'

V1_VALID = [
    (v1(), V1_BASE + "}"),
    ('{"created_at":"t","source":"derived","type":"summary","text":"x","id":"i"}', '{"id":"i","text":"x","type":"summary","source":"derived","created_at":"t"}'),
    (v1(schema_version="1.0", scope="unspecified", volatility="updatable", entities=[], metadata={}), V1_BASE + "}"),
    (v1(metadata=None), V1_BASE + "}"),
    (v1(metadata={"lessons": [], "subtype": None}), V1_BASE + "}"),
    (v1(metadata={"subtype": ""}), V1_BASE + ',"metadata":{"subtype":""}}'),
    (v1(metadata=["s", None, None, ["k"]]), V1_BASE + ',"metadata":{"subtype":"s","key_outcomes":["k"]}}'),
    (v1(scope="misc", volatility="stable"), V1_BASE + ',"scope":"misc","volatility":"stable"}'),
    (v1(confidence=1, importance=7), V1_BASE + ',"importance":7,"confidence":1.0}'),
    (v1(importance=None, confidence=None, pin_status=None, reasoning=None), V1_BASE + "}"),
    (v1(type={"episode": None}), V1_BASE.replace("preference", "episode") + "}"),
    (v1(reasoning="", expires_at="never", superseded_by="c2"), V1_BASE + ',"reasoning":"","expires_at":"never","superseded_by":"c2"}'),
    (v1(pin_status="pinned", action="x", topics=[1]), V1_BASE + ',"pin_status":"pinned"}'),
    (v1(entities=[{"name": "Ann", "type": "person"}, ["Acme", "company", "employer"]]),
     V1_BASE + ',"entities":[{"name":"Ann","type":"person"},{"name":"Acme","type":"company","role":"employer"}]}'),
    (
        v1(metadata={"import_source": "gemini", "files_affected": ["a.py"], "topics_discussed": ["t"], "lessons": ["l"],
                     "open_threads": ["o"], "key_outcomes": ["k"], "context": "c", "session_id": "s", "subtype": "st"}),
        V1_BASE + ',"metadata":{"subtype":"st","session_id":"s","context":"c","key_outcomes":["k"],"open_threads":["o"],'
        '"lessons":["l"],"topics_discussed":["t"],"files_affected":["a.py"],"import_source":"gemini"}}',
    ),
    ('["i","x","claim","user","t"]', '{"id":"i","text":"x","type":"claim","source":"user","created_at":"t"}'),
    ('["i","x","claim","user","t","1.0","work"]', '{"id":"i","text":"x","type":"claim","source":"user","created_at":"t","scope":"work"}'),
]


@pytest.mark.parametrize("text, expected", V1_VALID)
def test_validate_memory_claim_v1(text, expected):
    out = qc.validate_memory_claim_v1(text)
    assert out == expected
    assert qc.validate_memory_claim_v1(out) == out


V1_ERRORS = [
    ('"a string"', r'invalid type: string "a string", expected struct MemoryClaimV1'),
    (json.dumps({"text": "x", "type": "claim", "source": "user", "created_at": "t"}), r"missing field `id`"),
    (json.dumps({"id": "i", "type": "claim", "created_at": "t"}), r"missing field `text`"),
    ('{"id":"a","id":"a","text":"x","type":"claim","source":"user","created_at":"t"}', r"duplicate field `id`"),
    (v1(type="Claim"), r"unknown variant `Claim`, expected one of `claim`, `preference`, `directive`, `commitment`, `episode`, `summary`"),
    (v1(source="user_inferred"), r"unknown variant `user_inferred`, expected one of `user`, `user-inferred`, `assistant`, `external`, `derived`"),
    (v1(pin_status="PINNED"), r"unknown variant `PINNED`, expected `pinned` or `unpinned`"),
    (v1(scope=None), r"expected value"),
    (v1(volatility="Stable"), r"unknown variant `Stable`, expected one of `stable`, `updatable`, `ephemeral`"),
    (v1(importance=256), r"invalid value: integer `256`, expected u8"),
    (v1(importance=-1), r"invalid value: integer `-1`, expected u8"),
    (v1(importance=2**64), r"invalid value: integer `18446744073709551616`, expected u8"),
    (v1(importance=7.5), r"invalid type: floating point `7\.5`, expected u8"),
    (v1(importance="7"), r'invalid type: string "7", expected u8'),
    ('{"id":"i","text":"x","type":"claim","source":"user","created_at":"t","confidence":1e999}', r"number out of range"),
    (v1(entities=None), r"invalid type: null, expected a sequence"),
    (v1(entities=[{"name": "A"}]), r"missing field `type`"),
    (v1(entities=[["A"]]), r"invalid length 1, expected struct MemoryEntityV1 with 3 elements"),
    (v1(entities=[5]), r"invalid type: integer `5`, expected struct MemoryEntityV1"),
    (v1(metadata=5), r"invalid type: integer `5`, expected struct MemoryMetadataV1"),
    (v1(metadata={"lessons": None}), r"invalid type: null, expected a sequence"),
    (v1(metadata={"lessons": [1]}), r"invalid type: integer `1`, expected a string"),
    (v1(created_at=None), r"invalid type: null, expected a string"),
    ('["i","x","claim","user"]', r"invalid length 4, expected struct MemoryClaimV1 with 16 elements"),
    ("[" + ",".join(['"i"', '"x"', '"claim"', '"user"', '"t"', '"1.0"', '"misc"', '"stable"', "[]"] + ["null"] * 7 + ["1"]) + "]", r"trailing characters"),
]


@pytest.mark.parametrize("text, message", V1_ERRORS)
def test_validate_memory_claim_v1_errors(text, message):
    with pytest.raises(ValueError, match="^invalid v1 claim: " + message + POS):
        qc.validate_memory_claim_v1(text)


@pytest.mark.parametrize(
    "version, message",
    [
        ("", "unsupported schema_version : only 1.0 is supported"),
        ("2.0", "unsupported schema_version 2.0: only 1.0 is supported"),
        ("1.0 ", "unsupported schema_version 1.0 : only 1.0 is supported"),
        ("1", "unsupported schema_version 1: only 1.0 is supported"),
    ],
)
def test_validate_memory_claim_v1_schema_version(version, message):
    with pytest.raises(ValueError) as e:
        qc.validate_memory_claim_v1(v1(schema_version=version))
    assert str(e.value) == message


# ---------------------------------------------------------------- lenient parsers


@pytest.mark.parametrize(
    "text, expected",
    [
        ("\tPINNED\u00a0", "pinned"),
        ("pinned", "pinned"),
        (" PiNnEd\u3000", "pinned"),
        ("", "unpinned"),
        ("   ", "unpinned"),
        ("pin", "unpinned"),
        ("P\u0130NNED", "unpinned"),  # the dotted capital I is not an ASCII letter
        ("pin ned", "unpinned"),
        ("unpinned", "unpinned"),
    ],
)
def test_parse_pin_status(text, expected):
    assert qc.parse_pin_status(text) == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ("COMMITMENT", "commitment"),
        (" Preference\n", "preference"),
        ("summary", "summary"),
        ("fact", "claim"),
        ("", "claim"),
        ("episode_", "claim"),
        ("\u0130episode", "claim"),
    ],
)
def test_parse_memory_type_v1(text, expected):
    assert qc.parse_memory_type_v1(text) == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ("user inferred", "user-inferred"),
        ("user_inferred", "user-inferred"),
        ("USER-INFERRED", "user-inferred"),
        ("  ASSISTANT  ", "assistant"),
        ("USER", "user"),
        ("External", "external"),
        ("\u2003derived\u2003", "derived"),
        ("user\tinferred", "user-inferred"),  # a tab inside is not replaced: no match, so the fallback
        ("as sistant", "user-inferred"),
        ("", "user-inferred"),
        ("robot", "user-inferred"),
    ],
)
def test_parse_memory_source(text, expected):
    assert qc.parse_memory_source(text) == expected


# ---------------------------------------------------------------- pin checks


PINNED = [
    (v1(pin_status="pinned"), True),
    (v1(pin_status="unpinned"), False),
    (v1(), False),
    (v1(st="p"), False),  # the v1 reading succeeds first and ignores the compact status
    (v1(pin_status="PINNED"), False),  # neither reading succeeds
    (claim(st="p"), True),
    (claim(st={"p": None}), True),
    (claim(st="a"), False),
    (claim(), False),
    (claim(st="P"), False),
    ('["i","x","claim","user","t","1.0","misc","stable",[],null,null,null,null,null,"pinned"]', True),
    ('["i","x","claim","user","t",null,null,null,null,null,null,null,null,null,"pinned"]', False),  # null defaults
    ('["a","fact",0.5,1,1,"s",null,null,[],null,null,null,"p"]', True),
    ("not json", False),
    ("[1,2", False),
    ("true", False),
    ("", False),
    ('{"st":"p"}', False),
    (claim(st="p")[:-1] + ',"x":-1e999}', True),  # unknown members are skipped unread
    (v1(pin_status="pinned")[:-1] + ',"x":1e400}', True),
    ('{"pin_status":"pinned"}', False),
]


@pytest.mark.parametrize("text, pinned", PINNED)
def test_pin_checks(text, pinned):
    assert qc.is_pinned_claim_json(text) is pinned
    assert qc.is_pinned_claim(text) is pinned


# ---------------------------------------------------------------- pin-aware resolution


def resolve(existing, winner, gap=0.5, sim=0.8, tol=0.01, new_id="c2", existing_id="c1"):
    return qc.respect_pin_in_resolution(existing, new_id, existing_id, winner, gap, sim, tol)


RESOLVE = [
    # pinned existing claim wins whatever the scores say
    (dict(existing=claim(st="p"), winner="c2", gap=0.0), '{"type":"skip_new","reason":"existing_pinned","existing_id":"c1","new_id":"c2"}'),
    (dict(existing=v1(pin_status="pinned"), winner="c1"), '{"type":"skip_new","reason":"existing_pinned","existing_id":"c1","new_id":"c2"}'),
    # the winner is compared with the existing id byte for byte
    (dict(existing=claim(), winner="c1"), '{"type":"skip_new","reason":"existing_wins","existing_id":"c1","new_id":"c2"}'),
    (dict(existing="garbage", winner="a", existing_id="a"), '{"type":"skip_new","reason":"existing_wins","existing_id":"a","new_id":"c2"}'),
    (dict(existing="", winner="x", existing_id="x", new_id="x"), '{"type":"skip_new","reason":"existing_wins","existing_id":"x","new_id":"x"}'),
    (dict(existing="", winner="A", existing_id="a"), '{"type":"supersede_existing","existing_id":"a","new_id":"c2","similarity":0.8,"score_gap":0.5}'),
    (dict(existing="", winner="a ", existing_id="a"), '{"type":"supersede_existing","existing_id":"a","new_id":"c2","similarity":0.8,"score_gap":0.5}'),
    (dict(existing="", winner=""), '{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":0.8,"score_gap":0.5}'),
    # the tie zone: strictly below the tolerance, absolute value
    (dict(existing="", winner="c2", gap=-0.005), '{"type":"tie_leave_both","existing_id":"c1","new_id":"c2","similarity":0.8,"score_gap":-0.005}'),
    (dict(existing="", winner="c2", gap=0.004, sim=0.7), '{"type":"tie_leave_both","existing_id":"c1","new_id":"c2","similarity":0.7,"score_gap":0.004}'),
    (dict(existing="", winner="c2", gap=0.01), '{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":0.8,"score_gap":0.01}'),
    (dict(existing="", winner="c2", gap=0.0, tol=0.0), '{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":0.8,"score_gap":0.0}'),
    (dict(existing="", winner="c2", gap=0.0, tol=-1.0), '{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":0.8,"score_gap":0.0}'),
    (dict(existing="", winner="c2", gap=math.nan), '{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":0.8,"score_gap":null}'),
    (dict(existing="", winner="c2", gap=0.0, tol=math.nan), '{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":0.8,"score_gap":0.0}'),
    (dict(existing="", winner="c2", gap=0.0, sim=math.inf), '{"type":"tie_leave_both","existing_id":"c1","new_id":"c2","similarity":null,"score_gap":0.0}'),
    (dict(existing="", winner="c2", gap=1, sim=1), '{"type":"supersede_existing","existing_id":"c1","new_id":"c2","similarity":1.0,"score_gap":1.0}'),
    # ids are written with the standard escaping
    (dict(existing="", winner="c2", existing_id='q"\\\n\u00e9'), '{"type":"supersede_existing","existing_id":"q\\"\\\\\\n\u00e9","new_id":"c2","similarity":0.8,"score_gap":0.5}'),
]


@pytest.mark.parametrize("kwargs, expected", RESOLVE)
def test_respect_pin_in_resolution(kwargs, expected):
    assert resolve(**kwargs) == expected


def test_respect_pin_in_resolution_by_keyword_and_argument_errors():
    out = qc.respect_pin_in_resolution(
        existing_claim_json="", new_claim_id="n", existing_claim_id="e", resolution_winner="n",
        score_gap=0.5, similarity=0.9, tie_tolerance=0.01,
    )
    assert out == '{"type":"supersede_existing","existing_id":"e","new_id":"n","similarity":0.9,"score_gap":0.5}'
    with pytest.raises(TypeError, match=r"^argument 'score_gap': must be real number, not str$"):
        qc.respect_pin_in_resolution("", "n", "e", "n", "0.5", 0.9, 0.01)
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'tie_tolerance'"):
        qc.respect_pin_in_resolution("", "n", "e", "n", 0.5, 0.9)
