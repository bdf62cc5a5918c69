"""The memory a write needs beyond the mesh itself: a mesh of 3 048 625 HEX8 cells (`build_cmesh`
of a 145^3 grid) and one of 1M PHED cells (`polyze()` of a 100^3 grid), each with one float field,
written in every format that holds it.

Each write runs in a fresh child process that builds the mesh, notes its resident memory (the
interpreter and NumPy included), resets the kernel's peak mark, writes, and reads the peak back;
each is run RUNS times. Prints one line per write with the highest peak divided by the memory
just before the write (the baseline) and the goal where there is one; for HDF5 files what the
write adds to the baseline as a share of the file's size (a writer that holds the whole file in
memory adds at least 1.00 of it); and the best write time, the new file's flush to the disk
included.

    bench_write_memory.py [HEX8_SIDE [PHED_SIDE]]    smaller sides for a quick look"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

RUNS = 3
HDF5 = ("med", "cgns", "vtkhdf")
FORMATS = {"HEX8": ("json", "vtu", "med", "cgns", "vtkhdf"), "PHED": ("json", "vtu", "med", "vtkhdf")}
GOALS = {("HEX8", "med"): 1.3, ("HEX8", "cgns"): 1.3, ("HEX8", "vtkhdf"): 1.3,
         ("PHED", "med"): 1.5, ("PHED", "vtkhdf"): 1.5, ("PHED", "vtu"): 1.5}


def status_kib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {key} in /proc/self/status")


def build(kind, side):
    import velkranpy
    axis = np.arange(side + 1.0)
    mesh = velkranpy.build_cmesh(axis, axis, axis)
    if kind == "PHED":
        mesh = mesh.polyze()
    mesh.set_field("f", {kind: np.linspace(0.0, 1.0, side ** 3)})
    return mesh


def child(kind, side, path):
    """Prints the resident memory before the write, its peak during the write (bytes), the
    write's seconds and the file's size."""
    mesh = build(kind, side)
    before = status_kib("VmRSS")
    # Writing "5" resets the peak resident size to the current one.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    t0 = time.perf_counter()
    mesh.write(path)
    seconds = time.perf_counter() - t0
    print(before * 1024, status_kib("VmHWM") * 1024, seconds, os.path.getsize(path))


def measure(kind, side, path):
    out = subprocess.run([sys.executable, __file__, "--child", kind, str(side), path],
                         check=True, capture_output=True, text=True).stdout.split()
    os.remove(path)
    return int(out[0]), int(out[1]), float(out[2]), int(out[3])


def main(sides):
    with tempfile.TemporaryDirectory() as d:
        for kind, side in sides.items():
            for ext in FORMATS[kind]:
                runs = [measure(kind, side, os.path.join(d, f"mesh.{ext}")) for _ in range(RUNS)]
                before = runs[0][0]
                ratio = max(peak / b for b, peak, _, _ in runs)
                line = f"write memory .{ext} {side ** 3 / 1e6:.2f}M {kind} + 1 field: peak x{ratio:.2f} of {before / 2**20:.0f} MiB before"
                if (kind, ext) in GOALS:
                    line += f" (goal x{GOALS[kind, ext]:.2f})"
                if ext in HDF5:
                    line += f" | adds x{max((peak - b) / size for b, peak, _, size in runs):.2f} of the file"
                print(f"{line} | {min(s for _, _, s, _ in runs):.3f} s")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        sides = [int(a) for a in sys.argv[1:3]]
        main({"HEX8": (sides + [145])[0], "PHED": (sides[1:] + [100])[0]})
