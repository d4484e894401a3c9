"""The externally owned account of a recovery phrase: m/44'/60'/0'/0/0, checked against eth-account's HD wallet."""
import hashlib
import json
import random

import pytest
from eth_account import Account
from eth_account.hdaccount import key_from_seed
from mnemonic import Mnemonic

import quillmarrow_core as qc

Account.enable_unaudited_hdwallet_features()
BIP39 = Mnemonic("english")
PATH = "m/44'/60'/0'/0/0"
ABANDON_ABOUT = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"


def random_phrases():
    rng = random.Random(20240501)
    # every phrase length, a few of each
    return [BIP39.to_mnemonic(rng.randbytes(n)) for n in (16, 20, 24, 28, 32) for _ in range(3)]


def reference(seed: bytes):
    key = key_from_seed(seed, PATH)
    return key.hex(), Account.from_key(key).address.lower()


def seed_as_written(text: str) -> bytes:
    return hashlib.pbkdf2_hmac("sha512", text.encode(), b"mnemonic", 2048)


@pytest.mark.parametrize("phrase", random_phrases())
def test_random_phrases_match_eth_account(phrase):
    wallet = json.loads(qc.derive_eoa(phrase))
    acct = Account.from_mnemonic(phrase, account_path=PATH)
    assert wallet == {"private_key": acct.key.hex().removeprefix("0x"), "address": acct.address.lower()}
    assert qc.derive_eoa_address(phrase) == wallet["address"]


def test_published_first_account_and_json_shape():
    text = qc.derive_eoa(ABANDON_ABOUT)
    # the first account of the all-"abandon" phrase, as standard Ethereum HD wallets show it
    assert json.loads(text)["address"] == "0x9858effd232b4033e47d90003d41ec34ecaeda94"
    assert text.startswith('{"private_key":"') and '","address":"0x' in text and text.endswith('"}')
    assert " " not in text and len(text) == len('{"private_key":"","address":""}') + 64 + 42
    assert qc.derive_eoa(ABANDON_ABOUT) == text  # deterministic


@pytest.mark.parametrize(
    "written",
    [
        "  \t" + ABANDON_ABOUT + "\n",
        "\u3000" + ABANDON_ABOUT + "\u00a0",
    ],
)
def test_outer_white_space_is_trimmed(written):
    assert qc.derive_eoa(written) == qc.derive_eoa(ABANDON_ABOUT)


def test_seed_is_taken_over_the_phrase_as_written():
    written = ABANDON_ABOUT.replace(" ", "  ", 1)
    wallet = json.loads(qc.derive_eoa(written))
    assert (wallet["private_key"], wallet["address"]) == reference(seed_as_written(written))
    assert wallet["address"] != qc.derive_eoa_address(ABANDON_ABOUT)


def test_full_width_phrase_validates_but_derives_its_own_account():
    full_width = "".join(chr(ord(c) - ord("a") + 0xFF41) if "a" <= c <= "z" else c for c in ABANDON_ABOUT)
    wallet = json.loads(qc.derive_eoa(full_width))
    assert (wallet["private_key"], wallet["address"]) == reference(seed_as_written(full_width))


BAD_CHECKSUM = " ".join(["abandon"] * 12)
PREFIX = "invalid mnemonic: invalid BIP-39 mnemonic: "


@pytest.mark.parametrize(
    "phrase, message",
    [
        (BAD_CHECKSUM, "the mnemonic has an invalid checksum"),
        ("", "mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"),
        (" ".join(["notaword"] * 13), "mnemonic has an invalid word count: 13. Word count must be 12, 15, 18, 21, or 24"),
        (ABANDON_ABOUT.replace("about", "About"), "mnemonic contains an unknown word (word 11)"),
    ],
)
def test_invalid_phrases(phrase, message):
    for fn in (qc.derive_eoa, qc.derive_eoa_address):
        with pytest.raises(ValueError) as e:
            fn(phrase)
        assert str(e.value) == PREFIX + message


def test_lenient_only_phrase_has_no_account():
    qc.derive_keys_from_mnemonic_lenient(BAD_CHECKSUM)  # accepted there
    with pytest.raises(ValueError, match="invalid checksum"):
        qc.derive_eoa(BAD_CHECKSUM)


def test_argument_type():
    with pytest.raises(TypeError, match="mnemonic"):
        qc.derive_eoa(b"abandon")
