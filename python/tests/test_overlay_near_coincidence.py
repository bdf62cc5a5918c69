"""Overlay of geometry that nearly coincides: edges on one line to rounding, nodes one rounding
apart, small cells across the edges of large ones or inside far larger ones.

Two meshes of one domain share their boundary only to the rounding of their coordinates; far
from the origin that rounding is larger than the distances between the two boundaries' nodes and
the other mesh's edges. Copies of one point computed twice differ by a unit in the last place.
A crossing close to a small cell's corner is no corner of the large cell's edge. Every case
states what the exact geometry gives; the lake meshes are also judged by shapely.
"""
import json
import pathlib

import numpy as np
import pytest

import velkranpy
from velkranpy import OverlayOperation, UMesh, build_cmesh
from cell_lists import cells

u64 = np.uint64
OPERATIONS = ["IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"]


def regular(kind, coords, rows):
    m = UMesh(np.array(coords, dtype=float))
    m.add_regular_block(kind, np.array(rows, u64))
    return m


def polygons(kind_rows, coords):
    m = UMesh(np.array(coords, dtype=float))
    data = np.concatenate([np.array(r, u64) for r in kind_rows])
    m.add_poly_block("PGON", data, np.cumsum([len(r) for r in kind_rows]).astype(u64))
    return m


def piece_areas(m):
    """Each cell's area, from its nodes relative to its first (exact differences wherever it lies)."""
    xy = m.coords()
    areas = []
    for c in cells(m):
        p = xy[c] - xy[c[0]]
        areas.append(0.5 * float(np.sum(p[:, 0] * np.roll(p[:, 1], -1) - np.roll(p[:, 0], -1) * p[:, 1])))
    return areas


def square(x0, y0, side):
    return regular("QUAD4", [[x0, y0], [x0 + side, y0], [x0 + side, y0 + side], [x0, y0 + side]], [[0, 1, 2, 3]])


# Edge A0A1 of one triangle lies on edge B0B1 of the other to the rounding of coordinates near
# 1e5 (its ends 1.8e-12 and 5.4e-12 off each other's line, the spacing there 1.5e-11): one piece,
# the triangle A, whose area (moved back exactly) is 6.09904502529384.
FAR_A = [[99984.0159306487, 99939.81289659833], [99986.91233860422, 99937.73392736248],
         [99987.9715254836, 99941.18512390208]]
FAR_B = [[99981.11952269723, 99941.89186583128], [99989.80874655569, 99935.65495812954],
         [99989.7839557625, 99944.79176177492]]

# A QUAD4 whose left nodes are one unit in the last place right of the other mesh's (0.3 and
# 0.30000000000000004), beside PGON cells one of which is 1e-5 wide.
QUAD_AT_03 = [[0.30000000000000004, 0.5], [0.4, 0.5], [0.4, 0.6000000000000001], [0.30000000000000004, 0.6000000000000001]]
PGONS_AT_03 = [[0.3, 0.4], [0.30001, 0.4], [0.4, 0.4], [0.4, 0.5], [0.3, 0.5], [0.30001, 0.5], [0.4, 0.6], [0.3, 0.6]]

# The same 8 x 8 grid of cells 1e-5 across, its abscissas computed in two ways.
H, K = 1e-5, 1e5
GRID_A = np.array([0.3 + i * H for i in range(9)])
GRID_B = np.array([(0.3 * K + i) / K for i in range(9)])


# A cell whose left edge (x = 1000) has the other mesh's left nodes one unit in the last place to
# its right: edges of the other mesh lie beside it, outside its box, on its line to rounding.
BESIDE_X = 1000.0
BESIDE_U = float(np.spacing(BESIDE_X))


def beside_cell():
    x = BESIDE_X
    return regular("QUAD4", [[x, 0], [x + 1, 0], [x + 1, 3], [x, 3]], [[0, 1, 2, 3]])


def beside_column():
    x, u = BESIDE_X, BESIDE_U
    nodes = [[x, 0], [x + 1, 0], [x + u, 1], [x + 1, 1], [x + u, 2], [x + 1, 2], [x, 3], [x + 1, 3]]
    return regular("QUAD4", nodes, [[0, 1, 3, 2], [2, 3, 5, 4], [4, 5, 7, 6]])


def snap_case(length, width, depth):
    """The square [0, length]^2 and a square `width` wide across its bottom edge, its top `depth`
    above that edge: the crossings lie `depth` from the small square's top corners."""
    return (lambda: square(0, 0, length), lambda: square(length / 2, depth - width, width))


