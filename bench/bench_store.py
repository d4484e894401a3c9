"""Fact preparation and the calldata builders.

- prepare_fact at 640 and 1536 dimensions with the default hasher (20 tables of 32 bits), a 200-byte fact:
  microseconds per fact, MB/s of PreparedFact JSON written, and the ratio to the sum of its parts called one by
  one from Python (hasher.hash, two encrypt calls, generate_blind_indices, generate_content_fingerprint,
  encode_fact_protobuf): above 1 is what preparation adds on top of its own steps.
- build_batch_calldata_from_prepared on 30 prepared facts: microseconds per fact, MB/s of JSON read, and the
  ratio to Python's json.loads of the same text plus encode_batch_call (a C parser that builds no typed record).
"""
import base64
import json
import struct
import timeit

import numpy as np

import quillmarrow_core as qc
from _report import format_figure, report

ENC_KEY = bytes(range(32))
DEDUP_KEY = bytes(range(32, 64))
TEXT = ("The user prefers oat milk in coffee, works from the Lisbon office on Tuesdays and Thursdays, and asked "
        "to be reminded about the quarterly planning review two days before it starts.")[:200]


def per_call_us(fn, number, repeat=5):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e6


def bench_prepare(dims):
    hasher = qc.LshHasher(bytes(range(32)), dims)
    emb = [float(x) for x in np.random.default_rng(dims).normal(size=dims).astype(np.float32)]
    args = (TEXT, ENC_KEY, DEDUP_KEY, hasher, emb, 7.0, "auto_extraction", "0x" + "ab" * 20, "agent")
    out = qc.prepare_fact(*args)
    number = 200 if dims < 1000 else 100
    ours = per_call_us(lambda: qc.prepare_fact(*args), number)

    fact = json.loads(out)
    fact["id"] = fact["fact_id"]
    fact_json = json.dumps({k: fact[k] for k in ("id", "timestamp", "owner", "encrypted_blob_hex", "blind_indices",
                                                 "decay_score", "content_fp", "encrypted_embedding")})
    payload = base64.b64encode(struct.pack(f"<{dims}f", *emb)).decode()

    def parts():
        hasher.hash(emb)
        qc.encrypt('{"a":"agent","s":"auto_extraction","t":"' + TEXT + '"}', ENC_KEY)
        qc.encrypt(payload, ENC_KEY)
        qc.generate_blind_indices(TEXT)
        qc.generate_content_fingerprint(TEXT, DEDUP_KEY)
        qc.encode_fact_protobuf(fact_json)

    theirs = per_call_us(parts, number)
    mbps = len(out) / ours
    print(f"prepare_fact {dims:5d} dims: {ours:8.1f} us/fact  {mbps:6.1f} MB/s of JSON out  "
          f"({len(out)} bytes)  parts {theirs:8.1f} us  ratio {ours / theirs:.2f}")
    report(f"prepare_fact, {dims} dims", ours, "µs", ours / theirs,
           f"its parts called one by one ({format_figure(theirs)} µs)")
    return out


def bench_batch(prepared):
    text = "[" + ",".join(prepared) + "]"
    payloads = [bytes(json.loads(p)["protobuf_bytes"]) for p in prepared]
    assert qc.build_batch_calldata_from_prepared(text) == qc.encode_batch_call(payloads)
    n = len(prepared)
    ours = per_call_us(lambda: qc.build_batch_calldata_from_prepared(text), 20)

    def python():
        records = json.loads(text)
        qc.encode_batch_call([bytes(r["protobuf_bytes"]) for r in records])

    theirs = per_call_us(python, 20)
    print(f"build_batch_calldata_from_prepared, {n} facts: {ours / n:8.1f} us/fact  "
          f"{len(text) / ours:6.1f} MB/s of JSON in ({len(text)} bytes)  json.loads+encode {theirs / n:8.1f} us/fact  "
          f"ratio {ours / theirs:.2f}")
    report(f"build_batch_calldata_from_prepared, {n} facts", ours / n, "µs per fact", ours / theirs,
           f"json.loads + encode_batch_call ({format_figure(theirs / n)} µs per fact)")


def main():
    bench_prepare(640)
    bench_prepare(1536)
    hasher = qc.LshHasher(bytes(range(32)), 1536)
    rng = np.random.default_rng(0)
    prepared = [
        qc.prepare_fact(f"{TEXT} #{i}", ENC_KEY, DEDUP_KEY, hasher, [float(x) for x in rng.normal(size=1536)], 5.0,
                        "auto_extraction", "0x" + "ab" * 20, "agent")
        for i in range(30)
    ]
    bench_batch(prepared)


if __name__ == "__main__":
    main()
