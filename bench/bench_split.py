"""Cartesian grid and refinement: build_cmesh of n x n x n HEX8 cells followed by split, for n = 50
and n = 100, each size in a fresh process so that its peak memory is its own. Linear cost means
the 100 cube, eight times the cells, takes about eight times the time and memory of the 50 cube."""

import json
import resource
import subprocess
import sys
import time


def run(n):
    import numpy as np

    import velkranpy

    axis = np.linspace(0.0, 1.0, n + 1)
    t0 = time.perf_counter()
    grid = velkranpy.build_cmesh(axis, axis, axis)
    t1 = time.perf_counter()
    refined = grid.split()
    t2 = time.perf_counter()
    assert refined.num_elements() == 8 * n ** 3
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps({"build": t1 - t0, "split": t2 - t1, "peak_mb": peak_mb}))


def measure(n):
    out = subprocess.run([sys.executable, __file__, str(n)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    small, large = measure(50), measure(100)
    for n, r in ((50, small), (100, large)):
        print(f"build_cmesh + split of {n}^3 HEX8: build {r['build']:.3f} s, split {r['split']:.3f} s, "
              f"peak memory {r['peak_mb']:.0f} MB")
    time_ratio = (large["build"] + large["split"]) / (small["build"] + small["split"])
    print(f"build_cmesh + split, 100^3 against 50^3 (8x the cells): time x{time_ratio:.1f}, "
          f"peak memory x{large['peak_mb'] / small['peak_mb']:.1f} (goal: about 8, linear)")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1:
        run(int(sys.argv[1]))
        sys.exit(0)
    sys.exit(main())
