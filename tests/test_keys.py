"""Keys from a recovery phrase: seeds, HKDF keys, the LSH seed, the auth-key hash, and phrase validation."""
import hashlib
import hmac
import random

import pytest
from mnemonic import Mnemonic

import quillmarrow_core as qc

BIP39 = Mnemonic("english")
WORDS = BIP39.wordlist

# Published BIP-39 phrases (the reference implementation's vectors; their seeds there use the passphrase
# "TREZOR", so only the phrases are taken from them).
PUBLISHED = [
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
    "legal winner thank year wave sausage worth useful legal winner thank yellow",
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
    "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon agent",
    "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo when",
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art",
    "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote",
    "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
    "gravity machine north sort system female filter attitude volume fold club stay feature office ecology "
    "stable narrow fog",
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel "
    "tennis maple dilemma loan word shrug inflict delay length",
    "scheme spot photo card baby mountain device kick cradle pact join borrow",
    "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen "
    "patrol group space point ten exist slush involve unfold",
]

# The seed of the first phrase with the empty passphrase, as published alongside BIP-39 tooling.
ABANDON_ABOUT_SEED = bytes.fromhex(
    "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc1"
    "9a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4"
)

STRICT_PREFIX = "invalid mnemonic: invalid BIP-39 mnemonic: "


# ---- an independent HKDF, written from RFC 5869 over the standard library's hmac ----

def hkdf_extract(salt, ikm):
    return hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()


def hkdf_expand(prk, info, length):
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def seed_of(text):
    return hashlib.pbkdf2_hmac("sha512", text.encode(), b"mnemonic", 2048)


def ref_keys(seed):
    prk = hkdf_extract(seed[:32], seed)
    return {
        "salt": seed[:32],
        "auth_key": hkdf_expand(prk, b"quillmarrow-auth-key-v1", 32),
        "encryption_key": hkdf_expand(prk, b"quillmarrow-encryption-key-v1", 32),
        "dedup_key": hkdf_expand(prk, b"brightwell-dedup-v1", 32),
    }


def ref_lsh_seed(seed, salt):
    return hkdf_expand(hkdf_extract(salt, seed), b"brightwell-lsh-seed-v1", 32)


