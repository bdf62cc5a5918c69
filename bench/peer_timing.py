"""Wall-clock timing shared by the Python peers of the benchmarks: the best of a few runs."""

import time


def best_seconds(runs, f):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best
