"""The read path's hot call: decrypt_and_rerank over N = 100, 1,000 and 5,000 prepared facts with 640-dimensional
embeddings (hex blob to envelope, two envelopes opened per fact, the embedding decoded, tokenising, BM25, cosine,
ranks, fusion, JSON out), in microseconds per candidate, against a reimplementation of the same steps in Python with
PyNaCl and NumPy (aim: at least 20x faster). Beside it, the floor that the envelope layer sets: both envelopes of
every fact opened the way the function opens them, in C (bench_retrieval_floor.c, built here against the same
libsodium and OpenSSL): envelopes of 1 KiB of ciphertext and more (the embedding's) with OpenSSL's
ChaCha20-Poly1305 under libsodium's HChaCha20 subkey, smaller ones (the text's) with libsodium's
XChaCha20-Poly1305. The floor leaves out the hex and base64 decoding and the UTF-8 check: it is the cipher work
alone. (From Python, the interpreter's cost per envelope would be larger than the function's whole cost per
candidate, so that would be no floor.) Then rerank alone on 1,000 candidates (JSON in, JSON out) against the same
Python reranker."""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads spinning beside the timed loops skew both sides

import base64
import ctypes
import json
import math
import pathlib
import re
import subprocess
import tempfile
import timeit
from collections import Counter

import numpy as np
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as nacl_open
from nacl.exceptions import CryptoError

import quillmarrow_core as qc
from _report import format_figure, report

DIMS = 640
KEY = bytes(range(32))
DEDUP_KEY = bytes(range(100, 132))
TOP_K = 10
AIM = 20.0
WORDS = ("user prefers green tea coffee morning meeting project deadline friday river running shoes Zoë café "
         "budget review quarterly report flight Lisbon dentist appointment birthday present sister python rust "
         "database migration schema index cache latency").split()


# ---- the Python reimplementation ----

TOKEN = re.compile(r"[^\W_]+")


def py_tokenize(text):
    return [t for t in TOKEN.findall(text.lower()) if len(t.encode()) >= 2]


def py_open(envelope, key):
    return nacl_open(envelope[40:] + envelope[24:40], None, envelope[:24], key)


def py_text(plaintext):
    try:
        doc = json.loads(plaintext)
    except ValueError:
        return plaintext
    t = doc.get("t") if isinstance(doc, dict) else None
    return t if isinstance(t, str) else plaintext


