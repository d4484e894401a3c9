"""Envelopes (nonce | tag | ciphertext, base64) checked against PyNaCl, and content fingerprints."""
import base64
import hashlib
import hmac
import os

import pytest
from nacl.bindings import (
    crypto_aead_xchacha20poly1305_ietf_decrypt as nacl_open,
    crypto_aead_xchacha20poly1305_ietf_encrypt as nacl_seal,
)

import quillmarrow_core as qc

KEY = bytes(range(32))
OTHER_KEY = bytes(range(1, 33))
B64_PREFIX = "crypto error: base64 decode failed: "
AUTH_FAILED = "crypto error: XChaCha20-Poly1305 decrypt failed: "


def nacl_envelope(plaintext: bytes, key=KEY, nonce=None) -> str:
    """An envelope made by PyNaCl: its combined output is ciphertext | tag, which we lay out as tag | ciphertext."""
    nonce = nonce or os.urandom(24)
    combined = nacl_seal(plaintext, None, nonce, key)
    return base64.b64encode(nonce + combined[-16:] + combined[:-16]).decode()


def nacl_open_envelope(text: str, key=KEY) -> bytes:
    raw = base64.b64decode(text, validate=True)
    return nacl_open(raw[40:] + raw[24:40], None, raw[:24], key)


TEXTS = ["", "a", "hello world", "caf\u00e9 \u2603 \U0001f600", "x" * 4096, "nul\x00inside", "\u00ff" * 1000]


