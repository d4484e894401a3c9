"""Hands each printed benchmark figure to bench/run_all.py, which gathers them into the table of bench/README.md.

A script run alone (QM_BENCH_REPORT unset) only prints; under run_all.py every report() call appends one JSON line
to the file QM_BENCH_REPORT names. The convention of the table: `figure` is always our own figure, and `ratio` is
our figure / the figure named in `versus` (for times; for throughputs the inverse, so that below 1 always means that
we are faster, or that we use less than the reference). `ratio` is None where a figure has nothing to be set against.
format_figure() formats the figures of both the table and the `versus` texts alike.
"""
import json
import math
import os


def format_figure(x):
    """Three significant digits or so, never in exponent form, thousands grouped."""
    ax = abs(x)
    if ax >= 100:
        return f"{x:,.0f}"
    if ax >= 10:
        return f"{x:.1f}"
    if ax >= 0.1 or ax == 0:
        return f"{x:.2f}"
    return f"{x:.2g}" if ax >= 1e-4 else f"{x:.6f}"


def report(benchmark, figure, unit, ratio, versus):
    path = os.environ.get("QM_BENCH_REPORT")
    if not path:
        return
    if ratio is not None and not math.isfinite(ratio):
        ratio = None
    line = json.dumps({"benchmark": benchmark, "figure": figure, "unit": unit, "ratio": ratio, "versus": versus},
                      ensure_ascii=False)
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")
