"""The overlay of long thin slanted cells (boundary-layer cells along a slanted wall), against shapely.

A slanted cell's box covers its neighbours' boxes: the edges of the other mesh it is cut by are split
at every one of them, and a point inside it lies in the boxes of many of them. The strips lean by half
their height over columns and rows of the other mesh; columns meet the strips' corners on the base
line, rows cross every strip. Every operation, in both directions, must give shapely's region.
"""
import numpy as np
import pytest

from test_overlay_subdivisions import check_overlay


def slanted_strips(n, lean=0.5, height=1.0):
    """n parallelograms side by side over [0, 1] on the base line, each leaning by `lean`."""
    xs = np.arange(n + 1) / n
    coords = [[x, 0.0] for x in xs] + [[x + lean, height] for x in xs]
    rows = [[i, i + 1, n + 2 + i, n + 1 + i] for i in range(n)]
    return coords, rows


def columns(k, width=1.5):
    xs = np.linspace(0.0, width, k + 1)
    coords = [[x, y] for x in xs for y in (0.0, 1.0)]
    return coords, [[2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1] for i in range(k)]


def rows(k, width=1.5):
    ys = np.linspace(0.0, 1.0, k + 1)
    coords = [[x, y] for y in ys for x in (0.0, width)]
    return coords, [[2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2] for i in range(k)]


def moved(mesh, origin):
    coords, cells = mesh
    return (np.asarray(coords) + origin).tolist(), cells


# 200 strips: long split lists on the other mesh's edges, and about a hundred boxes over each point
# of the strips (fewer strips over strips: each crossing the other's is a piece).
CASES = [
    ("columns", slanted_strips(200), columns(8)),
    ("rows", slanted_strips(200), rows(4)),
    ("leaning_back_over_rows", slanted_strips(200, lean=-0.7), rows(3)),
    ("strips_over_strips", slanted_strips(48), slanted_strips(36, lean=-0.4)),
]


@pytest.mark.parametrize("swapped", [False, True], ids=["", "swapped"])
@pytest.mark.parametrize("name, strips, other", CASES, ids=[c[0] for c in CASES])
def test_thin_slanted_strips_give_the_region_shapely_gives(name, strips, other, swapped):
    a, b = (other, strips) if swapped else (strips, other)
    check_overlay(*a, *b)


@pytest.mark.parametrize("swapped", [False, True], ids=["", "swapped"])
def test_thin_slanted_strips_far_from_the_origin(swapped):
    origin = (5e5, 5e6)
    a, b = moved(slanted_strips(200), origin), moved(columns(8), origin)
    if swapped:
        a, b = b, a
    check_overlay(*a, *b, origin=origin, rel=1e-9)