@pytest.mark.parametrize("text", TEXTS)
def test_ours_opened_by_pynacl_and_theirs_by_ours(text):
    data = text.encode()
    sealed = qc.encrypt(text, KEY)
    assert len(base64.b64decode(sealed, validate=True)) == len(data) + 40
    assert len(sealed) == 4 * -(-(len(data) + 40) // 3)
    assert nacl_open_envelope(sealed) == data
    assert qc.decrypt(sealed, KEY) == text
    assert qc.decrypt(nacl_envelope(data), KEY) == text


# Sealing goes through another library from 1536 plaintext bytes on, and streams its text in pieces of 12288
# ciphertext bytes (the first two bytes longer): every size around the switch, around the first pieces' ends,
# and a few large ones.
SWITCH = 1536
SEAL_SIZES = [*range(SWITCH - 6, SWITCH + 7), 12289, 12290, 12291, 24578, 65536, (1 << 20) + 1, 3 * (1 << 20) + 2]


def text_of_size(n: int) -> str:
    """A text of exactly n UTF-8 bytes, mostly two- and three-byte characters."""
    return "\u00e9\u2603" * (n // 5) + "x" * (n % 5)


@pytest.mark.parametrize("size", SEAL_SIZES)
def test_every_size_around_the_switch_opens_both_ways(size):
    text = text_of_size(size)
    data = text.encode()
    assert len(data) == size
    first, second = qc.encrypt(text, KEY), qc.encrypt(text, KEY)
    for sealed in (first, second):
        assert len(sealed) == 4 * -(-(size + 40) // 3)
        assert nacl_open_envelope(sealed) == data
        assert qc.decrypt(sealed, KEY) == text
    assert base64.b64decode(first)[:24] != base64.b64decode(second)[:24]
    assert qc.decrypt(nacl_envelope(data), KEY) == text


# Opening goes through the other library from 1536 plaintext bytes on and decodes and opens the text a piece at a
# time from 2048 on, in pieces of 11,264 and then 12,288 ciphertext bytes; the last base64 group rides with the last
# piece when there is room for it and comes alone otherwise (11,265 to 11,267 and 23,553 to 23,555 bytes). The
# texts: ASCII, which becomes the result as it is written, mostly two- and three-byte characters, and ASCII with
# one two-byte character at its very end.
OPEN_SIZES = [1535, 1536, 2047, 2048, 2049, *range(11262, 11269), *range(23551, 23557), 100_000]
OPEN_TEXTS = {
    "ascii": lambda n: "x" * n,
    "wide": text_of_size,
    "last wide": lambda n: "x" * (n - 2) + "\u00e9",
}


@pytest.mark.parametrize("kind", OPEN_TEXTS)
@pytest.mark.parametrize("size", OPEN_SIZES)
def test_pynacl_envelopes_open_on_both_sides_of_every_switch(size, kind):
    text = OPEN_TEXTS[kind](size)
    assert len(text.encode()) == size
    assert qc.decrypt(nacl_envelope(text.encode()), KEY) == text


# An opened text that is not ASCII is decoded into a str of its final width at once: every code point of each
# width, and the widest character at every position around the decoder's eight-byte ASCII steps. str equality
# also compares the width, so a result one size too wide fails it.
WIDTHS = {
    "latin-1": "".join(map(chr, range(0x80, 0x100))),
    "first plane": "".join(chr(c) for c in range(0x100, 0x10000) if not 0xD800 <= c <= 0xDFFF),
    "beyond": "".join(map(chr, range(0x10000, 0x110000))),
}


@pytest.mark.parametrize("width", WIDTHS)
def test_every_code_point_opens_to_the_same_str(width):
    chars = WIDTHS[width]
    for text in (chars, "a" + chars, "".join(c + "x" * (i % 10) for i, c in enumerate(chars[:4096]))):
        assert qc.decrypt(nacl_envelope(text.encode()), KEY) == text
    for before in range(18):
        for after in range(10):
            text = "x" * before + chars[-1] + "y" * after
            assert qc.decrypt(nacl_envelope(text.encode()), KEY) == text


def test_empty_envelope_shape():
    sealed = qc.encrypt("", KEY)
    assert len(sealed) == 56 and sealed.endswith("==")
    assert qc.decrypt(sealed, KEY) == ""


@pytest.mark.parametrize("text", ["same", "s" * SWITCH])
def test_fresh_nonce_every_time(text):
    envelopes = {qc.encrypt(text, KEY) for _ in range(200)}
    assert len(envelopes) == 200
    assert len({base64.b64decode(e)[:24] for e in envelopes}) == 200
    assert all(qc.decrypt(e, KEY) == text for e in envelopes)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_forked_child_never_repeats_parent_nonces():
    # A child process that inherits a generator's state must still draw its own nonces.
    qc.encrypt("warm up", KEY)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            nonces = b"".join(base64.b64decode(qc.encrypt("x", KEY))[:24] for _ in range(20))
            os.write(write_end, nonces)
        finally:
            os._exit(0)
    os.close(write_end)
    parent = {base64.b64decode(qc.encrypt("x", KEY))[:24] for _ in range(20)}
    data = b""
    while chunk := os.read(read_end, 4096):
        data += chunk
    os.close(read_end)
    os.waitpid(pid, 0)
    child = {data[i : i + 24] for i in range(0, len(data), 24)}
    assert len(child) == 20 and not parent & child


def tamper(text: str, index: int, bit: int = 1) -> str:
    raw = bytearray(base64.b64decode(text))
    raw[index] ^= bit
    return base64.b64encode(bytes(raw)).decode()


@pytest.mark.parametrize("index", [0, 23, 24, 39, 40, 52])
def test_any_flipped_bit_fails_authentication(index):
    sealed = qc.encrypt("a thirteen-byte-plus text", KEY)
    with pytest.raises(ValueError) as e:
        qc.decrypt(tamper(sealed, index), KEY)
    assert str(e.value).startswith(AUTH_FAILED)


def test_wrong_key_truncation_extension_and_combined_layout_fail():
    sealed = qc.encrypt("secret text", KEY)
    raw = base64.b64decode(sealed)
    combined_layout = base64.b64encode(raw[:24] + raw[40:] + raw[24:40]).decode()
    messages = set()
    for text, key in [
        (sealed, OTHER_KEY),
        (base64.b64encode(raw[:-1]).decode(), KEY),
        (base64.b64encode(raw + b"\x00").decode(), KEY),
        (combined_layout, KEY),
    ]:
        with pytest.raises(ValueError) as e:
            qc.decrypt(text, key)
        assert str(e.value).startswith(AUTH_FAILED)
        messages.add(str(e.value))
    # One fixed phrase, never any detail of the input.
    assert len(messages) == 1


@pytest.mark.parametrize("n,message", [(39, "crypto error: Encrypted data too short"), (0, "crypto error: Encrypted data too short")])
def test_short_envelopes(n, message):
    with pytest.raises(ValueError) as e:
        qc.decrypt(base64.b64encode(bytes(n)).decode(), KEY)
    assert str(e.value) == message


def test_forty_bytes_are_opened():
    with pytest.raises(ValueError) as e:
        qc.decrypt(base64.b64encode(bytes(40)).decode(), KEY)
    assert str(e.value).startswith(AUTH_FAILED)


VALID = qc.encrypt("", KEY)  # 56 characters ending in "=="

BASE64_ERRORS = [
    (VALID + "\n", "Invalid symbol 10, offset 56."),
    ("AAAA\n", "Invalid symbol 10, offset 4."),
    ("AAAA AAA", "Invalid symbol 32, offset 4."),
    ("AAA-", "Invalid symbol 45, offset 3."),
    ("AAA_", "Invalid symbol 95, offset 3."),
    ("AAA\u00e9", "Invalid symbol 169, offset 4."),
    ("=AAA", "Invalid symbol 61, offset 0."),
    ("A=AA", "Invalid symbol 61, offset 1."),
    ("AA=A", "Invalid symbol 61, offset 2."),
    ("AAAA=AAA", "Invalid symbol 61, offset 4."),
    ("AAAA====", "Invalid symbol 61, offset 4."),
    ("A", "Invalid input length: 1"),
    ("AAAAA", "Invalid input length: 5"),
    (VALID[:-2], "Invalid padding"),
    ("AAA", "Invalid padding"),
    ("AA=", "Invalid padding"),
    ("AB==", "Invalid last symbol 66, offset 1."),
    ("AAAAAB==", "Invalid last symbol 66, offset 5."),
]


@pytest.mark.parametrize("text,message", BASE64_ERRORS)
def test_base64_error_texts(text, message):
    with pytest.raises(ValueError) as e:
        qc.decrypt(text, KEY)
    assert str(e.value) == B64_PREFIX + message


def test_hex_form_is_refused():
    raw = base64.b64decode(qc.encrypt("a", KEY))  # 41 bytes: 82 hex digits, not a multiple of four
    with pytest.raises(ValueError, match="^crypto error: base64 decode failed: Invalid padding$"):
        qc.decrypt(raw.hex(), KEY)
    raw = base64.b64decode(qc.encrypt("ab", KEY))  # 84 hex digits decode, to other bytes
    with pytest.raises(ValueError) as e:
        qc.decrypt(raw.hex(), KEY)
    assert str(e.value).startswith(AUTH_FAILED)


UTF8_ERRORS = [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ok\x80", "invalid utf-8 sequence of 1 bytes from index 2"),
    (b"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"a\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"),
    (b"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"),
    (b"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ab\xc3", "incomplete utf-8 byte sequence from index 2"),
    (b"a\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"),
]


@pytest.mark.parametrize("plaintext,message", UTF8_ERRORS)
def test_utf8_error_texts(plaintext, message):
    with pytest.raises(ValueError) as e:
        qc.decrypt(nacl_envelope(plaintext), KEY)
    assert str(e.value) == "crypto error: UTF-8 decode failed: " + message


def test_error_precedence():
    bad_utf8 = nacl_envelope(b"\xff")
    # base64 before length, length before authentication, authentication before UTF-8.
    assert "base64" in str(pytest.raises(ValueError, qc.decrypt, "AAA\n", KEY).value)
    assert "too short" in str(pytest.raises(ValueError, qc.decrypt, "AAAA", KEY).value)
    assert str(pytest.raises(ValueError, qc.decrypt, bad_utf8, OTHER_KEY).value).startswith(AUTH_FAILED)


# Each fault alone and under the faults that are reported before it (base64, then authentication, then UTF-8),
# opened whole by each library and in pieces. The base64 fault sits near the end, so that in pieces most of the
# text has been opened when it is found.
AEAD_ERROR = AUTH_FAILED + "aead error"
PRECEDENCE = [
    ({"utf8"}, "utf8"),
    ({"key"}, "auth"),
    ({"tag"}, "auth"),
    ({"key", "utf8"}, "auth"),
    ({"tag", "utf8"}, "auth"),
    ({"base64"}, "base64"),
    ({"base64", "utf8"}, "base64"),
    ({"base64", "tag", "utf8"}, "base64"),
    ({"base64", "key"}, "base64"),
]


@pytest.mark.parametrize("size", [100, 1600, 40_000])
@pytest.mark.parametrize("faults,reported", PRECEDENCE)
def test_error_precedence_whole_and_in_pieces(size, faults, reported):
    data = b"x" * (size - 1) + (b"\xff" if "utf8" in faults else b"x")
    text = nacl_envelope(data, OTHER_KEY if "key" in faults else KEY)
    if "tag" in faults:
        text = tamper(text, 30)
    at = len(text) - 8
    if "base64" in faults:
        text = text[:at] + "!" + text[at + 1 :]
    expected = {
        "base64": f"{B64_PREFIX}Invalid symbol 33, offset {at}.",
        "auth": AEAD_ERROR,
        "utf8": f"crypto error: UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index {size - 1}",
    }[reported]
    with pytest.raises(ValueError) as e:
        qc.decrypt(text, KEY)
    assert str(e.value) == expected


@pytest.mark.parametrize("fn", [qc.encrypt, qc.decrypt])
@pytest.mark.parametrize("n", [0, 31, 33])
def test_key_length_checked_before_the_text(fn, n):
    with pytest.raises(ValueError, match=f"^expected 32 bytes, got {n}$"):
        fn("not base64 at all \n", bytes(n))


@pytest.mark.parametrize(
    "call",
    [
        lambda: qc.encrypt(b"bytes", KEY),
        lambda: qc.encrypt("text", "k" * 32),
        lambda: qc.decrypt(None, KEY),
        lambda: qc.generate_content_fingerprint(b"x", KEY),
        lambda: qc.normalize_text(1),
    ],
)
def test_wrong_types(call):
    with pytest.raises(TypeError):
        call()


# ---- normalisation and fingerprints ----

NORMALISED = [
    ("", ""),
    (" \t\n\u3000 ", ""),
    ("  Hello,\u00a0\u2003World \n", "hello, world"),
    ("Cafe\u0301", "caf\u00e9"),
    ("Caf\u00e9", "caf\u00e9"),
    ("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"),  # final sigma at the end of a word
    ("\u03a3\u0391", "\u03c3\u03b1"),
    ("\u0130", "i\u0307"),  # not recomposed
    ("\ufb01 \uff21\uff22\uff23", "\ufb01 \uff41\uff42\uff43"),  # no compatibility mapping
    ("a\u200bb", "a\u200bb"),  # U+200B is not white space
    ("a\x1cb\u180ec\ufeffd", "a\x1cb\u180ec\ufeffd"),
    ("a\t\n\r b\u0085\u2028\u2029c", "a b c"),
    ("A\u212b", "a\u00e5"),  # the Angstrom sign is canonically A with ring
]


@pytest.mark.parametrize("text,expected", NORMALISED)
def test_normalize_text(text, expected):
    assert qc.normalize_text(text) == expected


def ref_fingerprint(normalised: str, key: bytes) -> str:
    return hmac.new(key, normalised.encode(), hashlib.sha256).hexdigest()


@pytest.mark.parametrize("text,expected", NORMALISED)
def test_fingerprint_is_hmac_of_normalised_text(text, expected):
    assert qc.generate_content_fingerprint(text, KEY) == ref_fingerprint(expected, KEY)


def test_fingerprint_ignores_case_and_whitespace_but_not_the_key():
    a = qc.generate_content_fingerprint("The  quick\tbrown FOX", KEY)
    assert a == qc.generate_content_fingerprint(" the quick brown fox\n", KEY)
    assert a != qc.generate_content_fingerprint("the quick brown fox", OTHER_KEY)
    assert a != qc.generate_content_fingerprint("the quick\u200bbrown fox", KEY)
    assert len(a) == 64 and set(a) <= set("0123456789abcdef")


@pytest.mark.parametrize("n", [0, 31, 33])
def test_fingerprint_key_length(n):
    with pytest.raises(ValueError, match=f"^expected 32 bytes, got {n}$"):
        qc.generate_content_fingerprint("x", bytes(n))
