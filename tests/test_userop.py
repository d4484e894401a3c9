"""ERC-4337 v0.7 user-operation hash (against a rebuild with eth-abi and eth-hash, and one packed by hand and hashed
with pycryptodome or eth-hash) and its EIP-191 signature (against eth-account's message signing)."""
import json
import random

import pytest
from Crypto.Hash import keccak as pycryptodome_keccak
from eth_abi import encode
from eth_account import Account
from eth_account.messages import encode_defunct
from eth_hash.auto import keccak

import quillmarrow_core as qc

ENTRYPOINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141

SENDER = "0x" + "ab" * 20
BASE = {
    "sender": SENDER,
    "nonce": "0x1",
    "callData": "0xb61d27f6" + "00" * 60 + "ff",
    "callGasLimit": "0x30d40",
    "verificationGasLimit": "0x186a0",
    "preVerificationGas": "0xc350",
    "maxFeePerGas": "0x59682f00",
    "maxPriorityFeePerGas": "0x3b9aca00",
    "signature": "0x",
}
FULL = dict(
    BASE,
    factory="0x" + "fa" * 20,
    factoryData="0x5fbfb9cf" + "11" * 32,
    paymaster="0x" + "9a" * 20,
    paymasterVerificationGasLimit="0x7a120",
    paymasterPostOpGasLimit="0x1",
    paymasterData="0xdeadbeef",
)


def reference_hash(sender: bytes, nonce: int, init_code: bytes, call_data: bytes, vgl: int, cgl: int, pvg: int,
                   prio: int, max_fee: int, pm_and_data: bytes, entrypoint: bytes, chain_id: int) -> bytes:
    """The EntryPoint v0.7 hash, rebuilt from typed values."""
    packed = encode(
        ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "bytes32", "bytes32"],
        [sender, nonce, keccak(init_code), keccak(call_data), (vgl << 128 | cgl).to_bytes(32, "big"), pvg,
         (prio << 128 | max_fee).to_bytes(32, "big"), keccak(pm_and_data)],
    )
    return keccak(encode(["bytes32", "address", "uint256"], [keccak(packed), entrypoint, chain_id]))


def h(s):
    return bytes.fromhex(s.removeprefix("0x"))


def reference_of(op: dict, entrypoint=ENTRYPOINT, chain_id=8453) -> bytes:
    init_code = h(op["factory"]) + h(op.get("factoryData", "0x")) if "factory" in op else b""
    pm = b""
    if "paymaster" in op:
        pm = (h(op["paymaster"]) + int(op.get("paymasterVerificationGasLimit", "0x0"), 16).to_bytes(16, "big")
              + int(op.get("paymasterPostOpGasLimit", "0x0"), 16).to_bytes(16, "big") + h(op.get("paymasterData", "0x")))
    return reference_hash(h(op["sender"]), int(op["nonce"], 16), init_code, h(op["callData"]),
                          int(op["verificationGasLimit"], 16), int(op["callGasLimit"], 16),
                          int(op["preVerificationGas"], 16), int(op["maxPriorityFeePerGas"], 16),
                          int(op["maxFeePerGas"], 16), pm, h(entrypoint), chain_id)


def hash_of(op, entrypoint=ENTRYPOINT, chain_id=8453):
    return qc.hash_userop(json.dumps(op), entrypoint, chain_id)


@pytest.mark.parametrize(
    "op",
    [
        BASE,
        FULL,
        {k: v for k, v in FULL.items() if k not in ("paymasterVerificationGasLimit", "paymasterPostOpGasLimit")},
        dict(BASE, nonce="0x" + "ff" * 32, callGasLimit="0x" + "f" * 32, maxFeePerGas="0x" + "e" * 32, callData="0x"),
    ],
    ids=["required-only", "full", "paymaster-without-limits", "extreme-values"],
)
@pytest.mark.parametrize("chain_id", [0, 1, 8453, 2**64 - 1])
def test_hash_matches_independent_rebuild(op, chain_id):
    got = hash_of(op, chain_id=chain_id)
    assert got == reference_of(op, chain_id=chain_id)
    assert hash_of(op, ENTRYPOINT.lower(), chain_id) == got