def phrase(n_words, rng):
    return BIP39.to_mnemonic(rng.randbytes(n_words * 4 // 3))


@pytest.mark.parametrize(
    "case,okm",
    [
        # RFC 5869 A.1 and A.3: the reference HKDF above must reproduce them before it can judge anything.
        (
            (bytes.fromhex("000102030405060708090a0b0c"), bytes([0x0B] * 22), bytes.fromhex("f0f1f2f3f4f5f6f7f8f9"), 42),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865",
        ),
        (
            (b"", bytes([0x0B] * 22), b"", 42),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8",
        ),
    ],
)
def test_reference_hkdf_matches_rfc5869(case, okm):
    salt, ikm, info, length = case
    assert hkdf_expand(hkdf_extract(salt, ikm), info, length).hex() == okm


def test_published_seed_with_empty_passphrase():
    keys = qc.derive_keys_from_mnemonic(PUBLISHED[0])
    assert seed_of(PUBLISHED[0]) == ABANDON_ABOUT_SEED
    assert keys["salt"] == ABANDON_ABOUT_SEED[:32]


@pytest.mark.parametrize("text", PUBLISHED)
def test_published_phrases_derive_reference_keys(text):
    assert BIP39.check(text)
    keys = qc.derive_keys_from_mnemonic(text)
    assert list(keys) == ["salt", "auth_key", "encryption_key", "dedup_key"]
    assert keys == ref_keys(seed_of(text))
    if len(text.split()) in (12, 24):
        assert qc.derive_keys_from_mnemonic_lenient(text) == keys


def test_lsh_seed_and_auth_key_hash_against_references():
    text = PUBLISHED[8]
    keys = qc.derive_keys_from_mnemonic(text)
    lsh = qc.derive_lsh_seed(text, keys["salt"])
    assert lsh == ref_lsh_seed(seed_of(text), keys["salt"])
    other = qc.derive_lsh_seed(text, bytes(32))
    assert other == ref_lsh_seed(seed_of(text), bytes(32)) and other != lsh
    digest = qc.compute_auth_key_hash(keys["auth_key"])
    assert digest == hashlib.sha256(keys["auth_key"]).hexdigest()
    assert qc.compute_auth_key_hash(bytes(range(32))) == hashlib.sha256(bytes(range(32))).hexdigest()


def test_strict_validation_agrees_with_mnemonic_package():
    """Random phrases of list words: every count, valid and bad checksums; acceptance must match exactly."""
    rng = random.Random(5)
    for _ in range(300):
        n = rng.choice([12, 15, 18, 21, 24])
        text = phrase(n, rng) if rng.random() < 0.5 else " ".join(rng.choice(WORDS) for _ in range(n))
        expected = BIP39.check(text)
        try:
            keys = qc.derive_keys_from_mnemonic(text)
        except ValueError as e:
            assert not expected, text
            assert str(e) == STRICT_PREFIX + "the mnemonic has an invalid checksum"
        else:
            assert expected, text
            assert keys == ref_keys(seed_of(text))


STRICT_FAILURES = [
    ("", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"),
    (" \t\u3000\n ", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"),
    ("abandon " * 11 + "about about", "mnemonic has an invalid word count: 13. Word count must be 12, 15, 18, 21, or 24"),
    # Thirteen words with strangers among them still fail on the count first.
    ("xyzzy " * 13, "mnemonic has an invalid word count: 13. Word count must be 12, 15, 18, 21, or 24"),
    ("abandon " * 11 + "About", "mnemonic contains an unknown word (word 11)"),
    ("Abandon " + "abandon " * 10 + "about", "mnemonic contains an unknown word (word 0)"),
    ("abandon abandon abandonn " + "abandon " * 8 + "about", "mnemonic contains an unknown word (word 2)"),
    ("abandon " * 12, "the mnemonic has an invalid checksum"),
]


@pytest.mark.parametrize("text,failure", STRICT_FAILURES)
def test_strict_failure_texts(text, failure):
    with pytest.raises(ValueError) as e:
        qc.derive_keys_from_mnemonic(text)
    assert str(e.value) == STRICT_PREFIX + failure
    with pytest.raises(ValueError) as e:
        qc.derive_lsh_seed(text, bytes(32))
    assert str(e.value) == STRICT_PREFIX + failure


LENIENT_FAILURES = [
    ("", "expected 12 or 24 words, got 0"),
    ("   ", "expected 12 or 24 words, got 0"),
    ("xyzzy " * 13, "expected 12 or 24 words, got 13"),
    (PUBLISHED[4], "expected 12 or 24 words, got 18"),  # a valid 18-word phrase
    ("abandon " * 15, "expected 12 or 24 words, got 15"),
    # The failing word is given by position: the message must not carry a piece of the phrase.
    ("Abandon " + "abandon " * 10 + "about", "word 0 not in BIP-39 English wordlist"),
    ("abandon " * 11 + "secretword", "word 11 not in BIP-39 English wordlist"),
]


@pytest.mark.parametrize("text,message", LENIENT_FAILURES)
def test_lenient_failure_texts(text, message):
    with pytest.raises(ValueError) as e:
        qc.derive_keys_from_mnemonic_lenient(text)
    assert str(e.value) == "invalid mnemonic: " + message
    assert "secretword" not in str(e.value) and "Abandon" not in str(e.value)


def test_lenient_skips_the_checksum():
    text = "abandon " * 12
    assert qc.derive_keys_from_mnemonic_lenient(text) == ref_keys(seed_of(text.strip()))


@pytest.mark.parametrize("n", [15, 18, 21])
def test_middle_counts_strict_only(n):
    text = phrase(n, random.Random(n))
    assert qc.derive_keys_from_mnemonic(text) == ref_keys(seed_of(text))
    with pytest.raises(ValueError, match=f"^invalid mnemonic: expected 12 or 24 words, got {n}$"):
        qc.derive_keys_from_mnemonic_lenient(text)


@pytest.mark.parametrize("pad", [" ", "\t", "\n", "\u00a0", "\u3000", " \r\n\u2028\u205f"])
def test_surrounding_whitespace_is_trimmed(pad):
    text = PUBLISHED[1]
    expected = ref_keys(seed_of(text))
    assert qc.derive_keys_from_mnemonic(pad + text + pad) == expected
    assert qc.derive_keys_from_mnemonic_lenient(pad + text + pad) == expected


@pytest.mark.parametrize("sep", ["  ", "\t", "\n", " \u00a0 "])
def test_inner_whitespace_is_kept_in_the_seed(sep):
    words = PUBLISHED[1].split()
    text = sep.join(words)
    keys = qc.derive_keys_from_mnemonic(text)
    assert keys == ref_keys(seed_of(text))
    assert keys != ref_keys(seed_of(" ".join(words)))
    assert qc.derive_keys_from_mnemonic_lenient(text) == keys


def test_full_width_phrase_validates_on_its_nfkd_form_only():
    ascii_text = PUBLISHED[2]
    wide = "".join(chr(ord(c) - ord("a") + 0xFF41) if c.isalpha() else c for c in ascii_text)
    keys = qc.derive_keys_from_mnemonic(wide)
    assert keys == ref_keys(seed_of(wide))
    assert keys != qc.derive_keys_from_mnemonic(ascii_text)
    with pytest.raises(ValueError, match="^invalid mnemonic: word 0 not in BIP-39 English wordlist$"):
        qc.derive_keys_from_mnemonic_lenient(wide)


def test_decomposed_accents_and_nfkd_lookup():
    # A list word followed by a combining mark is not a list word after NFKD either.
    text = PUBLISHED[0].replace("about", "abou\u0301t")
    with pytest.raises(ValueError, match=r"\(word 11\)$"):
        qc.derive_keys_from_mnemonic(text)


@pytest.mark.parametrize("n", [0, 31, 33])
def test_key_length_checks_come_first(n):
    # The salt is refused before the (invalid) phrase is looked at.
    with pytest.raises(ValueError, match=f"^expected 32 bytes, got {n}$"):
        qc.derive_lsh_seed("not a phrase", bytes(n))
    with pytest.raises(ValueError, match=f"^expected 32 bytes, got {n}$"):
        qc.compute_auth_key_hash(bytes(n))


@pytest.mark.parametrize(
    "call",
    [
        lambda: qc.derive_keys_from_mnemonic(b"abandon"),
        lambda: qc.derive_keys_from_mnemonic_lenient(None),
        lambda: qc.derive_lsh_seed(PUBLISHED[0], "x" * 32),
        lambda: qc.compute_auth_key_hash(bytearray(32)),
    ],
)
def test_wrong_types(call):
    with pytest.raises(TypeError):
        call()


def test_keyword_arguments_and_signatures():
    salt = qc.derive_keys_from_mnemonic(mnemonic=PUBLISHED[0])["salt"]
    assert qc.derive_lsh_seed(salt=salt, mnemonic=PUBLISHED[0]) == ref_lsh_seed(ABANDON_ABOUT_SEED, salt)
    assert qc.derive_keys_from_mnemonic.__text_signature__ == "(mnemonic)"
    assert qc.derive_lsh_seed.__text_signature__ == "(mnemonic, salt)"
    assert qc.compute_auth_key_hash.__text_signature__ == "(auth_key)"
