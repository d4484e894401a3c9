"""Unicode operations on a text of more than 2^31 bytes, which ICU cannot take in one call: the text goes to it in
pieces and the result must be the exact one, never a text cut short. A run needs about 10 GB of memory, so these
tests are marked slow and left out of the default run: `pytest -m slow tests/test_unicode_long.py`."""
import hashlib
import hmac
import unicodedata

import pytest

import quillmarrow_core as qc

pytestmark = pytest.mark.slow

KEY = bytes(range(32))
# "É" is two bytes in UTF-8: 2^31 + 16 bytes in all, past the 2^31 - 1 that one ICU call takes.
COUNT = 2**31 + 14
# The references work through the text in slices: str.lower() needs 12 bytes of scratch per character of its input.
# Nothing in this text carries context across a slice (no capital sigma, no combining mark), so slicing is exact.
SLICE = 2**24


@pytest.fixture(scope="module")
def text():
    return "É" + "A" * COUNT


def slices(s):
    return (s[i : i + SLICE] for i in range(0, len(s), SLICE))


def test_normalize_entity_name_is_exact(text):
    got = qc.normalize_entity_name(text)
    # No white space in the text, so the name's word joining leaves it whole; NFC of lower-cased slices.
    want = (unicodedata.normalize("NFC", piece.lower()) for piece in slices(text))
    exact = len(got) == COUNT + 1 and all(a == b for a, b in zip(slices(got), want, strict=True))
    del got  # a failure report keeps the frame's locals
    assert exact


def test_generate_content_fingerprint_is_exact(text):
    got = qc.generate_content_fingerprint(text, KEY)
    # NFC, lower-casing, then white space collapsed (there is none); the HMAC takes the UTF-8 slice by slice.
    normalised = unicodedata.normalize("NFC", text)
    mac = hmac.new(KEY, digestmod=hashlib.sha256)
    for piece in slices(normalised):
        mac.update(piece.lower().encode())
    assert got == mac.hexdigest()


def test_a_run_with_no_place_to_cut_is_refused():
    # Nothing but combining marks after the first letter: each one may still combine with what stands before it,
    # so no piece of the normalisation may end inside the run, and the run is longer than one piece can be.
    marks = "a" + "\u0301" * (2**30 + 8)  # 2^31 + 17 bytes in UTF-8
    with pytest.raises(ValueError, match="^text too long: "):
        qc.normalize_text(marks)
