"""Blind indices: tokens, stems and the exact SHA-256 pre-images that the indexer matches on."""
import hashlib
import random

import pytest
from english_words import get_english_words_set
from nltk.stem.porter import PorterStemmer

import quillmarrow_core as qc


def word_index(token):
    return hashlib.sha256(token.encode()).hexdigest()


def stem_index(stem):
    return hashlib.sha256(("stem:" + stem).encode()).hexdigest()


def expected(pairs):
    """(token, stem) pairs in text order -> the de-duplicated index list."""
    out = []
    for token, stem in pairs:
        for value in [word_index(token)] + ([stem_index(stem)] if len(stem.encode()) >= 2 else []):
            if value not in out:
                out.append(value)
    return out


CASES = [
    ("", []),
    ("  \t\n ", []),
    ("!?, -- ... ''", []),
    ("a b c 1 2 3", []),
    ("The the THE", [("the", "the")]),
    ("connect connected connecting", [("connect", "connect"), ("connected", "connect"), ("connecting", "connect")]),
    ("is as an", [("is", "is"), ("as", "as"), ("an", "an")]),
    ("ies aed", [("ies", "i"), ("aed", "a")]),
    ("abc1 2024 caf\u00e9", [("abc1", "abc1"), ("2024", "2024"), ("caf\u00e9", "caf\u00e9")]),
    ("don't", [("don", "don")]),
    ("Cafe\u0301", [("cafe", "cafe")]),  # the combining accent is not Alphabetic: it splits
    ("\u0130stanbul", [("stanbul", "stanbul")]),  # i + U+0307: the lone i drops out
    ("snake_case kebab-case", [("snake", "snake"), ("case", "case"), ("kebab", "kebab")]),
    ("a\u200bbc\u200dde", [("bc", "bc"), ("de", "de")]),
    ("\u6771 \u4eac", [("\u6771", "\u6771"), ("\u4eac", "\u4eac")]),  # one CJK character is 3 bytes
    ("\u039f\u0394\u039f\u03a3 \u03a3\u0391", [("\u03bf\u03b4\u03bf\u03c2", "\u03bf\u03b4\u03bf\u03c2"), ("\u03c3\u03b1", "\u03c3\u03b1")]),
    ("x\u00b2 y\u00b3", [("x\u00b2", "x\u00b2"), ("y\u00b3", "y\u00b3")]),  # superscripts are numeric (No)
    ("caresses ponies cats", [("caresses", "caress"), ("ponies", "poni"), ("cats", "cat")]),
    ("Hopping happily, hopefully!", [("hopping", "hop"), ("happily", "happili"), ("hopefully", "hopefulli")]),
]


@pytest.mark.parametrize("text,pairs", CASES)
def test_indices(text, pairs):
    assert qc.generate_blind_indices(text) == expected(pairs)


def test_lone_numerals_and_symbols():
    # U+2167 ROMAN NUMERAL EIGHT (Nl, lower-cased to U+2177) and U+00BD VULGAR FRACTION ONE HALF (No) are
    # numeric and 3 and 2 bytes long, so each stands as a token; the euro sign is a symbol and splits.
    assert qc.generate_blind_indices("\u2167 \u00bd\u20ac") == expected([("\u2177", "\u2177"), ("\u00bd", "\u00bd")])


def test_repeated_tokens_keep_first_occurrence_order():
    indices = qc.generate_blind_indices("running runs run running")
    assert indices == expected([("running", "run"), ("runs", "run"), ("run", "run")])
    assert len(indices) == len(set(indices))


def test_every_index_is_lowercase_hex():
    text = "The quick brown fox jumps over the lazy dog; \u00e9l\u00e8ve \u6771\u4eac 2024!"
    for value in qc.generate_blind_indices(text):
        assert len(value) == 64 and set(value) <= set("0123456789abcdef")


def test_signature_and_type():
    assert qc.generate_blind_indices.__text_signature__ == "(text)"
    assert qc.generate_blind_indices(text="ab") == expected([("ab", "ab")])
    with pytest.raises(TypeError):
        qc.generate_blind_indices(b"bytes")


# An independent implementation of the stemmer as published in 1980, without the later revisions.
PORTER = PorterStemmer(mode=PorterStemmer.ORIGINAL_ALGORITHM)


def porter_words():
    """Words the stemmer works on (ASCII letters, more than 2 of them): an English dictionary, random strings heavy
    in y and vowels (y flips class along a run), and y runs between common prefixes and suffixes. The runs stay
    short: the reference recurses once per y and takes quadratic time."""
    words = {w for w in get_english_words_set(["gcide"], lower=True) if w.isascii() and w.isalpha()}
    rng = random.Random(1980)
    letters = "y" * 8 + "aeiou" * 3 + "bcdfghjklmnpqrstvwxz" + "sdgnlte" * 2
    words |= {"".join(rng.choices(letters, k=rng.randint(3, 20))) for _ in range(30_000)}
    for n in range(1, 160):
        for prefix in ("", "a", "b", "ey"):
            for suffix in ("", "ed", "ing", "eed", "s", "ies", "ational", "ness", "ement", "ll", "e"):
                words.add(prefix + "y" * n + suffix)
    return sorted(w for w in words if len(w) > 2)


def token_indices(token, stem):
    return [word_index(token)] + ([stem_index(stem)] if len(stem) >= 2 else [])


def test_stems_agree_with_independent_porter():
    words = porter_words()
    pairs = [(w, PORTER.stem(w)) for w in words]
    # One call for all words keeps the check fast; the expected list is built with a set, not by list search.
    out, seen = [], set()
    for token, stem in pairs:
        for value in token_indices(token, stem):
            if value not in seen:
                seen.add(value)
                out.append(value)
    if qc.generate_blind_indices(" ".join(words)) != out:
        wrong = [(w, s) for w, s in pairs if qc.generate_blind_indices(w) != token_indices(w, s)]
        pytest.fail(f"{len(wrong)} of {len(words)} words stem otherwise than the reference, e.g. {wrong[:10]}")


def y_run_stem(n, suffix):
    """The stem of n y's followed by suffix ("" or "ed"), for n >= 4. Along the run the class alternates from a
    consonant first y, so an even run ends in a vowel y and an odd one in a consonant y. "ed" comes off (the run has
    a vowel), and an odd run it leaves ends in two equal consonants, of which the double-consonant rule drops one.
    Step 1c then turns the final y into i, and no later rule matches a word ending in "yyi"."""
    if suffix == "ed" and n % 2:
        n -= 1
    return "y" * (n - 1) + "i"


@pytest.mark.parametrize("suffix", ["", "ed"])
def test_y_run_stem_matches_reference_on_short_runs(suffix):
    assert [y_run_stem(n, suffix) for n in range(4, 300)] == [PORTER.stem("y" * n + suffix) for n in range(4, 300)]


@pytest.mark.parametrize("n", [300_000, 300_001])
@pytest.mark.parametrize("suffix", ["", "ed"])
def test_long_runs_of_y(n, suffix):
    word = "y" * n + suffix
    assert qc.generate_blind_indices(word) == token_indices(word, y_run_stem(n, suffix))
