"""Runs every benchmark script under bench/ in turn, each in its own process, prints their figures, and writes
bench/README.md: the machine, then one table of every reported figure with its ratio to its floor or its Python
alternative. The whole run takes a few minutes, on two cores too."""
import datetime
import json
import os
import pathlib
import platform
import subprocess
import sys
import tempfile
import time

from _report import format_figure

HERE = pathlib.Path(__file__).resolve().parent
README = HERE / "README.md"


def cell(text):
    # Benchmark labels quote inputs such as "<": keep them literal inside a markdown table.
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("|", "\\|")


def cpu_model():
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def commit():
    try:
        out = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=HERE, capture_output=True, text=True)
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=HERE,
                               capture_output=True, text=True)
    except OSError:
        return None
    if out.returncode != 0:
        return None
    return out.stdout.strip() + (" with uncommitted changes" if dirty.stdout.strip() else "")


def write_readme(rows, failed, seconds):
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    rev = commit()
    lines = [
        "# Benchmarks",
        "",
        "Written by `make bench` (`bench/run_all.py`); do not edit by hand. Each `bench_<family>.py` script says in "
        "its doc string what it measures and against what; run one alone to see its own, fuller printout.",
        "",
        f"- machine: {len(os.sched_getaffinity(0))} cores (`nproc`), {cpu_model()}",
        f"- Python {platform.python_version()} ({platform.python_implementation()}), {platform.system()} "
        f"{platform.release()}",
        f"- run: {started}" + (f", commit {rev}" if rev else "") + f", {seconds:.0f} s in all",
    ]
    if failed:
        lines.append(f"- FAILED, no figures from: {', '.join(failed)}")
    lines += [
        "",
        "Figures are the best of several repetitions on this one machine; expect a few percent of noise, more on a "
        "busy one.",
        "",
        "**figure** is always ours. **ratio** = our figure / the figure in **versus**, inverted for throughputs "
        "(MB/s), so that below 1 means we are faster than the floor or Python alternative, or, for memory, use "
        "less than the input; — where a figure has nothing to be set against.",
        "",
        "| family | benchmark | figure | ratio | versus |",
        "| --- | --- | ---: | ---: | --- |",
    ]
    for family, r in rows:
        ratio = "—" if r["ratio"] is None else format_figure(r["ratio"])
        figure = f"{format_figure(r['figure'])} {cell(r['unit'])}"
        lines.append(f"| {cell(family)} | {cell(r['benchmark'])} | {figure} | {ratio} | {cell(r['versus'] or '—')} |")
    README.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main():
    fd, report_path = tempfile.mkstemp(prefix="qm_bench_", suffix=".jsonl")
    os.close(fd)
    env = dict(os.environ, QM_BENCH_REPORT=report_path)
    rows, failed = [], []
    t0 = time.monotonic()
    try:
        for script in sorted(HERE.glob("bench_*.py")):
            family = script.stem.removeprefix("bench_")
            print(f"=== {script.name}", flush=True)
            with open(report_path, encoding="utf-8") as f:
                offset = len(f.read())
            if subprocess.call([sys.executable, str(script)], env=env) != 0:
                failed.append(script.name)
                continue
            with open(report_path, encoding="utf-8") as f:
                fresh = f.read()[offset:]
            rows += [(family, json.loads(line)) for line in fresh.splitlines() if line.strip()]
    finally:
        os.unlink(report_path)
    write_readme(rows, failed, time.monotonic() - t0)
    print(f"wrote {README.relative_to(HERE.parent)}: {len(rows)} figures in {time.monotonic() - t0:.0f} s")
    if failed:
        print("failed:", ", ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
