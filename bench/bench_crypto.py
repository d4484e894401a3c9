"""Key derivation, envelopes and blind indices against their floors.

- derive_keys_from_mnemonic (validation, PBKDF2-HMAC-SHA512 with 2048 rounds, three HKDF expansions) against
  hashlib.pbkdf2_hmac("sha512", ..., 2048) alone: the seed is nearly all of the work (aim: ratio at most 1.2).
- encrypt and decrypt of 100 B and 4 KB texts against PyNaCl's raw XChaCha20-Poly1305 calls plus the base64 step
  the envelope format needs (os.urandom nonce, base64.b64encode / b64decode).
- encrypt of a 1 MB text (nonce, seal, base64 text) against PyNaCl's raw seal of the same bytes alone, with no
  base64 step and a nonce drawn once (aim: ratio at most 1.3).
- decrypt of that envelope against our own encrypt of the same text, measured in the same run: opening should cost
  what sealing costs (aim: ratio at most 1.3).
- generate_blind_indices over 1 KB of English against a pure-Python tokenise + hashlib.sha256 loop (no stemming,
  so the Python figure is a lower bound of what the same work costs there).
Prints microseconds per call and the ratio ours / theirs (below 1: we are faster).
"""
import base64
import hashlib
import os
import re
import timeit

from nacl.bindings import (
    crypto_aead_xchacha20poly1305_ietf_decrypt as nacl_open,
    crypto_aead_xchacha20poly1305_ietf_encrypt as nacl_seal,
)

import quillmarrow_core as qc
from _report import format_figure, report

PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"
KEY = bytes(range(32))
ENGLISH = (
    "The committee met on Tuesday to review the proposed changes to the transport budget. Several members "
    "argued that the railway improvements should come first, while others preferred spending on cycling "
    "routes and safer crossings near schools. After a long discussion the chair suggested a compromise: the "
    "railway signalling upgrade would be funded this year, and the cycling plan would be reconsidered in the "
    "spring once the traffic surveys were complete. Residents who attended the meeting asked about noise from "
    "the construction work and whether the station would stay open during the weekends. The engineers "
    "promised to publish a detailed timetable next month and to hold another public meeting in the library. "
    "Everyone agreed that communication had improved compared with last year's projects, though some felt the "
    "consultation period remained too short for working families to respond properly before the deadline."
)[:1024]


def per_call_us(fn, number, repeat=5):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e6


def nacl_encrypt(text):
    nonce = os.urandom(24)
    combined = nacl_seal(text.encode(), None, nonce, KEY)
    return base64.b64encode(nonce + combined[-16:] + combined[:-16]).decode()


def nacl_decrypt(blob):
    raw = base64.b64decode(blob)
    return nacl_open(raw[40:] + raw[24:40], None, raw[:24], KEY).decode()


WORD = re.compile(r"[^\W_]+")


def python_blind(text):
    out, seen = [], set()
    for token in WORD.findall(text.lower()):
        if len(token.encode()) < 2:
            continue
        for pre in (token, "stem:" + token):
            h = hashlib.sha256(pre.encode()).hexdigest()
            if h not in seen:
                seen.add(h)
                out.append(h)
    return out


def main():
    rows = []
    encoded = PHRASE.encode()
    rows.append((
        "derive_keys_from_mnemonic",
        per_call_us(lambda: qc.derive_keys_from_mnemonic(PHRASE), 200),
        per_call_us(lambda: hashlib.pbkdf2_hmac("sha512", encoded, b"mnemonic", 2048), 200),
        "hashlib PBKDF2-HMAC-SHA512, 2048 rounds",
    ))
    for size in (100, 4096):
        text = ("x" * size)
        blob = qc.encrypt(text, KEY)
        rows.append((f"encrypt {size} B", per_call_us(lambda: qc.encrypt(text, KEY), 20000),
                     per_call_us(lambda: nacl_encrypt(text), 20000), "PyNaCl XChaCha20-Poly1305 + base64"))
        rows.append((f"decrypt {size} B", per_call_us(lambda: qc.decrypt(blob, KEY), 20000),
                     per_call_us(lambda: nacl_decrypt(blob), 20000), "PyNaCl XChaCha20-Poly1305 + base64"))
    big = "x" * (1 << 20)
    big_bytes, nonce = big.encode(), os.urandom(24)
    big_blob = qc.encrypt(big, KEY)
    encrypt_big = per_call_us(lambda: qc.encrypt(big, KEY), 50)
    rows.append(("encrypt 1 MB", encrypt_big,
                 per_call_us(lambda: nacl_seal(big_bytes, None, nonce, KEY), 50),
                 "PyNaCl raw XChaCha20-Poly1305 seal of the bytes", 1.3))
    rows.append(("decrypt 1 MB", per_call_us(lambda: qc.decrypt(big_blob, KEY), 50), encrypt_big,
                 "our encrypt of the same 1 MB text, same run", 1.3))
    rows.append(("generate_blind_indices 1 KB", per_call_us(lambda: qc.generate_blind_indices(ENGLISH), 2000),
                 per_call_us(lambda: python_blind(ENGLISH), 2000), "Python tokenise + hashlib.sha256, no stemming"))

    print(f"{'operation':30} {'ours us':>10} {'floor us':>10} {'ratio':>7}")
    for name, ours, theirs, what, *aim in rows:
        print(f"{name:30} {ours:10.2f} {theirs:10.2f} {ours / theirs:7.2f}")
        aim_text = f"; aim: ratio ≤ {aim[0]}" if aim else ""
        report(name, ours, "µs", ours / theirs, f"{what} ({format_figure(theirs)} µs{aim_text})")


if __name__ == "__main__":
    main()
