"""Memory and time of writing a mesh of 145^3 HEX8 cells with one float field as MED, CGNS and
VTKHDF, each write in a fresh process.

Prints one line per format: the write time (flush to the disk included), the peak resident memory
the write adds to what the process held before it, and that peak as a share of the file written
(a writer that builds the whole file in memory adds at least the file's size: 1.00 and more)."""
import os
import subprocess
import sys
import tempfile

SIDE = int(sys.argv[1]) if len(sys.argv) > 1 else 145
# Fresh processes per format: the best time and the largest peak count.
RUNS = 5

CHILD = """
import gc, os, sys, time
import numpy as np
import velkranpy

def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])

side, path = int(sys.argv[1]), sys.argv[2]
axis = [float(i) for i in range(side + 1)]
m = velkranpy.build_cmesh(axis, axis, axis)
m.set_field("T", {"HEX8": np.arange(side ** 3, dtype=np.float64) / 7.0})
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from the memory held now
before = rss_kib("VmRSS")
t0 = time.perf_counter()
m.write(path)
seconds = time.perf_counter() - t0
print(seconds, before, rss_kib("VmHWM"), os.path.getsize(path))
"""


def main():
    with tempfile.TemporaryDirectory() as d:
        for ext in ("med", "cgns", "vtkhdf"):
            path = os.path.join(d, "grid." + ext)
            runs = []
            for _ in range(RUNS):
                out = subprocess.run([sys.executable, "-c", CHILD, str(SIDE), path], check=True, capture_output=True,
                                     text=True).stdout.split()
                runs.append((float(out[0]), int(out[1]), int(out[2]), int(out[3])))
            seconds = min(r[0] for r in runs)
            _, before, peak, size = max(runs, key=lambda r: r[2] - r[1])
            added = (peak - before) / 1024
            print(f"write .{ext} {SIDE ** 3 / 1e6:.2f}M HEX8 + 1 field: {seconds:.3f} s, peak memory +{added:.0f} MiB "
                  f"over {before / 1024:.0f} MiB ({added * 2 ** 20 / size:.2f} x the file's {size / 2 ** 20:.0f} MiB)")
            os.remove(path)


if __name__ == "__main__":
    main()
