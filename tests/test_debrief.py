"""The debrief reply reader: fences, item rules (text length, type, importance), the five-item cap, and replies
that yield nothing. It never raises on content."""
import inspect
import json

import pytest

import quillmarrow_core as qc

TEXT25 = "The user ships on Fridays"  # 25 bytes


def item(text=TEXT25, type="context", importance=7):
    return {"text": text, "type": type, "importance": importance}


def reply(*elements):
    return json.dumps(list(elements))


def test_signature():
    assert str(inspect.signature(qc.parse_debrief_response)) == "(response)"
    assert qc.__all__[17] == "parse_debrief_response"
    assert qc.parse_debrief_response(response="[]") == []


@pytest.mark.parametrize("bad", [None, b"[]", 5, ["[]"]])
def test_non_str_argument(bad):
    with pytest.raises(TypeError, match="response"):
        qc.parse_debrief_response(bad)


def test_fenced_reply_with_language_tag():
    raw = '```json\n[{"text": "%s", "type": "summary", "importance": 9}]\n```' % TEXT25
    out = qc.parse_debrief_response(raw)
    assert out == [item(type="summary", importance=9)]
    assert list(out[0]) == ["text", "type", "importance"]


@pytest.mark.parametrize("raw", [
    "```[]```",                                 # fence without a line feed stays: not JSON
    '[{"text": "%s"}]\n```' % TEXT25,          # a closing fence alone is not stripped
    '{"text": "%s"}' % TEXT25,                  # an object, not an array
    'Sure! [{"text": "%s"}]' % TEXT25,          # no salvage of the array inside prose
    "", "   ", "null", "[]", '"[]"', "[1, 2]", "[", "```json\n[]\n```",
])
def test_replies_that_yield_nothing(raw):
    assert qc.parse_debrief_response(raw) == []


@pytest.mark.parametrize("raw", [
    '\u3000\n```\r\n[{"text": "%s"}]\r\n```\u00a0' % TEXT25,   # Unicode white space and CRLF around the fence
    '  [{"text": "%s"}]  ' % TEXT25,
    '```\n[{"text": "%s"}]' % TEXT25,                          # no closing fence
])
def test_cleanup_variants(raw):
    assert qc.parse_debrief_response(raw) == [item()]


@pytest.mark.parametrize("text, kept", [
    ("abcd", None),
    ("  abcde  ", "abcde"),
    ("\u3000\u00a0abcd\u2003", None),          # Unicode White_Space trimmed before measuring
    ("é\u00e9é", "ééé"),                        # 6 bytes, 3 characters
    ("\u1680 abc\u200b", "abc\u200b"),          # U+200B is not white space: 6 bytes kept
    ("x" * 512, "x" * 512),
    ("x" * 513, "x" * 512),
    ("x" * 511 + "é" + "y" * 88, "x" * 511),     # byte 512 inside a 2-byte character: cut before it
    ("x" * 510 + "\U0001F600" * 20, "x" * 510),
    ("x" * 511 + " " + "y" * 10, "x" * 511 + " "),  # the cut text is not trimmed again
])
def test_text_rules(text, kept):
    out = qc.parse_debrief_response(reply(item(text)))
    assert out == ([] if kept is None else [item(kept)])


@pytest.mark.parametrize("element", [
    '{"type": "summary"}', '{"text": 5}', '{"text": null}', '{"text": ["long enough"]}', '"a plain string"', "42",
    "null", '{"Text": "%s"}' % TEXT25, '{"text": "%s", "text": 5}' % TEXT25,
])
def test_elements_skipped(element):
    assert qc.parse_debrief_response("[" + element + "]") == []


def test_repeated_member_keeps_last_value():
    raw = '[{"text": 5, "text": "%s", "type": "summary", "type": "x", "importance": 2, "importance": 8}]' % TEXT25
    assert qc.parse_debrief_response(raw) == [item(importance=8)]


@pytest.mark.parametrize("member, expected", [
    ('"summary"', "summary"), ('"Summary"', "context"), ('"context"', "context"), ('"SUMMARY"', "context"),
    ('" summary"', "context"), ("null", "context"), ("1", "context"), (None, "context"),
])
def test_type(member, expected):
    fields = [f'"text": "{TEXT25}"'] + ([f'"type": {member}'] if member else [])
    assert qc.parse_debrief_response("[{" + ", ".join(fields) + "}]") == [item(type=expected)]


@pytest.mark.parametrize("member, expected", [
    ("0", None), ("5", None), ("6", 6), ("7", 7), ("10", 10), ("11", 10), ("42", 10), ("18446744073709551615", 10),
    ("8.0", 7), ("6e0", 7), ("-3", 7), ("-0", 7), ('"9"', 7), ("true", 7), ("null", 7), ("[9]", 7), (None, 7),
    ("18446744073709551616", 7), ("-9223372036854775809", 7),
])
def test_importance(member, expected):
    fields = [f'"text": "{TEXT25}"'] + ([f'"importance": {member}'] if member else [])
    out = qc.parse_debrief_response("[{" + ", ".join(fields) + "}]")
    assert out == ([] if expected is None else [item(importance=expected)])


def test_at_most_five_items_counting_only_accepted_ones():
    elements = [item(f"item number {k}", importance=6 + k % 5) for k in range(7)]
    out = qc.parse_debrief_response(reply(*elements))
    assert out == elements[:5]
    mixed = [item("tiny"), item(importance=3), 5] + elements
    assert qc.parse_debrief_response(reply(*mixed)) == elements[:5]
