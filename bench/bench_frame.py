"""Call overhead of the boundary: a no-argument and a one-text-argument function against CPython builtins
of the same calling convention. Prints ns per call and the ratio (aim: within 1.5x)."""
import os
import sys
import timeit

import quillmarrow_core as qc
from _report import format_figure, report


def per_call_ns(stmt, number=1_000_000, repeat=7):
    best = min(timeit.repeat(stmt, number=number, repeat=repeat))
    return best / number * 1e9


def main():
    rows = []
    noargs = per_call_ns(qc.confirm_indexed_default_poll_ms)
    builtin_noargs = per_call_ns(sys.getrecursionlimit)
    rows.append(("no-argument call", noargs, builtin_noargs, "sys.getrecursionlimit()"))

    # Same shape as the builtin: one str in, an existing object out (no result allocation on either side).
    text_arg = per_call_ns(lambda: qc.py_is_valid_memory_type("claim"))
    builtin_text = per_call_ns(lambda: os.fspath("user"))
    rows.append(("one text argument", text_arg, builtin_text, 'os.fspath("user")'))

    text_kw = per_call_ns(lambda: qc.py_is_valid_memory_type(value="claim"))
    builtin_kw = per_call_ns(lambda: os.fspath(path="user"))
    rows.append(("one text argument by keyword", text_kw, builtin_kw, 'os.fspath(path="user")'))

    # A real lookup that builds a float result, for scale.
    weight = per_call_ns(lambda: qc.source_weight("user"))
    rows.append(("one text argument, float result", weight, builtin_text, 'os.fspath("user")'))

    print(f"{'call':32} {'ours ns':>9} {'builtin ns':>11} {'ratio':>7}")
    for name, ours, theirs, builtin in rows:
        print(f"{name:32} {ours:9.1f} {theirs:11.1f} {ours / theirs:7.2f}")
        report(name, ours, "ns", ours / theirs, f"builtin {builtin} ({format_figure(theirs)} ns)")


if __name__ == "__main__":
    main()
