"""Contradiction detection and resolution speed, JSON reading included.

detect_contradictions and resolve_with_candidates with 20 and 2,000 candidates of 768 dimensions, every candidate
sharing an entity with the new claim and lying inside the similarity band (the worst case: every one is scored
and written out). The share spent reading JSON is measured with the same call on a new claim that names no
entity, which reads all the texts and then stops. For scale, the same detection written with json.loads and
numpy (one matrix-vector product) is timed too. Prints microseconds per call, the parsing share and the ratio
numpy time / our time (above 1: we are faster).
"""
import json
import time

import numpy as np

import quillmarrow_core as qc
from _report import format_figure, report

DIM = 768
NOW = 1_700_000_000
LOWER, UPPER = 0.3, 0.85
WEIGHTS = qc.default_resolution_weights()


def best_of(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def best_of_pair(full, parse_only, repeat):
    """Best times of the two calls, run alternately so that a busy machine slows both alike."""
    best_full = best_parse = float("inf")
    for _ in range(repeat):
        best_full = min(best_full, best_of(full, 1))
        best_parse = min(best_parse, best_of(parse_only, 1))
    return best_full, best_parse


def claim(i, entities):
    return {"t": f"claim number {i}", "c": "fact", "cf": 0.5 + (i % 50) / 100, "i": 5, "cc": 1 + i % 4,
            "sa": "quillmarrow_remember" if i % 3 else "agent", "ea": f"2023-{1 + i % 12:02d}-10T08:00:00Z",
            "e": [{"n": n, "tp": "person"} for n in entities]}


def make_case(n, rng):
    new = rng.standard_normal(DIM).astype(np.float32)
    # noise scaled so that cosines fall around 0.5-0.7, inside the band
    others = (new + 1.3 * rng.standard_normal((n, DIM))).astype(np.float32)
    cands = [{"claim": claim(i, ["Alice Smith", f"Project {i % 7}"]), "id": f"fact-{i}",
              "embedding": others[i].tolist()} for i in range(n)]
    return (json.dumps(claim(-1, ["alice smith"])), json.dumps(claim(-1, [])), json.dumps(new.tolist()),
            json.dumps(cands))


def numpy_detect(new_emb_json, existing_json):
    new = np.asarray(json.loads(new_emb_json), dtype=np.float32).astype(np.float64)
    items = json.loads(existing_json)
    emb = np.asarray([it["embedding"] for it in items], dtype=np.float32).astype(np.float64)
    sims = emb @ new / (np.sqrt((emb * emb).sum(axis=1)) * np.sqrt(new @ new))
    return np.flatnonzero((sims >= LOWER) & (sims < UPPER))


def main():
    rng = np.random.default_rng(11)
    print(f"{'operation':<26}{'candidates':>11}{'µs/call':>12}{'parsing':>10}{'numpy µs':>12}{'ratio':>8}")
    for n in (20, 2000):
        claim_json, plain_json, emb_json, cands_json = make_case(n, rng)
        repeat = 300 if n == 20 else 20
        found = json.loads(qc.detect_contradictions(claim_json, "new", emb_json, cands_json, LOWER, UPPER))
        assert len(found) == n, len(found)
        assert len(numpy_detect(emb_json, cands_json)) == n

        detect, detect_parse = best_of_pair(
            lambda: qc.detect_contradictions(claim_json, "new", emb_json, cands_json, LOWER, UPPER),
            lambda: qc.detect_contradictions(plain_json, "new", emb_json, cands_json, LOWER, UPPER), repeat)
        resolve, resolve_parse = best_of_pair(
            lambda: qc.resolve_with_candidates(claim_json, "new", emb_json, cands_json, WEIGHTS, LOWER, UPPER, NOW,
                                               0.01),
            lambda: qc.resolve_with_candidates(plain_json, "new", emb_json, cands_json, WEIGHTS, LOWER, UPPER, NOW,
                                               0.01), repeat)
        ref = best_of(lambda: numpy_detect(emb_json, cands_json), max(3, repeat // 4))

        for name, full, parse in (("detect_contradictions", detect, detect_parse),
                                  ("resolve_with_candidates", resolve, resolve_parse)):
            print(f"{name:<26}{n:>11}{full * 1e6:>12.1f}{parse / full:>10.0%}{ref * 1e6:>12.1f}"
                  f"{ref / full:>8.2f}")
            report(f"{name}, {n:,} candidates", full * 1e6, "µs", full / ref,
                   f"json.loads + numpy ({format_figure(ref * 1e6)} µs)")
            report(f"{name}, {n:,} candidates: reading the JSON alone", parse * 1e6, "µs", parse / full,
                   f"the whole call ({format_figure(full * 1e6)} µs)")
        print(f"{'':<26}{'':>11}  input {len(cands_json) / 1e6:.2f} MB, "
              f"reading {len(cands_json) / detect_parse / 1e6:.0f} MB/s")


if __name__ == "__main__":
    main()
