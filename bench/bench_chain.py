"""On-chain side: user-operation hash and signature, the account derivation and key bundles.

- sign_userop against coincurve (the same C curve library behind a thin Python wrapper) signing the same EIP-191
  digest with a PrivateKey object made once, as a host that signs many operations keeps it, and the Keccak prefix
  step done by eth-hash: a floor for one recoverable signature.
- hash_userop against the packed v0.7 hash rebuilt by hand in Python (fields packed into 32-byte words, hashed
  with pycryptodome's Keccak-256): what a Python host would do, at 1.2 KB of callData and with the callData of a
  30-fact batch (384-dimension embeddings, about 200 KB). For the batch also against a bare pycryptodome
  Keccak-256 of the decoded callData bytes alone, in the same process: the floor, since hashing those bytes is
  most of the work.
- derive_eoa and derive_bundle_from_mnemonic against one PBKDF2-HMAC-SHA512 with 2048 rounds (hashlib): the seed is
  the floor of anything derived from a phrase. The bundle stretches the phrase twice (once for the vault keys and
  the account, once inside the LSH-seed derivation), so its ratio sits near 2.
- parse_bundle_v1 against json.loads plus coincurve's public key of the signing key (the floor of reading the text
  and checking that the key matches the address).
Prints microseconds per call and ratios (below 1: we are faster).
"""
import hashlib
import json
import random
import timeit

import coincurve
from Crypto.Hash import keccak as pycryptodome_keccak
from eth_hash.auto import keccak

import quillmarrow_core as qc
from _report import format_figure, report

PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"
SMART = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"
KEY = bytes.fromhex("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318")
DIGEST = bytes(range(32))
ENTRYPOINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"
USEROP = {
    "sender": "0x" + "ab" * 20,
    "nonce": "0x1",
    "factory": "0x" + "fa" * 20,
    "factoryData": "0x" + "11" * 68,
    "callData": "0x" + "22" * 1200,
    "callGasLimit": "0x30d40",
    "verificationGasLimit": "0x186a0",
    "preVerificationGas": "0xc350",
    "maxFeePerGas": "0x59682f00",
    "maxPriorityFeePerGas": "0x3b9aca00",
    "paymaster": "0x" + "9a" * 20,
    "paymasterVerificationGasLimit": "0x7a120",
    "paymasterPostOpGasLimit": "0x1",
    "paymasterData": "0x" + "33" * 64,
    "signature": "0x",
}


def per_call_us(fn, number, repeat=5):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e6


SIGNER = coincurve.PrivateKey(KEY)


def coincurve_sign(digest):
    msg = keccak(b"\x19Ethereum Signed Message:\n32" + digest)
    sig = SIGNER.sign_recoverable(msg, hasher=None)
    return sig[:64] + bytes([27 + sig[64]])


def keccak256(data):
    return pycryptodome_keccak.new(digest_bits=256, data=data).digest()


def python_hash(op, entrypoint=ENTRYPOINT, chain_id=8453):
    b = lambda s: bytes.fromhex(s[2:])  # noqa: E731
    q = lambda s: int(s, 16)  # noqa: E731
    init_code = b(op["factory"]) + b(op["factoryData"]) if "factory" in op else b""
    pm = (b(op["paymaster"]) + q(op["paymasterVerificationGasLimit"]).to_bytes(16, "big")
          + q(op["paymasterPostOpGasLimit"]).to_bytes(16, "big") + b(op["paymasterData"])) if "paymaster" in op else b""
    packed = b"".join([
        b(op["sender"]).rjust(32, b"\0"),
        q(op["nonce"]).to_bytes(32, "big"),
        keccak256(init_code),
        keccak256(b(op["callData"])),
        q(op["verificationGasLimit"]).to_bytes(16, "big"), q(op["callGasLimit"]).to_bytes(16, "big"),
        q(op["preVerificationGas"]).to_bytes(32, "big"),
        q(op["maxPriorityFeePerGas"]).to_bytes(16, "big"), q(op["maxFeePerGas"]).to_bytes(16, "big"),
        keccak256(pm),
    ])
    return keccak256(keccak256(packed) + b(entrypoint).rjust(32, b"\0") + chain_id.to_bytes(32, "big"))


