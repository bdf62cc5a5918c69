"""Inverse-distance transfer (k = 4, exponent 2) from 1M source triangles to 1M target quadrangles:
velkran's operator construction (timed by bench_transfer_idw in C++) against scipy's cKDTree on
the same meshes: centroids in NumPy, tree build, query with every worker, weights in NumPy."""

import sys

import numpy as np
from scipy.spatial import cKDTree

from peer_timing import bench_output, best_seconds


def unit_square(n, triangles):
    """The mesh of bench_transfer_idw.cpp: nodes (i / n, j / n), two TRI3 or one QUAD4 per square."""
    i = np.arange(n + 1, dtype=np.float64) / n
    xy = np.stack(np.meshgrid(i, i, indexing="xy"), axis=-1).reshape(-1, 2)
    jj, ii = np.meshgrid(np.arange(n, dtype=np.uint64), np.arange(n, dtype=np.uint64), indexing="ij")
    a = (jj * (n + 1) + ii).ravel()
    b, c, d = a + 1, a + n + 2, a + n + 1
    if triangles:
        conn = np.stack([a, b, c, a, c, d], axis=1).reshape(-1, 3)
    else:
        conn = np.stack([a, b, c, d], axis=1)
    return xy, conn


def scipy_idw(src_xy, src_conn, tgt_xy, tgt_conn, k=4, p=2.0):
    src = src_xy[src_conn].mean(axis=1)
    tgt = tgt_xy[tgt_conn].mean(axis=1)
    d, idx = cKDTree(src, leafsize=32).query(tgt, k=k, workers=-1)
    with np.errstate(divide="ignore"):
        w = d ** (-p)
    hit = d[:, 0] == 0.0
    w[hit] = 0.0
    w[hit, 0] = 1.0
    w /= w.sum(axis=1, keepdims=True)
    return idx, w


def main():
    out = bench_output("bench_transfer_idw", "idw")
    if out is None:
        return 1
    ours = float(out.strip())
    src = unit_square(708, True)
    tgt = unit_square(1000, False)
    peer = best_seconds(3, lambda: scipy_idw(*src, *tgt))
    print(
        f"transfer inverse distance k=4, 1M TRI3 -> 1M QUAD4: velkran {ours:.3f} s, "
        f"scipy cKDTree (workers=-1) + NumPy {peer:.3f} s, ratio {ours / peer:.2f} (goal: <= 1)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
