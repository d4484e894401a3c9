"""Template digest speed.

build_template_digest on 10,000 claims, each with three entities, once with names drawn from a few dozen spellings
(repeated names: the tallies hit existing entries) and once with every name distinct (every entity normalised and
added). Beside it the same digest computed in plain Python (json, datetime, unicodedata), which the output is checked
against. Prints milliseconds per call and the ratio Python time / our time (above 1: we are faster).
"""
import json
import random
import time
import unicodedata
from datetime import datetime, timezone

import quillmarrow_core as qc
from _report import format_figure, report

NOW = 1714564800
DAY = 86400
N = 10_000
WS = frozenset(" \t\n\r\x0b\x0c\x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000" + "".join(map(chr, range(0x2000, 0x200B))))
CATEGORIES = ["fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig"]
TYPES = ["person", "project", "tool", "company", "concept", "place"]


def best_of(fn, number, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def make_claims(distinct):
    rng = random.Random(7)
    base = ["Quill Marrow", "PostgreSQL", "Lisbon", "Acme Corp", "skynet-lite", "Ana Souza", "Rust", "Zürich"]
    spellings = [s for b in base for s in (b, b.upper(), "  " + b.lower().replace(" ", "   ") + " ")]
    claims = []
    for k in range(N):
        names = [f"Entity {k}-{j} \u00e9" for j in range(3)] if distinct else [rng.choice(spellings) for _ in range(3)]
        t = NOW - rng.randrange(0, 3 * 365 * DAY)
        claims.append({
            "t": f"Claim number {k} about the user's work and preferences", "c": rng.choice(CATEGORIES),
            "cf": 0.9, "i": rng.randrange(1, 11), "sa": "extractor",
            "ea": datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "e": [{"n": n, "tp": rng.choice(TYPES)} for n in names],
        })
    return json.dumps(claims)


def py_normalize(name):
    words = "".join(" " if ch in WS else ch for ch in name).split(" ")
    return unicodedata.normalize("NFC", "".join(ch.lower() for ch in " ".join(w for w in words if w)))


def py_age(t, now):
    s = now - t
    d = s // DAY
    if s < DAY:
        return "today"
    if s < 2 * DAY:
        return "yesterday"
    if s < 30 * DAY:
        return f"{d} days ago"
    if s < 365 * DAY:
        return "1 month ago" if d < 60 else f"{s // (30 * DAY)} months ago"
    return "1 year ago" if d < 730 else f"{s // (365 * DAY)} years ago"


def py_template_digest(claims_json, now):
    # The generated claims all carry a "...Z" time, so fromisoformat stands in for the RFC 3339 reader.
    claims = json.loads(claims_json)
    times = [int(datetime.fromisoformat(c["ea"]).timestamp()) for c in claims]
    scores = [(1.0 / (max((now - t) / DAY, 0.0) / 30.0 + 1.0)) * c["i"] for c, t in zip(claims, times)]
    top = sorted(range(len(claims)), key=lambda k: -scores[k])[:10]
    decisions = sorted((k for k, c in enumerate(claims) if c["c"] == "dec"), key=lambda k: -times[k])[:3]
    names, tally = set(), {}
    for c in claims:
        for e in c["e"]:
            norm = py_normalize(e["n"])
            names.add(norm)
            if e["tp"] == "project" and norm:
                entry = tally.setdefault(norm, [e["n"], 0])
                entry[1] += 1
    projects = [d for _, (d, _) in sorted(tally.items(), key=lambda kv: (-kv[1][1], kv[0]))[:10]]

    def line(k):
        c = claims[k]
        return {"text": c["t"], "category": c["c"], "confidence": c["cf"], "age": py_age(times[k], now)}

    top_lines, dec_lines = [line(k) for k in top], [line(k) for k in decisions]
    text = "Known facts about you:\n" + "".join(f"{n}. {c['text']}\n" for n, c in enumerate(top_lines, 1))
    if dec_lines:
        text += "\nRecent decisions:\n" + "".join(f"- {c['text']}\n" for c in dec_lines)
    if projects:
        text += "\nActive projects: " + ", ".join(projects) + "\n"
    text = text.rstrip("".join(WS)).encode()
    if len(text) > 2000:
        cut = 2000
        while cut and (text[cut] & 0xC0) == 0x80:
            cut -= 1
        text = text[:cut]
    return json.dumps({
        "version": max([0] + times), "compiled_at": datetime.fromtimestamp(now, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "fact_count": len(claims), "entity_count": len(names), "contradiction_count": 0, "identity": "",
        "top_claims": top_lines, "recent_decisions": dec_lines, "active_projects": projects, "active_contradictions": 0,
        "prompt_text": text.decode(),
    }, ensure_ascii=False, separators=(",", ":"))


def main():
    print(f"build_template_digest, {N} claims x 3 entities")
    print(f"{'names':12} {'ours ms':>9} {'python ms':>10} {'ratio':>7}")
    for label, distinct in (("repeated", False), ("distinct", True)):
        claims = make_claims(distinct)
        ours_text = qc.build_template_digest(claims, NOW)
        assert json.loads(ours_text) == json.loads(py_template_digest(claims, NOW)), label
        ours = best_of(lambda: qc.build_template_digest(claims, NOW), 5)
        theirs = best_of(lambda: py_template_digest(claims, NOW), 1, repeat=3)
        print(f"{label:12} {ours * 1e3:9.2f} {theirs * 1e3:10.2f} {theirs / ours:7.1f}")
        report(f"build_template_digest, {N:,} claims x 3 entities, {label} names", ours * 1e3, "ms", ours / theirs,
               f"the same in plain Python ({format_figure(theirs * 1e3)} ms)")


if __name__ == "__main__":
    main()
