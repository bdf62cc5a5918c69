"""Overlay (intersection) of two 300 x 300 QUAD4 grids, the second shifted up by a third of a cell:
velkran's overlay (timed by bench_overlay in C++) against shapely on the same grids: an STRtree
over the second grid's cells, every candidate pair of cells from it, and shapely's vectorised
intersection of each pair."""

import sys

import numpy as np
import shapely
from shapely.strtree import STRtree

from peer_timing import bench_output, best_seconds


def quad_grid(n, y0):
    """The grid of bench_overlay.cpp: nodes (i / n, y0 + j / n), one counter-clockwise quad per cell."""
    h = 1.0 / n
    t = np.arange(n + 1, dtype=np.float64) * h
    x, y = np.meshgrid(t, t + y0, indexing="xy")
    xy = np.stack([x, y], axis=-1)
    corners = np.stack([xy[:-1, :-1], xy[:-1, 1:], xy[1:, 1:], xy[1:, :-1]], axis=2).reshape(-1, 4, 2)
    return shapely.polygons(corners)


def shapely_intersection(cells1, cells2):
    tree = STRtree(cells2)
    i1, i2 = tree.query(cells1)
    pieces = shapely.intersection(cells1[i1], cells2[i2])
    return pieces[shapely.area(pieces) > 0]


def main():
    n = 300
    out = bench_output("bench_overlay", "seconds", str(n))
    if out is None:
        return 1
    ours = float(out.strip())
    cells1, cells2 = quad_grid(n, 0.0), quad_grid(n, 1.0 / (3 * n))
    pieces = shapely_intersection(cells1, cells2)
    peer = best_seconds(3, lambda: shapely_intersection(cells1, cells2))
    print(
        f"overlay intersection, 2 x {n}^2 QUAD4 shifted by a third of a cell: velkran {ours:.3f} s, "
        f"shapely STRtree + intersection of {len(pieces)} pieces {peer:.3f} s, ratio {ours / peer:.2f} (goal: < 1)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
