"""Consolidation and decision-log search speed.

cluster_facts on 1,000 and 5,000 facts of 768 dimensions, once with few groups (every fact near one of ten
centres) and once with all facts distinct (the worst case: every fact opens a group and is compared with every
earlier one), against a numpy reimplementation of the same greedy grouping (json.loads, then one matrix
product per batch of 64 facts against the leaders so far). find_decision_for_pin on a 10,000-line decision log, target in the
oldest line and absent, against a reimplementation with Python's json module (there is nothing for numpy to do in
a line search). Prints seconds per call and the ratio numpy-or-Python time / our time (above 1: we are faster).
"""
import json
import time

import numpy as np

import quillmarrow_core as qc
from _report import format_figure, report

DIM = 768
THRESHOLD = 0.9


def best_of(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def make_candidates(n, centres, rng):
    if centres:
        base = rng.standard_normal((centres, DIM))
        vecs = base[rng.integers(0, centres, n)] + 0.05 * rng.standard_normal((n, DIM))
    else:
        vecs = rng.standard_normal((n, DIM))
    vecs = vecs.astype(np.float32)
    cands = [
        {"id": f"fact-{i}", "text": f"text {i}", "embedding": v.tolist(), "importance": 0.5,
         "decay_score": float(rng.random()), "created_at": int(i)}
        for i, v in enumerate(vecs)
    ]
    return json.dumps(cands)


def numpy_cluster(text, threshold, batch=64):
    """Same grouping, vectorised the numpy way: each batch of facts is compared with all earlier leaders in one
    matrix product, then settled in order against the leaders opened inside the batch."""
    cands = json.loads(text)
    emb = np.array([c["embedding"] for c in cands], dtype=np.float32).astype(np.float64)
    norms = np.sqrt((emb * emb).sum(axis=1))

    def sims(vectors, vnorms, leaders, lnorms):
        denom = np.outer(vnorms, lnorms)
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(denom == 0.0, 0.0, (vectors @ leaders.T) / denom)

    leader_idx = []
    groups = []
    for start in range(0, len(cands), batch):
        stop = min(start + batch, len(cands))
        old = len(leader_idx)
        if old:
            hits = sims(emb[start:stop], norms[start:stop], emb[leader_idx], norms[leader_idx]) >= threshold
            first = np.where(hits.any(axis=1), hits.argmax(axis=1), -1)
        else:
            first = np.full(stop - start, -1)
        for j, i in enumerate(range(start, stop)):
            g = int(first[j])
            if g < 0 and len(leader_idx) > old:
                new = leader_idx[old:]
                s = sims(emb[i:i + 1], norms[i:i + 1], emb[new], norms[new])[0] >= threshold
                if s.any():
                    g = old + int(s.argmax())
            if g < 0:
                leader_idx.append(i)
                groups.append([i])
            else:
                groups[g].append(i)
    out = []
    for g in groups:
        best = g[0]
        for m in g[1:]:
            a, b = cands[m], cands[best]
            if a["decay_score"] > b["decay_score"] or (
                a["decay_score"] == b["decay_score"]
                and (a["created_at"] > b["created_at"]
                     or (a["created_at"] == b["created_at"] and len(a["text"].encode()) > len(b["text"].encode())))
            ):
                best = m
        rep = cands[best]["id"]
        out.append({"representative": rep, "duplicates": [cands[m]["id"] for m in g if cands[m]["id"] != rep]})
    return out


def log_line(i, new_id, existing_id):
    comps = {"confidence": 0.9, "corroboration": 1.0, "recency": 0.5, "validation": 0.7, "weighted_total": 0.61}
    return json.dumps({
        "ts": 1_700_000_000 + i, "entity_id": "0123456789abcdef", "new_claim_id": new_id,
        "existing_claim_id": existing_id, "similarity": 0.6, "action": "supersede_existing", "reason": "new_wins",
        "winner_score": 0.7, "loser_score": 0.5, "winner_components": comps, "loser_components": comps,
        "loser_claim_json": json.dumps({"t": f"old fact number {i}", "c": "fact", "cf": 0.9}), "mode": "active",
    }, separators=(",", ":"))


def python_find(fact_id, role, log):
    for piece in reversed([p for p in log.split("\n") if p]):
        try:
            e = json.loads(piece)
        except ValueError:
            continue
        if not isinstance(e, dict) or e.get("action") != "supersede_existing":
            continue
        if e.get("winner_components") is None or e.get("loser_components") is None:
            continue
        if (role == "winner" and e.get("new_claim_id") == fact_id) or (
            role == "loser" and e.get("existing_claim_id") == fact_id
        ):
            return json.dumps(e, separators=(",", ":"))
    return None


def main():
    rng = np.random.default_rng(12)
    print(f"{'case':44} {'ours s':>9} {'numpy s':>9} {'ratio':>7}")
    for n in (1000, 5000):
        for label, centres in (("few groups", 10), ("all distinct", 0)):
            text = make_candidates(n, centres, rng)
            repeat = 3 if n == 1000 else 1
            ours = best_of(lambda: qc.cluster_facts(text, THRESHOLD), repeat)
            theirs = best_of(lambda: numpy_cluster(text, THRESHOLD), repeat)
            groups = len(json.loads(qc.cluster_facts(text, THRESHOLD)))
            assert groups == len(numpy_cluster(text, THRESHOLD))
            print(f"{f'cluster_facts {n} x {DIM}, {label} ({groups})':44} {ours:9.4f} {theirs:9.4f} "
                  f"{theirs / ours:7.1f}")
            report(f"cluster_facts {n:,} x {DIM}, {label} ({groups:,} groups)", ours * 1e3, "ms", ours / theirs,
                   f"json.loads + numpy greedy grouping ({format_figure(theirs * 1e3)} ms)")

    lines = [log_line(0, "target", "loser-of-target")]
    lines += [log_line(i, f"new-{i}", f"old-{i}") for i in range(1, 10_000)]
    log = "\n".join(lines) + "\n"
    print(f"{'case':44} {'ours s':>9} {'python s':>9} {'ratio':>7}")
    for label, fact_id in (("oldest line", "target"), ("absent", "nobody")):
        ours = best_of(lambda: qc.find_decision_for_pin(fact_id, "winner", log), 5)
        theirs = best_of(lambda: python_find(fact_id, "winner", log), 3)
        mine = qc.find_decision_for_pin(fact_id, "winner", log)
        assert (mine is None) == (python_find(fact_id, "winner", log) is None)
        print(f"{f'find_decision_for_pin 10,000 lines, {label}':44} {ours:9.4f} {theirs:9.4f} {theirs / ours:7.1f}")
        report(f"find_decision_for_pin 10,000 lines, {label}", ours * 1e3, "ms", ours / theirs,
               f"Python json line search ({format_figure(theirs * 1e3)} ms)")


if __name__ == "__main__":
    main()
