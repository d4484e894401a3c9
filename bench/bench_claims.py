"""Claim functions speed.

canonicalize_claim and validate_memory_claim_v1 on a full claim, parse_claim_or_legacy on a fact document and on
plain text (not JSON: both the generic and the strict reading fail), is_pinned_claim_json on a compact claim (the v1 reading fails first) and
deterministic_entity_id on a short name, against the same work done with Python's json, unicodedata and hashlib.
Prints microseconds per call and the ratio Python time / our time (above 1: we are faster).
"""
import hashlib
import json
import time
import unicodedata

import quillmarrow_core as qc
from _report import format_figure, report

CLAIM = json.dumps({
    "t": "Prefers dark roast coffee in the morning, tea after 3pm", "c": "pref", "cf": 0.92, "i": 7, "cc": 3,
    "sa": "extractor-v2", "ea": "2024-05-01T08:30:00Z",
    "e": [{"n": "coffee", "tp": "concept"}, {"n": "Alice Smith", "tp": "person", "r": "user"}], "st": "a",
})
V1 = json.dumps({
    "id": "0190f0e4-7c1a-7000-8000-000000000001", "text": "Always run the linter before committing",
    "type": "directive", "source": "user", "created_at": "2024-05-01T08:30:00Z", "scope": "work",
    "entities": [{"name": "linter", "type": "tool"}], "importance": 8, "confidence": 0.95, "pin_status": "pinned",
    "metadata": {"topics_discussed": ["ci", "style"]},
})
FACT_DOC = json.dumps({"a": "agent-7", "s": "chat", "t": "The user lives in Lisbon"})
PLAIN = "The user lives in Lisbon"
NAME = "  Alice   Smith "
KEYS = ["t", "c", "cf", "i", "cc", "sa", "sc", "ea", "e", "sup", "sby", "vf", "st"]
WS = frozenset(" \t\n\r\x0b\x0c\x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000" + "".join(map(chr, range(0x2000, 0x200B))))


def best_of(fn, number, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def py_canonical(text):
    c = json.loads(text)
    out = {k: c[k] for k in KEYS if k in c and c[k] is not None}
    out["cf"] = float(out["cf"])
    if out.get("cc") == 1:
        del out["cc"]
    if out.get("st") == "a":
        del out["st"]
    if not out.get("e", [1]):
        del out["e"]
    return json.dumps(out, ensure_ascii=False, separators=(",", ":"))


def py_plain(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def py_entity_id(name):
    words = "".join(" " if ch in WS else ch for ch in name).split(" ")
    norm = unicodedata.normalize("NFC", "".join(ch.lower() for ch in " ".join(w for w in words if w)))
    return hashlib.sha256(norm.encode()).hexdigest()[:16]


def main():
    assert py_entity_id(NAME) == qc.deterministic_entity_id(NAME)
    rows = [
        ("canonicalize_claim", lambda: qc.canonicalize_claim(CLAIM), lambda: py_canonical(CLAIM)),
        ("validate_memory_claim_v1", lambda: qc.validate_memory_claim_v1(V1), lambda: json.dumps(json.loads(V1))),
        ("parse_claim_or_legacy (fact doc)", lambda: qc.parse_claim_or_legacy(FACT_DOC), lambda: json.loads(FACT_DOC)),
        ("parse_claim_or_legacy (plain text)", lambda: qc.parse_claim_or_legacy(PLAIN), lambda: py_plain(PLAIN)),
        ("is_pinned_claim_json (compact)", lambda: qc.is_pinned_claim_json(CLAIM), lambda: json.loads(CLAIM)["st"] == "p"),
        ("deterministic_entity_id", lambda: qc.deterministic_entity_id(NAME), lambda: py_entity_id(NAME)),
    ]
    print(f"{'function':36} {'ours us':>9} {'python us':>10} {'ratio':>7}")
    for name, ours, theirs in rows:
        a = best_of(ours, 20000)
        b = best_of(theirs, 20000)
        print(f"{name:36} {a * 1e6:9.2f} {b * 1e6:10.2f} {b / a:7.2f}")
        report(name, a * 1e6, "µs", a / b, f"the same in Python ({format_figure(b * 1e6)} µs)")


if __name__ == "__main__":
    main()
