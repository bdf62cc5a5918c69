"""Shared by the Python peer drivers: the best or median wall-clock time of a few runs, and the
output of a C++ benchmark executable run in its driver mode."""

import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def best_seconds(runs, f):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best


def median_seconds(runs, f):
    """The median wall-clock time of `runs` calls, steadier than the best on a shared machine."""
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def bench_output(name, *args):
    """Stdout of build/bench/bench/<name> (or $VELKRAN_<NAME>) run with args; None, with a note on
    standard error, when the executable has not been built."""
    exe = os.environ.get("VELKRAN_" + name.upper(), os.path.join(ROOT, "build", "bench", "bench", name))
    if not os.access(exe, os.X_OK):
        print(f"{name}.py: {exe} is missing; build the benchmarks first (bench/run)", file=sys.stderr)
        return None
    return subprocess.run([exe, *args], check=True, capture_output=True, text=True).stdout
