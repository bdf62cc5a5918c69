"""The peer of bench_select: the same selections as NumPy boolean masks over the arrays of the
same mesh (the unit square cut into side x side squares, two TRI3 each, nodes at z = 0, families
i % 8, group "g" = families {2, 5}, fields T = frac(i * 0.618...) and V = [T, 1 - T]), each ending in the selected indices as np.flatnonzero gives
them. Prints one line per scenario: name, best seconds, number of selected elements. bench_select.py
times the same scenarios through velkranpy against `numpy_scenarios`."""

import sys

import numpy as np
from peer_timing import best_seconds


def mesh(side):
    i = np.arange(side + 1, dtype=np.float64) / side
    xyz = np.zeros(((side + 1) ** 2, 3))
    xyz[:, :2] = np.stack(np.meshgrid(i, i, indexing="xy"), axis=-1).reshape(-1, 2)
    jj, ii = np.meshgrid(np.arange(side, dtype=np.uint64), np.arange(side, dtype=np.uint64), indexing="ij")
    a = (jj * (side + 1) + ii).ravel()
    b, c, d = a + 1, a + side + 2, a + side + 1
    conn = np.stack([a, b, c, a, c, d], axis=1).reshape(-1, 3)
    families = np.arange(conn.shape[0], dtype=np.uint64) % 8
    t = np.fmod(np.arange(conn.shape[0], dtype=np.float64) * 0.6180339887498949, 1.0)
    v = np.stack([t, 1.0 - t], axis=1)
    return xyz, conn, families, t, v


def numpy_scenarios(xyz, conn, families, t, v):
    """Each scenario's NumPy selection, by name: a function giving the selected indices."""
    g = np.array([2, 5], dtype=np.uint64)
    center, r = np.array([0.5, 0.5, 0.0]), 0.3
    lo, hi = np.array([0.2, 0.2, -1.0]), np.array([0.6, 0.7, 1.0])

    def centroid_sphere():
        c = xyz[conn].mean(axis=1)
        return np.flatnonzero(((c - center) ** 2).sum(axis=1) < r * r)

    def node_box_any():
        inside = np.all((xyz >= lo) & (xyz < hi), axis=1)
        return np.flatnonzero(inside[conn].any(axis=1))

    return {
        "all": lambda: np.flatnonzero(np.ones(families.size, dtype=bool)),
        "group": lambda: np.flatnonzero(np.isin(families, g)),
        "not_group": lambda: np.flatnonzero(~np.isin(families, g)),
        "centroid_sphere": centroid_sphere,
        "node_box_any": node_box_any,
        "field_gt": lambda: np.flatnonzero(t > 0.5),
        "field_rows_gt": lambda: np.flatnonzero(np.all(v > np.array([0.3, 0.2]), axis=1)),
        "mean_x_gt": lambda: np.flatnonzero(xyz[conn, 0].mean(axis=1) > 0.5),
        "group_and_field": lambda: np.flatnonzero(np.isin(families, g) & (t > 0.5)),
    }


def main():
    for name, f in numpy_scenarios(*mesh(int(sys.argv[1]))).items():
        print(name, best_seconds(3, f), f().size, flush=True)


if __name__ == "__main__":
    main()
