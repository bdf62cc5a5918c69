"""Field statistics of one 10M-element scalar block: velkran's mean, std and integral (timed by
bench_statistics in C++, single-threaded, in its fixed summation order) against NumPy's mean,
std and (values * measures).sum() on the same values, measured in the same run.

NumPy advises its large arrays into transparent huge pages, and the library its own large buffers.
The driver prints both ratios: on equal memory (the C++ input arrays advised into huge pages too),
and over C++ input arrays left in plain pages, which shows what the page size alone costs. The
integral adds each product where it is made, without a weighted copy."""

import sys

import numpy as np

from peer_timing import bench_output, best_seconds

N = 10_000_000


def arrays():
    """The arrays of bench_statistics.cpp, bit for bit."""
    i = np.arange(N, dtype=np.uint64)
    values = ((i * np.uint64(2654435761)) % np.uint64(4294967296)).astype(np.float64) / 4294967296.0
    measures = 1.0 + (i % np.uint64(7)).astype(np.float64) / 8.0
    return values, measures


def main():
    text = bench_output("bench_statistics", "peer")
    if text is None:
        return 1
    out = [float(x) for x in text.split()]
    plain, huge, got = out[0:3], out[3:6], out[6:9]
    values, measures = arrays()
    peers = [
        ("mean", lambda: values.mean()),
        ("std", lambda: values.std()),
        ("integral", lambda: (values * measures).sum()),
    ]
    for k, (name, f) in enumerate(peers):
        want = f()
        if not np.isclose(got[k], want, rtol=1e-12, atol=0.0):
            print(f"bench_statistics.py: {name} {got[k]!r} differs from NumPy's {want!r}", file=sys.stderr)
            return 1
        peer = best_seconds(7, f)
        goal = " (goal: <= 1.5)" if name == "mean" else ""
        print(
            f"statistics {name} of 10M values: NumPy {peer:.4f} s; velkran on equal memory {huge[k]:.4f} s, "
            f"ratio {huge[k] / peer:.2f}{goal}; on plain pages {plain[k]:.4f} s, ratio {plain[k] / peer:.2f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