def test_random_operations_match_rebuild():
    rng = random.Random(7)
    for _ in range(40):
        hx = lambda n: "0x" + rng.randbytes(n).hex()  # noqa: E731
        op = dict(BASE, sender=hx(20), nonce=hex(rng.getrandbits(256)), callData=hx(rng.randrange(0, 600)),
                  callGasLimit=hex(rng.getrandbits(128)), verificationGasLimit=hex(rng.getrandbits(64)),
                  preVerificationGas=hex(rng.getrandbits(100)), maxFeePerGas=hex(rng.getrandbits(128)),
                  maxPriorityFeePerGas=hex(rng.getrandbits(40)))
        if rng.random() < 0.5:
            op.update(factory=hx(20), factoryData=hx(rng.randrange(0, 100)))
        if rng.random() < 0.5:
            op.update(paymaster=hx(20), paymasterVerificationGasLimit=hex(rng.getrandbits(128)),
                      paymasterPostOpGasLimit=hex(rng.getrandbits(20)), paymasterData=hx(rng.randrange(0, 100)))
        assert hash_of(op) == reference_of(op)


def pycryptodome_keccak256(data: bytes) -> bytes:
    return pycryptodome_keccak.new(digest_bits=256, data=data).digest()


def hand_packed_hash(op: dict, keccak256, entrypoint=ENTRYPOINT, chain_id=8453) -> bytes:
    """The same hash with the words laid out by hand, for one Keccak-256 implementation or another."""
    def q(name, size):
        return int(op[name], 16).to_bytes(size, "big")
    init_code = h(op["factory"]) + h(op["factoryData"]) if "factory" in op else b""
    pm = (h(op["paymaster"]) + q("paymasterVerificationGasLimit", 16) + q("paymasterPostOpGasLimit", 16)
          + h(op["paymasterData"])) if "paymaster" in op else b""
    packed = (bytes(12) + h(op["sender"]) + q("nonce", 32) + keccak256(init_code) + keccak256(h(op["callData"]))
              + q("verificationGasLimit", 16) + q("callGasLimit", 16) + q("preVerificationGas", 32)
              + q("maxPriorityFeePerGas", 16) + q("maxFeePerGas", 16) + keccak256(pm))
    return keccak256(keccak256(packed) + bytes(12) + h(entrypoint) + chain_id.to_bytes(32, "big"))


# Every length up to a little past two 136-byte blocks, one byte either side of each block boundary further on,
# and either side of the 2176-byte pieces in which callData is decoded and hashed.
KECCAK_LENGTHS = sorted(set(range(301)) | {136 * k + d for k in range(2, 40) for d in (-1, 0, 1)}
                        | {2176 * k + d for k in (1, 2, 3) for d in (-1, 0, 1)} | {200_000})


@pytest.mark.parametrize("keccak256", [pycryptodome_keccak256, keccak], ids=["pycryptodome", "eth-hash"])
def test_member_lengths_around_the_keccak_rate(keccak256):
    rng = random.Random(136)
    for n in KECCAK_LENGTHS:
        data = "0x" + rng.randbytes(n).hex()
        # callData alone, and factoryData and paymasterData, which are hashed behind 20 and 52 other bytes.
        op = dict(FULL, callData=data, factoryData=data, paymasterData=data[: 2 + 2 * (n % 300)])
        assert hash_of(op) == hand_packed_hash(op, keccak256), n


@pytest.mark.parametrize("at", [0, 1, 4351, 4352, 5000, 9999])
def test_call_data_with_a_late_fault_hashes_as_empty(at):
    # Hashing starts before the whole text is read: a bad digit after thousands of good ones still empties it.
    digits = list(random.Random(at).randbytes(5000).hex())
    digits[at] = "g"
    assert hash_of(dict(BASE, callData="0x" + "".join(digits))) == hash_of(dict(BASE, callData="0x"))