REPRODUCERS = [
    # name, mesh1, mesh2, operation, pieces, total area, relative tolerance of the area
    ("far_edges_on_one_line", lambda: regular("TRI3", FAR_A, [[0, 1, 2]]),
     lambda: regular("TRI3", FAR_B, [[0, 1, 2]]), "IMPRINT", 1, 6.09904502529384, 1e-10),
    ("far_edges_on_one_line", lambda: regular("TRI3", FAR_A, [[0, 1, 2]]),
     lambda: regular("TRI3", FAR_B, [[0, 1, 2]]), "INTERSECTION", 1, 6.09904502529384, 1e-10),
    ("one_rounding_apart", lambda: regular("QUAD4", QUAD_AT_03, [[0, 1, 2, 3]]),
     lambda: polygons([[0, 1, 2, 3, 4], [4, 5, 3, 6, 7]], PGONS_AT_03), "IMPRINT", 1, 0.01, 1e-12),
    ("one_rounding_apart", lambda: regular("QUAD4", QUAD_AT_03, [[0, 1, 2, 3]]),
     lambda: polygons([[0, 1, 2, 3, 4], [4, 5, 3, 6, 7]], PGONS_AT_03), "INTERSECTION", 1, 0.01, 1e-12),
    ("one_rounding_apart", lambda: regular("QUAD4", QUAD_AT_03, [[0, 1, 2, 3]]),
     lambda: polygons([[0, 1, 2, 3, 4], [4, 5, 3, 6, 7]], PGONS_AT_03), "UNION", 2, 0.02, 1e-12),
    ("one_rounding_apart", lambda: regular("QUAD4", QUAD_AT_03, [[0, 1, 2, 3]]),
     lambda: polygons([[0, 1, 2, 3, 4], [4, 5, 3, 6, 7]], PGONS_AT_03), "DIFFERENCE", 0, 0.0, 0.0),
    ("grids_one_rounding_apart", lambda: build_cmesh(np.array([0.30002, 0.30002999999999996, 0.30004]), np.array([0, 1e-5])),
     lambda: build_cmesh(np.array([0.30002, 0.30003, 0.30004]), np.array([0, 1e-5])), "UNION", 2, 2e-10, 1e-9),
    ("grid_abscissas_computed_twice", lambda: build_cmesh(GRID_A, GRID_A), lambda: build_cmesh(GRID_B, GRID_B),
     "IMPRINT", 64, 64 * H * H, 1e-9),
    ("grid_abscissas_computed_twice", lambda: build_cmesh(GRID_A, GRID_A), lambda: build_cmesh(GRID_B, GRID_B),
     "UNION", 64, 64 * H * H, 1e-9),
    ("edge_one_unit_beside", beside_cell, beside_column, "IMPRINT", 3, 3.0, 1e-12),
    ("edge_one_unit_beside", beside_cell, beside_column, "INTERSECTION", 3, 3.0, 1e-12),
    ("edge_one_unit_beside", beside_cell, beside_column, "DIFFERENCE", 0, 0.0, 0.0),
    # A crossing near a small cell's corner is no corner of the large cell: the piece between the
    # large cell's edge and the small cell's top keeps its area, and the large cell its own.
    ("small_cell_across_1000", *snap_case(1000.0, 1e-3, 5e-5), "INTERSECTION", 1, 1e-3 * 5e-5, 1e-9),
    ("small_cell_across_1000", *snap_case(1000.0, 1e-3, 5e-5), "IMPRINT", 2, 1e6, 1e-9),
    ("small_cell_across_10", *snap_case(10.0, 1e-2, 1e-6), "INTERSECTION", 1, 1e-2 * 1e-6, 1e-9),
    ("small_cell_across_10", *snap_case(10.0, 1e-2, 1e-6), "IMPRINT", 2, 100.0, 1e-9),
    ("metre_cell_across_1e6", *snap_case(1e6, 1.0, 0.05), "INTERSECTION", 1, 0.05, 1e-9),
    ("metre_cell_across_1e6", *snap_case(1e6, 1.0, 0.05), "IMPRINT", 2, 1e12, 1e-9),
    ("crossing_1e-7_from_a_corner", *snap_case(1.0, 1e-3, 1e-7), "INTERSECTION", 1, 1e-3 * 1e-7, 1e-9),
    ("crossing_1e-7_from_a_corner", *snap_case(1.0, 1e-3, 1e-7), "IMPRINT", 2, 1.0, 1e-9),
]


@pytest.mark.parametrize("mesh1, mesh2, operation, count, area, rel",
                         [pytest.param(*case[1:], id=f"{case[0]}-{case[3]}") for case in REPRODUCERS])
def test_nearly_coinciding_geometry_gives_the_exact_pieces(mesh1, mesh2, operation, count, area, rel):
    areas = piece_areas(mesh1().overlay(mesh2(), getattr(OverlayOperation, operation)))
    assert len(areas) == count
    assert all(a > 0 for a in areas)
    assert sum(areas) == pytest.approx(area, rel=rel, abs=0.0)


# --- two meshes of one domain ---------------------------------------------------------------------

LAKE = json.loads((pathlib.Path(__file__).with_name("data") / "lake_meshes.json").read_text())

