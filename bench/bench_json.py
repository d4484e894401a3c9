"""Speed of the JSON layer against CPython's json module.

Two documents: about 1 MB of claim-shaped records (short keys, texts with escapes and non-ASCII, floats,
small integers, nested entity lists) and an array of 100000 random floats. The C++ side (bench_json.cpp,
compiled here with the project's flags against src/base/json*.cpp) reads them typed and as generic values
and writes them back; the Python side runs json.loads and compact json.dumps on the same texts.
Prints MB/s for each and the ratio (ours / CPython; above 1 is faster).
"""
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

from _report import format_figure, report

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"


def records_document(target_bytes=1_000_000):
    rng = random.Random(7)
    words = ["memory", "project", "prefers", "dark", "mode", "uses", "Rust", "café", "naïve", "日本語",
             "deadline", "Friday", "team", "\"quoted\"", "tab\there", "line\nbreak", "path/to/file", "🙂"]
    cats = ["fact", "pref", "dec", "epi", "goal", "ctx"]
    out = []
    size = 2
    while size < target_bytes:
        rec = {
            "t": " ".join(rng.choice(words) for _ in range(rng.randint(6, 30))),
            "c": rng.choice(cats),
            "cf": round(rng.random(), rng.randint(1, 17)),
            "i": rng.randint(0, 10),
            "sa": rng.choice(["openclaw-plugin", "hermes", "claude-code"]),
        }
        if rng.random() < 0.3:
            rec["cc"] = rng.randint(2, 9)
        if rng.random() < 0.7:
            rec["ea"] = "2025-%02d-%02dT12:%02d:00Z" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 59))
        if rng.random() < 0.6:
            rec["e"] = [{"n": rng.choice(words), "tp": rng.choice(["person", "project", "tool"])}
                        for _ in range(rng.randint(1, 3))]
        text = json.dumps(rec, ensure_ascii=False, separators=(",", ":"))
        out.append(text)
        size += len(text.encode()) + 1
    return "[" + ",".join(out) + "]"


def floats_document(n=100_000):
    rng = random.Random(11)
    values = [rng.uniform(-1, 1) * 10 ** rng.randint(-8, 8) for _ in range(n)]
    return json.dumps(values, separators=(",", ":"))


def per_run(fn):
    runs = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(runs):
            fn()
        if time.perf_counter() - t0 > 0.15:
            break
        runs *= 2
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        for _ in range(runs):
            fn()
        best = min(best, (time.perf_counter() - t0) / runs)
    return best


def build(workdir):
    cxx = os.environ.get("CXX", "g++")
    exe = workdir / "bench_json"
    sources = sorted(str(p) for p in (SRC / "base").glob("json*.cpp")) + [str(SRC / "base" / "error.cpp")]
    cmd = [cxx, "-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math", "-I", str(SRC),
           str(ROOT / "bench" / "bench_json.cpp"), *sources, "-o", str(exe)]
    subprocess.run(cmd, check=True)
    return exe


def main():
    if shutil.which(os.environ.get("CXX", "g++")) is None:
        print("no C++ compiler found; skipping")
        return 0
    records = records_document()
    floats = floats_document()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "records.json").write_text(records, encoding="utf-8")
        (tmp / "floats.json").write_text(floats, encoding="utf-8")
        exe = build(tmp)
        lines = subprocess.run([str(exe), str(tmp / "records.json"), str(tmp / "floats.json")],
                               check=True, capture_output=True, text=True).stdout.split("\n")
    ours = {}
    for line in lines:
        if line.strip():
            name, nbytes, secs = line.split()
            ours[name] = (int(nbytes), float(secs))

    rec_obj = json.loads(records)
    flt_obj = json.loads(floats)
    py = {
        "records.loads": (len(records.encode()), per_run(lambda: json.loads(records))),
        "records.dumps": (len(records.encode()),
                          per_run(lambda: json.dumps(rec_obj, ensure_ascii=False, separators=(",", ":")))),
        "floats.loads": (len(floats), per_run(lambda: json.loads(floats))),
        "floats.dumps": (len(floats), per_run(lambda: json.dumps(flt_obj, separators=(",", ":")))),
    }

    def mbps(entry):
        nbytes, secs = entry
        return nbytes / secs / 1e6

    print(f"records document: {len(records.encode()) / 1e6:.2f} MB, {len(rec_obj)} records;"
          f" floats document: {len(floats) / 1e6:.2f} MB, {len(flt_obj)} values")
    print(f"{'operation':28} {'MB/s':>9} {'CPython MB/s':>13} {'ratio':>7}")
    pairs = [
        ("records.read_typed", "records.loads"),
        ("records.parse_value", "records.loads"),
        ("records.validate", "records.loads"),
        ("records.write_typed", "records.dumps"),
        ("records.write_value", "records.dumps"),
        ("floats.read_typed", "floats.loads"),
        ("floats.parse_value", "floats.loads"),
        ("floats.write_typed", "floats.dumps"),
        ("floats.write_value", "floats.dumps"),
    ]
    for mine, theirs in pairs:
        a, b = mbps(ours[mine]), mbps(py[theirs])
        print(f"{mine:28} {a:9.1f} {b:13.1f} {a / b:7.2f}")
        call = "json.loads" if theirs.endswith("loads") else "json.dumps"
        report(f"C++ {mine}", a, "MB/s", b / a, f"CPython {call} ({format_figure(b)} MB/s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
