"""Stemmer on long runs of y: linear time.

generate_blind_indices on one token of N y's, bare and followed by "ed", for N = 100,000 and 1,000,000. Along a
run of y's each letter's class (consonant or vowel) follows from the one before it, and every step of the stemmer
scans the word, so this is where a per-letter look-back would turn quadratic. Prints milliseconds per call and the
ratio of the 10x input's time to 10 times the smaller one's (linear: near 1).
"""
import timeit

import quillmarrow_core as qc
from _report import format_figure, report

SMALL, LARGE = 100_000, 1_000_000


def best(text, repeat=9):
    number = max(1, 4_000_000 // len(text))
    return min(timeit.repeat(lambda: qc.generate_blind_indices(text), number=number, repeat=repeat)) / number


def main():
    qc.generate_blind_indices("warm up")
    print(f"{'input':>26} {'ms':>9} {'ratio':>7}")
    for suffix in ("", "ed"):
        label = "'y' x {:,}" + (f" + '{suffix}'" if suffix else "")
        small = best("y" * SMALL + suffix)
        large = best("y" * LARGE + suffix)
        ratio = large / (10 * small)
        print(f"{label.format(SMALL):>26} {small * 1e3:>9.3f}")
        print(f"{label.format(LARGE):>26} {large * 1e3:>9.3f} {ratio:>7.2f}  (to 10x the smaller; linear: ~1)")
        report(f"generate_blind_indices, {label.format(SMALL)}", small * 1e3, "ms", None, "")
        report(f"generate_blind_indices, {label.format(LARGE)}", large * 1e3, "ms", ratio,
               f"10 x its {label.format(SMALL)} time ({format_figure(small * 1e3)} ms; linear)")


if __name__ == "__main__":
    main()
