"""Speed of the JSON layer against CPython's json module and against simdjson, a C++ peer.

Two documents: about 1 MB of claim-shaped records (short keys, texts with escapes and non-ASCII, floats,
small integers, nested entity lists) and an array of 100000 random floats. The C++ side (bench_json.cpp,
compiled here with the project's flags against src/base/json*.cpp) reads them typed and as generic values
and writes them back; the Python side runs json.loads and compact json.dumps on the same texts.
The C++ peer (bench_json_simdjson.cpp, against Debian's libsimdjson-dev, built with -march=native because its
On-Demand front end takes its SIMD kernels from the compiler's target) reads the records with On-Demand into the
same structs with the same checks, and the floats into a vector; its DOM parser stands for the generic parse and
for validation (it has no validate-only pass), and its to_string of a parsed DOM for both writes (it has no typed
writer). Both C++ programs report what their typed reads found, and the two must agree.
Prints MB/s for each and the ratios (ours / theirs; above 1 is faster).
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


def pkg_config(*args):
    return subprocess.run(["pkg-config", *args, "simdjson"], check=True, capture_output=True, text=True).stdout.split()


def simdjson_flags():
    """(version, compile flags, link flags) of the installed simdjson, or None."""
    try:
        return " ".join(pkg_config("--modversion")), pkg_config("--cflags"), pkg_config("--libs")
    except (OSError, subprocess.CalledProcessError):
        return None


def build_peer(workdir, cflags, libs):
    cxx = os.environ.get("CXX", "g++")
    exe = workdir / "bench_json_simdjson"
    cmd = [cxx, "-std=c++20", "-O2", "-march=native", *cflags, str(ROOT / "bench" / "bench_json_simdjson.cpp"),
           *libs, "-o", str(exe)]
    subprocess.run(cmd, check=True)
    return exe


def run_timings(exe, *paths):
    """{name: (bytes, seconds)} and {check name: its fields} from one C++ program's printout."""
    out = subprocess.run([str(exe), *map(str, paths)], check=True, capture_output=True, text=True).stdout
    timings, checks = {}, {}
    for line in out.splitlines():
        fields = line.split()
        if not fields:
            continue
        if fields[0].startswith("check."):
            checks[fields[0]] = fields[1:]
        else:
            name, nbytes, secs = fields
            timings[name] = (int(nbytes), float(secs))
    return timings, checks


def main():
    if shutil.which(os.environ.get("CXX", "g++")) is None:
        print("no C++ compiler found; skipping")
        return 0
    simdjson = simdjson_flags()
    if simdjson is None:
        print("simdjson not found (pkg-config simdjson): install Debian's libsimdjson-dev")
        return 1
    simdjson_version, cflags, libs = simdjson
    records = records_document()
    floats = floats_document()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "records.json").write_text(records, encoding="utf-8")
        (tmp / "floats.json").write_text(floats, encoding="utf-8")
        ours, our_checks = run_timings(build(tmp), tmp / "records.json", tmp / "floats.json")
        peer, peer_checks = run_timings(build_peer(tmp, cflags, libs), tmp / "records.json", tmp / "floats.json")
    # Both typed reads must have found the same claims and the same numbers.
    if our_checks != peer_checks or set(our_checks) != {"check.records", "check.floats"}:
        print(f"the typed reads disagree: ours {our_checks}, simdjson {peer_checks}")
        return 1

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
    print(f"{'operation':28} {'MB/s':>9} {'CPython MB/s':>13} {'ratio':>7} {'simdjson MB/s':>14} {'ratio':>7}")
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
    peer_does = {
        "read_typed": "On-Demand into the same structs, the same checks",
        "parse_value": "DOM parse, its parser reused",
        "validate": "DOM parse: it has no validate-only pass",
        "write_typed": "to_string of its parsed DOM: it has no typed writer",
        "write_value": "to_string of its parsed DOM",
    }
    for mine, theirs in pairs:
        a, b, c = mbps(ours[mine]), mbps(py[theirs]), mbps(peer[mine])
        print(f"{mine:28} {a:9.1f} {b:13.1f} {a / b:7.2f} {c:14.1f} {a / c:7.2f}")
        call = "json.loads" if theirs.endswith("loads") else "json.dumps"
        report(f"C++ {mine}", a, "MB/s", b / a, f"CPython {call} ({format_figure(b)} MB/s)")
        what = peer_does[mine.split(".", 1)[1]]
        report(f"C++ {mine}, against simdjson", a, "MB/s", c / a,
               f"C++ simdjson {simdjson_version}, {what} ({format_figure(c)} MB/s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
