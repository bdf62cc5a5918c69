"""The peer of bench_io_med: meshio writing and reading as MED the side x side QUAD4 grid with
two fields, built from NumPy arrays with the formulas of bench/bench_io.h. Writing is
meshio.write of a ready meshio.Mesh; reading is meshio.read. Prints the best write and read
seconds."""

import sys
import time

import meshio
import numpy as np


def grid(side):
    ns = side + 1
    k = np.arange(ns * ns)
    xy = np.empty((ns * ns, 2))
    xy[:, 0] = (k % ns) / 3.0
    xy[:, 1] = (k // ns) / 7.0
    c = np.arange(side * side)
    n0 = (c // side) * ns + c % side
    conn = np.stack([n0, n0 + 1, n0 + ns + 1, n0 + ns], axis=1)
    t = c / 9.0
    v = np.stack([c * 0.001, 1.0 / (c + 1)], axis=1)
    return meshio.Mesh(xy, [("quad", conn)], cell_data={"T": [t], "V": [v]})


def best(runs, f):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    side, path = int(sys.argv[1]), sys.argv[2]
    mesh = grid(side)
    w = best(3, lambda: meshio.write(path, mesh, file_format="med"))
    r = best(3, lambda: meshio.read(path, file_format="med"))
    print(w, r)


if __name__ == "__main__":
    main()
