"""On-chain side: user-operation hash and signature, the account derivation and key bundles.

- sign_userop against coincurve (the same C curve library behind a thin Python wrapper) signing the same EIP-191
  digest, with the Keccak prefix step done by eth-hash: a floor for one recoverable signature.
- hash_userop against a rebuild of the packed v0.7 hash with eth-abi and eth-hash (what a Python host would do).
- derive_eoa and derive_bundle_from_mnemonic against one PBKDF2-HMAC-SHA512 with 2048 rounds (hashlib): the seed is
  the floor of anything derived from a phrase. The bundle stretches the phrase twice (once for the vault keys and
  the account, once inside the LSH-seed derivation), so its ratio sits near 2.
- parse_bundle_v1 against json.loads plus coincurve's public key of the signing key (the floor of reading the text
  and checking that the key matches the address).
Prints microseconds per call and ratios (below 1: we are faster).
"""
import hashlib
import json
import timeit

import coincurve
from eth_abi import encode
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


def coincurve_sign(digest):
    msg = keccak(b"\x19Ethereum Signed Message:\n32" + digest)
    sig = coincurve.PrivateKey(KEY).sign_recoverable(msg, hasher=None)
    return sig[:64] + bytes([27 + sig[64]])


def python_hash(op):
    b = lambda s: bytes.fromhex(s[2:])  # noqa: E731
    q = lambda s: int(s, 16)  # noqa: E731
    init_code = b(op["factory"]) + b(op["factoryData"])
    pm = (b(op["paymaster"]) + q(op["paymasterVerificationGasLimit"]).to_bytes(16, "big")
          + q(op["paymasterPostOpGasLimit"]).to_bytes(16, "big") + b(op["paymasterData"]))
    packed = encode(
        ["address", "uint256", "bytes32", "bytes32", "bytes32", "uint256", "bytes32", "bytes32"],
        [b(op["sender"]), q(op["nonce"]), keccak(init_code), keccak(b(op["callData"])),
         (q(op["verificationGasLimit"]) << 128 | q(op["callGasLimit"])).to_bytes(32, "big"),
         q(op["preVerificationGas"]),
         (q(op["maxPriorityFeePerGas"]) << 128 | q(op["maxFeePerGas"])).to_bytes(32, "big"), keccak(pm)],
    )
    return keccak(encode(["bytes32", "address", "uint256"], [keccak(packed), b(ENTRYPOINT), 8453]))


def python_parse(text):
    doc = json.loads(text)
    key = bytes.fromhex(doc["signing"]["private_key"])
    return coincurve.PrivateKey(key).public_key.format(compressed=False)


def main():
    assert qc.sign_userop(DIGEST, KEY) == coincurve_sign(DIGEST)
    userop_json = json.dumps(USEROP)
    assert qc.hash_userop(userop_json, ENTRYPOINT, 8453) == python_hash(USEROP)
    bundle = qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART)

    encoded = PHRASE.encode()
    pbkdf2 = per_call_us(lambda: hashlib.pbkdf2_hmac("sha512", encoded, b"mnemonic", 2048), 200)
    rows = [
        ("sign_userop", per_call_us(lambda: qc.sign_userop(DIGEST, KEY), 5000),
         per_call_us(lambda: coincurve_sign(DIGEST), 5000), "coincurve"),
        ("hash_userop (1.2 KB callData)", per_call_us(lambda: qc.hash_userop(userop_json, ENTRYPOINT, 8453), 5000),
         per_call_us(lambda: python_hash(USEROP), 2000), "eth-abi"),
        ("derive_eoa", per_call_us(lambda: qc.derive_eoa(PHRASE), 200), pbkdf2, "PBKDF2"),
        ("derive_eoa_address", per_call_us(lambda: qc.derive_eoa_address(PHRASE), 200), pbkdf2, "PBKDF2"),
        ("derive_bundle_from_mnemonic", per_call_us(lambda: qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART),
                                                    200), pbkdf2, "PBKDF2"),
        ("parse_bundle_v1", per_call_us(lambda: qc.parse_bundle_v1(bundle), 5000),
         per_call_us(lambda: python_parse(bundle), 5000), "json+coincurve"),
        ("validate_bundle_v1", per_call_us(lambda: qc.validate_bundle_v1(bundle), 5000),
         per_call_us(lambda: python_parse(bundle), 5000), "json+coincurve"),
    ]

    print(f"{'operation':32} {'ours us':>10} {'floor us':>10} {'ratio':>7}  floor")
    for name, ours, theirs, what in rows:
        print(f"{name:32} {ours:10.2f} {theirs:10.2f} {ours / theirs:7.2f}  {what}")
        report(name, ours, "µs", ours / theirs, f"{what} ({format_figure(theirs)} µs)")


if __name__ == "__main__":
    main()