# Where users keep such meshes: at the origin, and at projected coordinates (eastings, northings).
PLACEMENTS = [(0.0, 0.0), (1e5, 1e5), (512345.0, 5123456.0), (0.0, 5123456.0)]


def lake(name, placement):
    mesh = LAKE[name]
    return regular("TRI3", np.array(mesh["nodes"]) + np.array(placement), mesh["triangles"])


def lake_region(name, placement):
    from shapely.geometry import Polygon
    from shapely.ops import unary_union

    xy = (np.array(LAKE[name]["nodes"]) + np.array(placement)) - np.array(placement)
    return unary_union([Polygon(xy[t]) for t in LAKE[name]["triangles"]])


@pytest.fixture(scope="module")
def at_origin():
    fine, coarse = lake("fine", (0.0, 0.0)), lake("coarse", (0.0, 0.0))
    return {op: piece_areas(fine.overlay(coarse, getattr(OverlayOperation, op))) for op in OPERATIONS}


@pytest.mark.parametrize("placement", PLACEMENTS, ids=["origin", "1e5", "utm", "northing"])
@pytest.mark.parametrize("operation", OPERATIONS)
def test_two_meshes_of_one_domain_overlay_alike_wherever_they_lie(at_origin, placement, operation):
    pytest.importorskip("shapely")
    fine, coarse = lake("fine", placement), lake("coarse", placement)
    out = fine.overlay(coarse, getattr(OverlayOperation, operation))
    areas = piece_areas(out)
    r1, r2 = lake_region("fine", placement), lake_region("coarse", placement)
    expected = {"IMPRINT": r1, "UNION": r1.union(r2), "INTERSECTION": r1.intersection(r2),
                "DIFFERENCE": r1.difference(r2), "SYMMETRIC_DIFFERENCE": r1.symmetric_difference(r2)}[operation].area
    spacing = float(np.spacing(max(abs(c) for c in placement) + 100.0))
    assert sum(areas) == pytest.approx(expected, rel=1e-9, abs=spacing * (r1.length + r2.length))
    assert all(a > 0 for a in areas)
    # Their boundaries lie on one another to rounding, so the difference is empty everywhere,
    # and there are as many pieces as at the origin, with the same areas to the rounding of the coordinates.
    assert len(areas) == len(at_origin[operation])
    assert sum(areas) == pytest.approx(sum(at_origin[operation]), rel=1e-12, abs=spacing * r1.length)


# --- a small cell inside a far larger one ---------------------------------------------------------

def exact_area(points):
    """Twice the area of a walk, exactly (its coordinates as fractions)."""
    from fractions import Fraction

    p = [(Fraction(x), Fraction(y)) for x, y in points]
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(p, p[1:] + p[:1])) / 2


# Which of the five operations keep the small square (every one but those that take mesh2 away
# from mesh1), and the area each leaves, from the two squares' areas, the large one first.
KEEPS_SMALL = {"IMPRINT": True, "UNION": True, "INTERSECTION": True, "DIFFERENCE": False, "SYMMETRIC_DIFFERENCE": False}


def expected_area(operation, large, small, large_first):
    first = large if large_first else small
    return {"IMPRINT": first, "UNION": large, "INTERSECTION": small, "SYMMETRIC_DIFFERENCE": large - small,
            "DIFFERENCE": large - small if large_first else 0}[operation]


@pytest.mark.parametrize("half_width", [1e15, 1e16, 1e17])
@pytest.mark.parametrize("placement", [(0.0, 0.0), (512345.0, 5123456.0)], ids=["origin", "utm"])
@pytest.mark.parametrize("large_first", [True, False], ids=["large_first", "small_first"])
@pytest.mark.parametrize("operation", OPERATIONS)
def test_a_unit_square_inside_a_square_of_half_width_far_beyond_it_survives(half_width, placement, large_first,
                                                                             operation):
    # The large square's rounding (2 at 1e16) exceeds the unit square's whole area: the pieces
    # inside it are still as exact as their own coordinates.
    shapely = pytest.importorskip("shapely.geometry")
    x0, y0 = placement
    large = square(x0 - half_width, y0 - half_width, 2 * half_width)
    small = square(x0, y0, 1.0)
    out = (large.overlay(small, getattr(OverlayOperation, operation)) if large_first
           else small.overlay(large, getattr(OverlayOperation, operation)))
    xy = out.coords()
    walks = [xy[c] for c in cells(out)]
    assert all(exact_area(w) > 0 for w in walks)
    unit = shapely.box(x0, y0, x0 + 1.0, y0 + 1.0)
    kept = [w for w in walks if shapely.Polygon(w).equals(unit)]
    assert len(kept) == (1 if KEEPS_SMALL[operation] else 0)
    corners = large.coords()
    assert sum(exact_area(w) for w in walks) == expected_area(operation, exact_area(corners), 1, large_first)
