"""Claim functions speed.

canonicalize_claim and validate_memory_claim_v1 on a full claim, parse_claim_or_legacy on a fact document and on
plain text (not JSON: both the generic and the strict reading fail), is_pinned_claim_json on a compact claim (the v1
reading fails first) and deterministic_entity_id on a short name, each against a Python peer built from json,
unicodedata and hashlib. Only the entity-id peer does the same work; the others do less than our function, and each
row's label says what its peer does and leaves out. Beside them, normalize_entity_name("Alice") against
"Alice".lower(), the cheapest Python call that returns a new name (aim: at most twice its time):
- canonicalize_claim: a strict typed read (every field's type, the enumerations, number ranges, required fields,
  entity records) and a canonical write. Its peer reorders and filters the keys and drops the default values, the
  same output for this claim, but checks nothing and copies the entities unread.
- validate_memory_claim_v1: the same strict read of the v1 form, the schema version and a canonical write. Its peer
  is a json.loads + json.dumps round trip: no check, and neither the key order nor the omissions of the canonical form.
- parse_claim_or_legacy: a generic parse, then the legacy fields taken out and a claim built and written as JSON. Its
  peer is json.loads alone (fact document) or a json.loads that fails and is caught (plain text).
- is_pinned_claim_json: a generic parse, then a strict read of the compact claim. Its peer is json.loads and a look
  at "st", with no strict read.
Prints microseconds per call and the ratio Python time / our time (above 1: we are faster); a row with an aim also
prints our time / Python time, the ratio its aim bounds.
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
    # (name, ours, the peer, what the peer does, calls per repetition[, aim for ours / the peer])
    rows = [
        ("canonicalize_claim", lambda: qc.canonicalize_claim(CLAIM), lambda: py_canonical(CLAIM),
         "json.loads, keys filtered and ordered, defaults dropped, json.dumps: no type, enum, range or "
         "required-field check, entities copied unread", 20000),
        ("validate_memory_claim_v1", lambda: qc.validate_memory_claim_v1(V1), lambda: json.dumps(json.loads(V1)),
         "json.loads + json.dumps round trip: no schema check, no canonical key order or omissions", 20000),
        ("parse_claim_or_legacy (fact doc)", lambda: qc.parse_claim_or_legacy(FACT_DOC), lambda: json.loads(FACT_DOC),
         "json.loads alone: no legacy claim built or written", 20000),
        ("parse_claim_or_legacy (plain text)", lambda: qc.parse_claim_or_legacy(PLAIN), lambda: py_plain(PLAIN),
         "json.loads failing, caught: no legacy claim built or written", 20000),
        ("is_pinned_claim_json (compact)", lambda: qc.is_pinned_claim_json(CLAIM),
         lambda: json.loads(CLAIM)["st"] == "p",
         "json.loads + a look at \"st\": no strict read of the claim", 20000),
        ("deterministic_entity_id", lambda: qc.deterministic_entity_id(NAME), lambda: py_entity_id(NAME),
         "the same in Python: white space collapsed, str.lower per character, unicodedata NFC, hashlib.sha256", 20000),
        ('normalize_entity_name("Alice")', lambda: qc.normalize_entity_name("Alice"), lambda: "Alice".lower(),
         '"Alice".lower(): lower-casing alone, no white space handling, no NFC', 200000, 2),
    ]
    print(f"{'function':36} {'ours us':>9} {'python us':>10} {'ratio':>7}")
    for name, ours, theirs, peer, calls, *aim in rows:
        a = best_of(ours, calls)
        b = best_of(theirs, calls)
        aim_note = f"  (ours / python {a / b:.2f}, aim ≤ {aim[0]})" if aim else ""
        print(f"{name:36} {a * 1e6:9.2f} {b * 1e6:10.2f} {b / a:7.2f}{aim_note}")
        aim_text = f"; aim: ratio ≤ {aim[0]}" if aim else ""
        report(name, a * 1e6, "µs", a / b, f"{peer} ({format_figure(b * 1e6)} µs{aim_text})")


if __name__ == "__main__":
    main()