def py_embedding(b64, key):
    try:
        payload = py_open(base64.b64decode(b64, validate=True), key)
        raw = base64.b64decode(payload, validate=True)
    except (CryptoError, ValueError):
        return np.empty(0, np.float32)
    return np.frombuffer(raw[: len(raw) // 4 * 4], "<f4")


def py_ranks(scores):
    order = sorted(range(len(scores)), key=lambda i: -scores[i])
    ranks = [0] * len(scores)
    rank = 1
    for pos, i in enumerate(order):
        if pos and scores[i] != scores[order[pos - 1]]:
            rank = pos + 1
        ranks[i] = rank
    return ranks


def py_rerank(query, q, candidates, top_k):
    """candidates: (id, text, embedding as a float32 array, timestamp)."""
    n = len(candidates)
    if n == 0:
        return "[]"
    docs = [py_tokenize(c[1]) for c in candidates]
    avgdl = sum(map(len, docs)) / n
    df = Counter()
    for d in docs:
        df.update(set(d))
    query_tokens = py_tokenize(query)
    bm25 = []
    for d in docs:
        score = 0.0
        if d:
            k = ((len(d) * 0.75) / avgdl + 0.25) * 1.2
            tf = Counter(d)
            for t in query_tokens:
                f = tf.get(t, 0)
                if f:
                    score += (f * 2.2 / (k + f)) * math.log((n - df[t] + 0.5) / (df[t] + 0.5) + 1)
        bm25.append(score)
    cos = np.zeros(n)
    if len(q):
        qd = q.astype(np.float64)
        norm_q = math.sqrt(float(qd @ qd))
        rows = [i for i, c in enumerate(candidates) if len(c[2]) == len(q)]
        if rows:
            m = np.stack([candidates[i][2] for i in rows]).astype(np.float64)
            den = norm_q * np.sqrt(np.einsum("ij,ij->i", m, m))
            with np.errstate(invalid="ignore", divide="ignore"):
                cos[rows] = np.where(den == 0, 0.0, (m @ qd) / den)
    cos = cos.tolist()
    r_bm25, r_cos = py_ranks(bm25), py_ranks(cos)
    out = []
    for i, c in enumerate(candidates):
        cl = min(max(cos[i], 0.0), 1.0)
        score = ((1 - cl) * 0.3 + 0.3) / (r_bm25[i] + 60) + (cl * 0.3 + 0.3) / (r_cos[i] + 60)
        out.append((-score, c[0], i, {"id": c[0], "text": c[1], "score": score, "bm25_score": bm25[i],
                                       "cosine_score": cos[i], "timestamp": c[3]}))
    out.sort(key=lambda t: t[:3])
    return json.dumps([t[3] for t in out[:top_k]], separators=(",", ":"), ensure_ascii=False)


def py_decrypt_and_rerank(facts_json, query, query_embedding, key, top_k):
    candidates = []
    for f in json.loads(facts_json):
        blob = f["encryptedBlob"]
        blob = blob[2:] if blob.startswith("0x") else blob
        try:
            plaintext = py_open(bytes.fromhex(blob), key).decode()
        except (ValueError, CryptoError, UnicodeDecodeError):
            continue
        emb = f.get("encryptedEmbedding")
        candidates.append((f["id"], py_text(plaintext), py_embedding(emb, key) if emb else np.empty(0, np.float32),
                           f.get("timestamp") or ""))
    return py_rerank(query, np.array(query_embedding, np.float32), candidates, top_k)


# ---- the floor: the envelope openings alone, in C ----


def load_floor(workdir):
    """bench_retrieval_floor.c as a shared library, ready; None (with the reason printed) where it cannot be built."""
    cc = os.environ.get("CC", "cc")
    lib = pathlib.Path(workdir) / "retrieval_floor.so"
    src = pathlib.Path(__file__).resolve().parent / "bench_retrieval_floor.c"
    cmd = [cc, "-O2", "-shared", "-fPIC", str(src), "-o", str(lib), "-lsodium", "-lcrypto"]
    try:
        subprocess.run(cmd, check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"the floor could not be built ({e}); its rows are left out")
        return None
    floor = ctypes.CDLL(str(lib))
    floor.open_envelopes.restype = ctypes.c_size_t
    floor.open_envelopes.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                                     ctypes.c_size_t, ctypes.c_char_p, ctypes.c_char_p]
    if floor.floor_init() != 0:
        print("the floor found no libsodium or no OpenSSL ChaCha20-Poly1305; its rows are left out")
        return None
    return floor


def floor_opener(floor, facts, key):
    """A call that opens every fact's text and embedding envelopes, already decoded, the way the function does."""
    envelopes = []
    for f in facts:
        blob = f["encryptedBlob"]
        envelopes.append(bytes.fromhex(blob[2:] if blob.startswith("0x") else blob))
        envelopes.append(base64.b64decode(f["encryptedEmbedding"], validate=True))
    count = len(envelopes)
    pointers = (ctypes.c_char_p * count)(*envelopes)
    lens = (ctypes.c_size_t * count)(*map(len, envelopes))
    out = ctypes.create_string_buffer(max(map(len, envelopes)))
    opened = floor.open_envelopes(pointers, lens, count, key, out)
    assert opened == count, f"the floor opened {opened} of {count} envelopes"
    return lambda: floor.open_envelopes(pointers, lens, count, key, out)


# ---- data ----


def make_facts(n, rng):
    hasher = qc.LshHasher(bytes(range(7, 39)), DIMS, 20, 32)
    facts = []
    for i in range(n):
        text = " ".join(rng.choice(WORDS, size=rng.integers(6, 24)))
        emb = rng.normal(size=DIMS).tolist()
        p = json.loads(qc.prepare_fact(text, KEY, DEDUP_KEY, hasher, emb, 5.0, "user", "0xowner", "agent"))
        facts.append({"id": p["fact_id"], "encryptedBlob": "0x" + p["encrypted_blob_hex"],
                      "encryptedEmbedding": p["encrypted_embedding"], "decayScore": "0.5",
                      "timestamp": p["timestamp"], "createdAt": "1700000000", "isActive": True, "contentFp": "fp"})
    return facts


def best(fn, number, repeat):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def main():
    rng = np.random.default_rng(42)
    all_facts = make_facts(5000, rng)
    query = "green tea in the morning before the project meeting"
    q = rng.normal(size=DIMS).tolist()

    workdir = tempfile.TemporaryDirectory()
    floor_lib = load_floor(workdir.name)

    print(f"{'figure':52} {'ours':>10} {'python':>10} {'ratio':>8}")
    for n in (100, 1000, 5000):
        facts_json = json.dumps(all_facts[:n])
        ours_text = qc.decrypt_and_rerank(facts_json, query, q, KEY, TOP_K)
        ref_text = py_decrypt_and_rerank(facts_json, query, q, KEY, TOP_K)
        assert [r["id"] for r in json.loads(ours_text)] == [r["id"] for r in json.loads(ref_text)]
        ours = best(lambda: qc.decrypt_and_rerank(facts_json, query, q, KEY, TOP_K), max(1, 2000 // n), 5)
        ref = best(lambda: py_decrypt_and_rerank(facts_json, query, q, KEY, TOP_K), 1, 3 if n < 5000 else 2)
        print(f"{f'decrypt_and_rerank, N = {n:,}, us per candidate':52} {ours / n * 1e6:10.2f} "
              f"{ref / n * 1e6:10.2f} {ref / ours:7.1f}x" + ("" if ref / ours >= AIM else "  (below the 20x aim)"))
        report(f"decrypt_and_rerank, N = {n:,}", ours / n * 1e6, "µs per candidate", ours / ref,
               f"Python + PyNaCl + NumPy ({format_figure(ref / n * 1e6)} µs; aim: ratio ≤ 0.05)")
        if floor_lib is None:
            continue
        floor = best(floor_opener(floor_lib, all_facts[:n], KEY), max(1, 2000 // n), 5)
        print(f"{'  of which opening both envelopes (the floor), us':52} {floor / n * 1e6:10.2f} {'':10} "
              f"{floor / ours * 100:7.0f}%")
        report(f"decrypt_and_rerank, N = {n:,}, against its floor", ours / n * 1e6, "µs per candidate", ours / floor,
               f"its two envelopes per fact opened as it opens them, in C: OpenSSL ChaCha20-Poly1305 from 1 KiB, "
               f"libsodium below; no decoding ({format_figure(floor / n * 1e6)} µs)")

    candidates = [{"id": f["id"], "text": " ".join(rng.choice(WORDS, size=rng.integers(6, 24))),
                   "embedding": [float(x) for x in np.float32(rng.normal(size=DIMS))], "timestamp": f["timestamp"]}
                  for f in all_facts[:1000]]
    cand_json = json.dumps(candidates)
    py_cands = [(c["id"], c["text"], np.array(c["embedding"], np.float32), c["timestamp"]) for c in candidates]
    qa = np.array(q, np.float32)
    ours = best(lambda: qc.rerank(query, q, cand_json, TOP_K), 20, 5)
    ref = best(lambda: py_rerank(query, qa, py_cands, TOP_K), 3, 3)
    ref_json = best(lambda: py_rerank(query, qa, [(c["id"], c["text"], np.array(c["embedding"], np.float32),
                                                   c["timestamp"]) for c in json.loads(cand_json)], TOP_K), 3, 3)
    print(f"{'rerank, 1,000 candidates (JSON in), ms':52} {ours * 1e3:10.2f} {ref_json * 1e3:10.2f} "
          f"{ref_json / ours:7.1f}x")
    print(f"{'  python without reading the JSON, ms':52} {'':10} {ref * 1e3:10.2f} {ref / ours:7.1f}x")
    report("rerank, 1,000 candidates (JSON in)", ours * 1e3, "ms", ours / ref_json,
           f"the same in Python + NumPy, JSON read with json.loads ({format_figure(ref_json * 1e3)} ms)")
    report("rerank, 1,000 candidates (JSON in), Python skipping the JSON", ours * 1e3, "ms", ours / ref,
           f"the same in Python + NumPy on ready tuples ({format_figure(ref * 1e3)} ms)")


if __name__ == "__main__":
    main()
