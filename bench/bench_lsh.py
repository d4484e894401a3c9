"""LshHasher at the production shape (640 dimensions, 20 tables, 32 bits): construction time against its aim,
and one hash() against NumPy's matrix-vector product of the same shape (640 x 640 binary64), its floor.
Prints the figures and the ratios (aims: construction <= 30 ms, hash <= 100 us)."""
import math
import timeit

import numpy as np

import quillmarrow_core as qc
from _report import format_figure, report

DIMS, TABLES, BITS = 640, 20, 32
SEED = bytes(range(32))
CONSTRUCT_AIM_MS = 30.0
HASH_AIM_US = 100.0


def best(stmt, number, repeat=7):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def main():
    construct = best(lambda: qc.LshHasher(SEED, DIMS, TABLES, BITS), number=3)
    hasher = qc.LshHasher(SEED, DIMS, TABLES, BITS)
    embedding = [math.sin(0.37 * i) for i in range(DIMS)]
    hash_one = best(lambda: hasher.hash(embedding), number=2000)

    planes = np.random.default_rng(1).normal(size=(TABLES * BITS, DIMS))
    vec = np.array(embedding)
    floor = best(lambda: planes @ vec, number=2000)
    # The floor with the list conversion a Python caller pays too.
    floor_list = best(lambda: planes @ np.array(embedding), number=2000)

    print(f"{'figure':44} {'value':>10} {'ratio':>8}")
    print(f"{'construction (640, 20, 32), ms':44} {construct * 1e3:10.2f} {construct * 1e3 / CONSTRUCT_AIM_MS:8.2f}"
          "  (to the 30 ms aim)")
    print(f"{'hash of one 640-dim embedding, us':44} {hash_one * 1e6:10.2f} {hash_one * 1e6 / HASH_AIM_US:8.2f}"
          "  (to the 100 us aim)")
    print(f"{'numpy (640 x 640) @ vector, us':44} {floor * 1e6:10.2f} {hash_one / floor:8.2f}"
          "  (hash / floor)")
    print(f"{'numpy (640 x 640) @ np.array(list), us':44} {floor_list * 1e6:10.2f} {hash_one / floor_list:8.2f}"
          "  (hash / floor with conversion)")
    report("LshHasher construction (640, 20, 32)", construct * 1e3, "ms", construct * 1e3 / CONSTRUCT_AIM_MS,
           "the 30 ms aim")
    report("LshHasher.hash, one 640-dim embedding", hash_one * 1e6, "µs", hash_one * 1e6 / HASH_AIM_US,
           "the 100 µs aim")
    report("LshHasher.hash against its floor", hash_one * 1e6, "µs", hash_one / floor,
           f"numpy (640 x 640) @ vector ({format_figure(floor * 1e6)} µs)")
    report("LshHasher.hash against its floor, list converted", hash_one * 1e6, "µs", hash_one / floor_list,
           f"numpy (640 x 640) @ np.array(list) ({format_figure(floor_list * 1e6)} µs)")


if __name__ == "__main__":
    main()
