"""LshHasher at the production shape (640 dimensions, 20 tables, 32 bits): construction time against its aim, and
one hash() against its floor and against NumPy.

The floor is memory bandwidth: a hash takes one dot product of the embedding with each of the 640 hyperplanes, so
it reads all 20 x 32 x 640 binary64 values (3.3 MB) once and does one multiply-add per value it reads. The floor is
measured as a plain read of that many bytes, NumPy's max() over a buffer of the same size (in these repeated
calls both stay in the last-level cache, so this is the cache's bandwidth, not DRAM's). Beside it, NumPy's
matrix-vector product of the same shape (640 x 640 binary64), with and without converting the Python list first.
BLAS runs on one thread, as the hash does. Prints the figures and the ratios (aims: construction <= 30 ms,
hash <= 100 us)."""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # the hash runs on one thread: so does the product it is set against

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
    plane_bytes = planes.nbytes
    # A plain read of the hyperplane bytes: a max() over them as integers, which has no NaN rule to check and
    # which NumPy streams with vector instructions.
    words = planes.reshape(-1).view(np.int64)
    read = best(lambda: words.max(), number=2000)
    vec = np.array(embedding)
    matvec = best(lambda: planes @ vec, number=2000)
    # The product with the list conversion a Python caller pays too.
    matvec_list = best(lambda: planes @ np.array(embedding), number=2000)

    mb = plane_bytes / 1e6
    print(f"{'figure':52} {'value':>10} {'ratio':>8}")
    print(f"{'construction (640, 20, 32), ms':52} {construct * 1e3:10.2f} {construct * 1e3 / CONSTRUCT_AIM_MS:8.2f}"
          "  (to the 30 ms aim)")
    print(f"{'hash of one 640-dim embedding, us':52} {hash_one * 1e6:10.2f} {hash_one * 1e6 / HASH_AIM_US:8.2f}"
          "  (to the 100 us aim)")
    print(f"{f'floor: plain read of {mb:.1f} MB (numpy max), us':52} {read * 1e6:10.2f} {hash_one / read:8.2f}"
          f"  (hash / floor; {plane_bytes / read / 1e9:.1f} GB/s, the hash {plane_bytes / hash_one / 1e9:.1f} GB/s)")
    print(f"{'numpy (640 x 640) @ vector, us':52} {matvec * 1e6:10.2f} {hash_one / matvec:8.2f}"
          "  (hash / product)")
    print(f"{'numpy (640 x 640) @ np.array(list), us':52} {matvec_list * 1e6:10.2f} {hash_one / matvec_list:8.2f}"
          "  (hash / product with conversion)")
    report("LshHasher construction (640, 20, 32)", construct * 1e3, "ms", construct * 1e3 / CONSTRUCT_AIM_MS,
           "the 30 ms aim")
    report("LshHasher.hash, one 640-dim embedding", hash_one * 1e6, "µs", hash_one * 1e6 / HASH_AIM_US,
           "the 100 µs aim")
    report(f"LshHasher.hash against its floor, memory bandwidth (it reads {mb:.1f} MB of hyperplanes)",
           hash_one * 1e6, "µs", hash_one / read,
           f"a plain read of {mb:.1f} MB: numpy max() over a buffer that size ({format_figure(read * 1e6)} µs, "
           f"{format_figure(plane_bytes / read / 1e9)} GB/s)")
    report("LshHasher.hash against numpy's matrix-vector product", hash_one * 1e6, "µs", hash_one / matvec,
           f"numpy (640 x 640) @ vector, one thread ({format_figure(matvec * 1e6)} µs)")
    report("LshHasher.hash against numpy's matrix-vector product, list converted", hash_one * 1e6, "µs",
           hash_one / matvec_list,
           f"numpy (640 x 640) @ np.array(list), one thread ({format_figure(matvec_list * 1e6)} µs)")


if __name__ == "__main__":
    main()
