"""The mesh of the file benchmarks' peers: the side x side QUAD4 grid with its two fields, built
from NumPy arrays with the formulas of bench/bench_io.h."""

import numpy as np


def grid(side):
    """Coordinates (nodes x 2), QUAD4 connectivity, the scalar field T and the 2-vector field V."""
    ns = side + 1
    k = np.arange(ns * ns)
    xy = np.empty((ns * ns, 2))
    xy[:, 0] = (k % ns) / 3.0
    xy[:, 1] = (k // ns) / 7.0
    c = np.arange(side * side)
    n0 = (c // side) * ns + c % side
    conn = np.stack([n0, n0 + 1, n0 + ns + 1, n0 + ns], axis=1).astype(np.uint64)
    t = c / 9.0
    v = np.stack([c * 0.001, 1.0 / (c + 1)], axis=1)
    return xy, conn, t, v