# Lenient readings: each variant must hash exactly like the canonical record beside it.
@pytest.mark.parametrize(
    "variant, canonical",
    [
        # nonces
        ({"nonce": "0x01"}, {"nonce": "0x1"}),
        ({"nonce": "1"}, {"nonce": "0x1"}),
        ({"nonce": "0x0x1"}, {"nonce": "0x1"}),
        ({"nonce": "0x"}, {"nonce": "0x0"}),
        ({"nonce": "0x00" + "ff" * 32}, {"nonce": "0x0"}),  # 33 bytes with the leading zero: too long
        ({"nonce": "0xzz"}, {"nonce": "0x0"}),
        ({"nonce": "0X1"}, {"nonce": "0x0"}),
        ({"nonce": "0xABCDEF"}, {"nonce": "0xabcdef"}),
        # quantities
        ({"callGasLimit": "10"}, {"callGasLimit": "0x10"}),
        ({"callGasLimit": "+10"}, {"callGasLimit": "0x10"}),
        ({"callGasLimit": "0x0010"}, {"callGasLimit": "0x10"}),
        ({"callGasLimit": "0x0x10"}, {"callGasLimit": "0x10"}),
        ({"callGasLimit": "0X10"}, {"callGasLimit": "0x0"}),
        ({"callGasLimit": "-10"}, {"callGasLimit": "0x0"}),
        ({"callGasLimit": "0x1g"}, {"callGasLimit": "0x0"}),
        ({"callGasLimit": "0x+"}, {"callGasLimit": "0x0"}),
        ({"callGasLimit": ""}, {"callGasLimit": "0x0"}),
        ({"callGasLimit": "0x1" + "0" * 32}, {"callGasLimit": "0x0"}),  # 2^128
        ({"callGasLimit": "0x" + "0" * 8 + "a" * 32}, {"callGasLimit": "0x" + "a" * 32}),
        ({"maxFeePerGas": "0xFf"}, {"maxFeePerGas": "0xff"}),
        # byte members
        ({"callData": "0xabc"}, {"callData": "0x"}),
        ({"callData": "0xzz"}, {"callData": "0x"}),
        ({"callData": "0xAbCd"}, {"callData": "0xabcd"}),
        ({"callData": "abcd"}, {"callData": "0xabcd"}),
        ({"factoryData": "0x1234"}, {}),  # ignored without a factory
        ({"factory": "0x", "factoryData": "0x1234"}, {"factory": "0x1234"}),
        ({"factory": None, "paymaster": None}, {}),
        ({"extra": {"nested": [1, 2]}, "Sender": 5}, {}),  # unknown keys are skipped whatever their value
        ({"paymaster": "0xnothex", "paymasterData": "0x12"}, {"paymaster": "0x", "paymasterData": "0x12"}),
    ],
)
def test_lenient_member_readings(variant, canonical):
    assert hash_of(dict(BASE, **variant)) == hash_of(dict(BASE, **canonical))


def test_paymaster_limits_default_to_zero_and_are_ignored_without_paymaster():
    op = dict(BASE, paymaster="0x" + "9a" * 20)
    assert hash_of(op) == reference_of(dict(op, paymasterVerificationGasLimit="0x0", paymasterPostOpGasLimit="0x0"))
    assert hash_of(dict(BASE, paymasterVerificationGasLimit="0x5", paymasterData="0x12")) == hash_of(BASE)


def keccak_hash_with_raw_sender(sender: bytes, op: dict, entrypoint: bytes) -> bytes:
    rest = encode(["uint256", "bytes32", "bytes32", "bytes32", "uint256", "bytes32", "bytes32"],
                  [int(op["nonce"], 16), keccak(b""), keccak(h(op["callData"])),
                   (int(op["verificationGasLimit"], 16) << 128 | int(op["callGasLimit"], 16)).to_bytes(32, "big"),
                   int(op["preVerificationGas"], 16),
                   (int(op["maxPriorityFeePerGas"], 16) << 128 | int(op["maxFeePerGas"], 16)).to_bytes(32, "big"),
                   keccak(b"")])
    inner = keccak(b"\0" * 12 + sender + rest)
    return keccak(inner + b"\0" * 12 + entrypoint + (8453).to_bytes(32, "big"))


@pytest.mark.parametrize("sender_len", [19, 21, 0])
@pytest.mark.parametrize("entrypoint", ["0x", "0x" + "11" * 20, "0x" + "22" * 19])
def test_addresses_of_other_lengths_are_hashed_as_given(sender_len, entrypoint):
    sender = bytes(range(1, sender_len + 1))
    op = dict(BASE, sender="0x" + sender.hex())
    assert hash_of(op, entrypoint) == keccak_hash_with_raw_sender(sender, op, h(entrypoint))


