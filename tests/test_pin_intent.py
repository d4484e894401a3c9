"""Pin-intent classification: the phrase table, the order in which lists and phrases are tried, lower-casing."""
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmarrow_core as qc

# The table written out once more, independently of the module, for the cross-check below.
LISTS = [
    ("tier_swap_to_hard", ["make that a hard pin", "make this a hard pin", "promote that pin",
                           "upgrade that pin to hard"]),
    ("tier_swap_to_soft", ["downgrade that pin to soft", "make that a soft pin", "make this a soft pin"]),
    ("hard", ["always remember i", "never forget i", "this is a permanent rule", "permanent rule", "rule of thumb:",
              "rule of thumb,"]),
    ("unpin", ["unpin that", "unpin this", "no longer pin", "remove pin from", "remove the pin from",
               "i changed my mind about"]),
    ("soft", ["remember this", "pin this", "remember that i", "save that for later", "don't forget i",
              "dont forget i", "pin that"]),
]
PHRASES = [p for _, ps in LISTS for p in ps]


def py_classify(text):
    low = text.lower()  # full Unicode lower-casing, Final_Sigma included
    if not low.strip():
        return None
    for kind, phrases in LISTS:
        for p in phrases:
            if p in low:
                return {"kind": kind, "matched_phrase": p}
    return None


def classify(text):
    out = qc.classify_pin_intent(text)
    return None if out is None else json.loads(out)


@pytest.mark.parametrize(
    "text, kind, phrase",
    [
        ("Please remember this for later", "soft", "remember this"),
        ("PIN THAT", "soft", "pin that"),
        ("Unpin this please", "unpin", "unpin this"),  # holds "pin this" too: unpin is tried first
        ("Make that a hard pin", "tier_swap_to_hard", "make that a hard pin"),
        ("Downgrade that pin to soft", "tier_swap_to_soft", "downgrade that pin to soft"),
        ("Rule of thumb: always remember I want tests", "hard", "always remember i"),  # list order, not text order
        ("This is a permanent rule", "hard", "this is a permanent rule"),
        ("Remember this, and unpin that", "unpin", "unpin that"),
        ("I changed my mind about the pin", "unpin", "i changed my mind about"),
        ("spin that wheel", "soft", "pin that"),  # no word boundaries
        ("Remember that it rains", "soft", "remember that i"),
        ("Don't forget I like tea", "soft", "don't forget i"),
        ("dont forget i", "soft", "dont forget i"),
        ("rule of thumb, tabs", "hard", "rule of thumb,"),
        ("promote that pin and never forget it", "tier_swap_to_hard", "promote that pin"),
        ("make this a soft pin; permanent rule", "tier_swap_to_soft", "make this a soft pin"),
        ("  remember this  ", "soft", "remember this"),
        ("NEVER FORGET \u0130", "hard", "never forget i"),  # U+0130 lower-cases to "i" + U+0307
    ],
)
def test_phrase_table(text, kind, phrase):
    expected = {"kind": kind, "matched_phrase": phrase}
    assert classify(text) == expected
    assert qc.classify_pin_intent(text=text) == json.dumps(expected, separators=(",", ":"))


def test_exact_json_text_and_unescaped_apostrophe():
    assert qc.classify_pin_intent("Please remember this") == '{"kind":"soft","matched_phrase":"remember this"}'
    assert qc.classify_pin_intent("DON'T FORGET I") == '{"kind":"soft","matched_phrase":"don\'t forget i"}'


@pytest.mark.parametrize(
    "text",
    ["", "   ", "\n\n\n", "\u3000\u2003\t", "hello", "Don\u2019t forget I like tea", "re member this",
     "pin\u00a0this", "remember th", "rememb"],
)
def test_no_intent(text):
    assert qc.classify_pin_intent(text) is None


@pytest.mark.parametrize("bad", [None, b"remember this", 3, ["remember this"]])
def test_non_str_argument(bad):
    with pytest.raises(TypeError) as info:
        qc.classify_pin_intent(bad)
    assert str(info.value).startswith("argument 'text': ")


FRAGMENT = st.sampled_from(PHRASES + [p.upper() for p in PHRASES] + [p.title() for p in PHRASES]
                           + [" ", "and ", "it ", "\u2019", "\u03a3", "\u0130", "x"])


@settings(max_examples=400, deadline=None)
@given(st.lists(FRAGMENT | st.text(max_size=4), max_size=6).map("".join))
def test_matches_a_python_rendering(text):
    assert classify(text) == py_classify(text)
