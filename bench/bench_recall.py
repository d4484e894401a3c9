"""Recall-side speed: recall context, expansion merge, pin intents, session segmentation, index confirmation.

Each function against the same work written in Python (json, datetime, str methods; numpy for the segmentation
arithmetic). Prints microseconds per call and the ratio Python time / our time (above 1: we are faster).
"""
import datetime
import json
import math
import random
import time

import numpy as np

import quillmarrow_core as qc
import _report
from _report import format_figure

rng = random.Random(7)
NOW = 1_717_000_000


def best_of(fn, number, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def report(name, ours, theirs, number):
    a, b = best_of(ours, number), best_of(theirs, number)
    print(f"{name:<44} {a * 1e6:10.2f} us   python {b * 1e6:10.2f} us   ratio {b / a:6.2f}")
    _report.report(name, a * 1e6, "µs", a / b, f"the same in Python ({format_figure(b * 1e6)} µs)")


# ---- recall context: 50 memories ----
ITEMS = [{"category": rng.choice(["fact", "pref", "dec"]), "text": "The user mentioned item %d in passing" % i,
          "created_at": NOW - rng.randrange(0, 400 * 86400), "id": "f%d" % i} for i in range(50)]
ITEMS_JSON = json.dumps(ITEMS)
HEAD = ("## Relevant memories from QuillMarrow\nThe current date is {}. Each memory is tagged with the date it was "
        "recorded. When the question involves timing or duration, reason carefully about the dates and compute "
        "differences precisely.\n")


def py_date(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%d") if t > 0 else ""


def py_context():
    lines = []
    for it in json.loads(ITEMS_JSON):
        d = py_date(it.get("created_at", 0))
        lines.append(f"- [{it['category']}] ({d}) {it['text']}" if d else f"- [{it['category']}] {it['text']}")
    return HEAD.format(py_date(NOW)) + "\n".join(lines)


assert qc.format_recall_context(ITEMS_JSON, NOW) == py_context()
report("format_recall_context (50 items)", lambda: qc.format_recall_context(ITEMS_JSON, NOW), py_context, 2000)

# ---- expansion merge: 4 sets of 50 facts drawn from 120 ----
POOL = [{"id": "0x%064x" % i, "encryptedBlob": "ab" * 200, "encryptedEmbedding": "QUJD" * 300, "decayScore": "0.9",
         "timestamp": "1717000000", "createdAt": "1717000000", "isActive": True, "contentFp": "cd" * 32}
        for i in range(120)]
SETS_JSON = json.dumps([rng.sample(POOL, 50) for _ in range(4)])


def py_merge():
    sets = json.loads(SETS_JSON)
    score, first = {}, {}
    for s in sets:
        for r, f in enumerate(s, start=1):
            score[f["id"]] = score.get(f["id"], 0.0) + 1.0 / (60.0 + r)
            first.setdefault(f["id"], f)
    return json.dumps([first[i] for i in sorted(score, key=lambda i: (-score[i], i))], separators=(",", ":"))


assert qc.merge_expansion_results(SETS_JSON, 60.0) == py_merge()
report("merge_expansion_results (4 x 50 facts)", lambda: qc.merge_expansion_results(SETS_JSON, 60.0), py_merge, 300)

# ---- pin intent ----
LISTS = [("tier_swap_to_hard", ["make that a hard pin", "make this a hard pin", "promote that pin",
                                "upgrade that pin to hard"]),
         ("tier_swap_to_soft", ["downgrade that pin to soft", "make that a soft pin", "make this a soft pin"]),
         ("hard", ["always remember i", "never forget i", "this is a permanent rule", "permanent rule",
                   "rule of thumb:", "rule of thumb,"]),
         ("unpin", ["unpin that", "unpin this", "no longer pin", "remove pin from", "remove the pin from",
                    "i changed my mind about"]),
         ("soft", ["remember this", "pin this", "remember that i", "save that for later", "don't forget i",
                   "dont forget i", "pin that"])]


def py_classify(text):
    low = text.lower()
    if not low.strip():
        return None
    for kind, phrases in LISTS:
        for p in phrases:
            if p in low:
                return json.dumps({"kind": kind, "matched_phrase": p}, separators=(",", ":"))
    return None


for label, utterance in [("match", "Okay, please remember this for later"),
                         ("no match, 400 chars", "Tell me more about the weather in Lisbon today. " * 8),
                         ("non-ASCII", "Bitte merk dir das: Grüße aus Köln, remember that I like it")]:
    assert qc.classify_pin_intent(utterance) == py_classify(utterance)
    report(f"classify_pin_intent ({label})", lambda u=utterance: qc.classify_pin_intent(u),
           lambda u=utterance: py_classify(u), 20000)

# ---- session segmentation: 400 turns of 384 dimensions ----
N, DIM = 400, 384
base = np.random.default_rng(3).standard_normal((8, DIM))
emb = np.repeat(base, N // 8, axis=0) + 0.3 * np.random.default_rng(4).standard_normal((N, DIM))
emb /= np.linalg.norm(emb, axis=1, keepdims=True)
EMB = emb.tolist()
TS = [float(NOW + 60 * i + (5000 if i % 97 == 0 else 0)) for i in range(N)]


def np_segment(ts, e, gap_seconds=1800.0, sim_threshold=0.55):
    e = np.asarray(e)
    sessions = [[0]]
    total = e[0].copy()
    n = np.sqrt(total @ total)
    centroid = total / n if n >= 1e-9 else total.copy()
    for i in range(1, len(ts)):
        gap = ts[i] - ts[i - 1]
        sim = float(e[i] @ centroid)
        if gap > gap_seconds or sim < sim_threshold:
            sessions.append([i])
            total = e[i].copy()
        else:
            sessions[-1].append(i)
            total += e[i]
        n = np.sqrt(total @ total)
        centroid = total / n if n >= 1e-9 else total.copy()
    return sessions


assert qc.segment_sessions(TS, EMB) == np_segment(TS, EMB)
report(f"segment_sessions ({N} x {DIM}, lists in)", lambda: qc.segment_sessions(TS, EMB), lambda: np_segment(TS, EMB),
       20)
report(f"segment_sessions ({N} x {DIM}, ndarray in)", lambda: qc.segment_sessions(TS, emb),
       lambda: np_segment(TS, emb), 20)

# ---- index confirmation ----
REPLY = json.dumps({"data": {"fact": {"id": "0x" + "ab" * 32, "isActive": True, "blockNumber": "123456"}}})


def py_confirm():
    v = json.loads(REPLY)
    return v["data"]["fact"].get("isActive") is True


report("confirm_indexed_parse", lambda: qc.confirm_indexed_parse(REPLY), py_confirm, 50000)