def batch_userop():
    """USEROP with the callData of a 30-fact batch, as the calldata builder makes it from prepared facts."""
    hasher = qc.LshHasher(bytes(range(32)), 384)
    rng = random.Random(30)
    prepared = [
        qc.prepare_fact(f"The user prefers oat milk in coffee and works from the Lisbon office on Tuesdays. #{i}",
                        bytes(range(32)), bytes(range(32, 64)), hasher, [rng.gauss(0, 1) for _ in range(384)], 5.0,
                        "auto_extraction", "0x" + "ab" * 20, "agent")
        for i in range(30)
    ]
    call_data = qc.build_batch_calldata_from_prepared("[" + ",".join(prepared) + "]")
    return dict(USEROP, callData="0x" + call_data.hex()), call_data


def python_parse(text):
    doc = json.loads(text)
    key = bytes.fromhex(doc["signing"]["private_key"])
    return coincurve.PrivateKey(key).public_key.format(compressed=False)


def main():
    assert qc.sign_userop(DIGEST, KEY) == coincurve_sign(DIGEST)
    userop_json = json.dumps(USEROP)
    assert qc.hash_userop(userop_json, ENTRYPOINT, 8453) == python_hash(USEROP)
    batch_op, batch_call_data = batch_userop()
    batch_json = json.dumps(batch_op)
    assert qc.hash_userop(batch_json, ENTRYPOINT, 8453) == python_hash(batch_op)
    batch_kb = f"{len(batch_call_data) / 1000:.0f} KB"
    bundle = qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART)

    encoded = PHRASE.encode()
    pbkdf2 = per_call_us(lambda: hashlib.pbkdf2_hmac("sha512", encoded, b"mnemonic", 2048), 200)
    rows = [
        ("sign_userop", per_call_us(lambda: qc.sign_userop(DIGEST, KEY), 5000),
         per_call_us(lambda: coincurve_sign(DIGEST), 5000), "coincurve"),
        ("hash_userop (1.2 KB callData)", per_call_us(lambda: qc.hash_userop(userop_json, ENTRYPOINT, 8453), 5000),
         per_call_us(lambda: python_hash(USEROP), 5000), "packed by hand + pycryptodome"),
        (f"hash_userop (30-fact batch, {batch_kb} callData)",
         per_call_us(lambda: qc.hash_userop(batch_json, ENTRYPOINT, 8453), 100),
         per_call_us(lambda: python_hash(batch_op), 100), "packed by hand + pycryptodome"),
        (f"hash_userop (30-fact batch, {batch_kb} callData) vs bare Keccak-256",
         per_call_us(lambda: qc.hash_userop(batch_json, ENTRYPOINT, 8453), 100),
         per_call_us(lambda: keccak256(batch_call_data), 100), "pycryptodome Keccak-256 of the callData bytes", 1.3),
        ("derive_eoa", per_call_us(lambda: qc.derive_eoa(PHRASE), 200), pbkdf2, "PBKDF2"),
        ("derive_eoa_address", per_call_us(lambda: qc.derive_eoa_address(PHRASE), 200), pbkdf2, "PBKDF2"),
        ("derive_bundle_from_mnemonic", per_call_us(lambda: qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART),
                                                    200), pbkdf2, "PBKDF2"),
        ("parse_bundle_v1", per_call_us(lambda: qc.parse_bundle_v1(bundle), 5000),
         per_call_us(lambda: python_parse(bundle), 5000), "json+coincurve"),
        ("validate_bundle_v1", per_call_us(lambda: qc.validate_bundle_v1(bundle), 5000),
         per_call_us(lambda: python_parse(bundle), 5000), "json+coincurve"),
    ]

    print(f"{'operation':66} {'ours us':>10} {'floor us':>10} {'ratio':>7}  floor")
    for name, ours, theirs, what, *aim in rows:
        print(f"{name:66} {ours:10.2f} {theirs:10.2f} {ours / theirs:7.2f}  {what}")
        aim_text = f"; aim: ratio ≤ {aim[0]}" if aim else ""
        report(name, ours, "µs", ours / theirs, f"{what} ({format_figure(theirs)} µs{aim_text})")


if __name__ == "__main__":
    main()