@pytest.mark.parametrize(
    "userop_json, message",
    [
        (json.dumps(dict(BASE, callGasLimit=5)), "invalid type: integer `5`"),
        (json.dumps(dict(BASE, sender=None)), "invalid type: null"),
        (json.dumps({k: v for k, v in BASE.items() if k != "callData"}), "missing field `callData`"),
        ('{"sender":"0x","sender":"0x"}', "duplicate field `sender`"),
        (json.dumps(BASE) + " x", "trailing characters"),
        (json.dumps(list(BASE.values())), "invalid length 9, expected struct UserOperationV7 with 15 elements"),
        ("7", "expected struct UserOperationV7"),
        ("{", "EOF while parsing"),
    ],
)
def test_malformed_json(userop_json, message):
    with pytest.raises(ValueError) as e:
        qc.hash_userop(userop_json, ENTRYPOINT, 1)
    text = str(e.value)
    assert text.startswith("Invalid UserOp JSON: ") and message in text and " at line " in text


def test_array_form():
    order = ["sender", "nonce", "factory", "factoryData", "callData", "callGasLimit", "verificationGasLimit",
             "preVerificationGas", "maxFeePerGas", "maxPriorityFeePerGas", "paymaster",
             "paymasterVerificationGasLimit", "paymasterPostOpGasLimit", "paymasterData", "signature"]
    as_array = json.dumps([FULL.get(k) for k in order])
    assert qc.hash_userop(as_array, ENTRYPOINT, 8453) == hash_of(FULL)


@pytest.mark.parametrize(
    "entrypoint, message",
    [
        ("0X5FF1", "crypto error: Invalid character 'X' at position 1"),
        ("0x0x5ff", "crypto error: Odd number of digits"),
        ("0x12g4", "crypto error: Invalid character 'g' at position 2"),
        ("0x\u00e91234", "crypto error: Invalid character '\u00c3' at position 0"),
    ],
)
def test_bad_entrypoint(entrypoint, message):
    with pytest.raises(ValueError) as e:
        qc.hash_userop(json.dumps(BASE), entrypoint, 1)
    assert str(e.value) == message


def test_chain_id_is_unsigned_64():
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            qc.hash_userop(json.dumps(BASE), ENTRYPOINT, bad)


# ---- signatures ----

def signing_keys():
    rng = random.Random(11)
    return [1, 2, N - 1, N // 2] + [rng.randrange(1, N) for _ in range(12)]


@pytest.mark.parametrize("key", signing_keys())
def test_signature_matches_eth_account(key):
    key_bytes = key.to_bytes(32, "big")
    rng = random.Random(key)
    for _ in range(3):
        digest = rng.randbytes(32)
        sig = qc.sign_userop(digest, key_bytes)
        expected = Account.sign_message(encode_defunct(primitive=digest), key_bytes).signature
        assert sig == bytes(expected)
        assert sig[64] in (27, 28) and int.from_bytes(sig[32:64], "big") <= N // 2
        assert Account.recover_message(encode_defunct(primitive=digest), signature=sig) == \
            Account.from_key(key_bytes).address
        assert qc.sign_userop(digest, key_bytes) == sig


def test_sign_the_hash_of_an_operation():
    key = bytes.fromhex("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318")
    digest = hash_of(FULL)
    sig = qc.sign_userop(digest, key)
    assert Account.recover_message(encode_defunct(primitive=digest), signature=sig) == Account.from_key(key).address


@pytest.mark.parametrize(
    "digest, key, message",
    [
        (bytes(31), bytes(31), "Hash must be 32 bytes, got 31"),
        (bytes(33), bytes(32), "Hash must be 32 bytes, got 33"),
        (bytes(32), bytes(31), "expected 32 bytes, got 31"),
        (bytes(32), b"", "expected 32 bytes, got 0"),
        (bytes(32), bytes(32), "crypto error: Invalid signing key: signature error"),
        (bytes(32), N.to_bytes(32, "big"), "crypto error: Invalid signing key: signature error"),
        (bytes(32), b"\xff" * 32, "crypto error: Invalid signing key: signature error"),
    ],
)
def test_sign_errors(digest, key, message):
    with pytest.raises(ValueError) as e:
        qc.sign_userop(digest, key)
    assert str(e.value) == message


def test_sign_argument_types_come_first():
    with pytest.raises(TypeError, match="private_key"):
        qc.sign_userop(bytes(31), "not bytes")
