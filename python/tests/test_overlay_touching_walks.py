"""The overlay of cells whose walks touch themselves: a node repeated, a node lying inside one of the
cell's own edges, edges run along each other there and back or more than once, slits into the
region and out of it. Such a cell is cut as the region its walk bounds, the places its walk winds
round a number of times other than 0; a walk that crosses itself is refused, so the walks here are
drawn at random on a small integer grid and kept when the overlay accepts them.

Some walks have a neighbour: a triangle sharing one of their edges, outside their region.

The oracle is exact: the walk's segments noded by shapely bound faces, and the winding number of the
walk about a point inside each face is counted with fractions. For every operation, in both
orders, the pieces must cover exactly the region the operation promises (their areas add up to it
and their union is it, so no two overlap), and every piece must run counter-clockwise (a cell left
whole excepted: it comes back as given).
"""
import random
from fractions import Fraction

import numpy as np
import pytest

from velkranpy import OverlayOperation, UMesh
from cell_lists import cells
from conftest import fatal_call_error

shapely = pytest.importorskip("shapely")
from shapely.geometry import LineString, Polygon  # noqa: E402
from shapely.ops import polygonize, unary_union  # noqa: E402

FatalCallError = fatal_call_error()
OPERATIONS = ["IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"]


def mesh_of(coords, rows):
    m = UMesh(np.array(coords, float).reshape(-1, 2))
    flat = [n for r in rows for n in r]
    m.add_poly_block("PGON", np.array(flat, np.uint64), np.array(np.cumsum([len(r) for r in rows]), np.uint64))
    return m


def cross(a, b, p):
    return (b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1])


def winding(walk, p):
    """The winding number of the closed walk about p (not on it), exactly."""
    p = (Fraction(p[0]), Fraction(p[1]))
    w = 0
    for i in range(len(walk)):
        a = tuple(map(Fraction, walk[i]))
        b = tuple(map(Fraction, walk[(i + 1) % len(walk)]))
        if a[1] <= p[1]:
            w += b[1] > p[1] and cross(a, b, p) > 0
        else:
            w -= b[1] <= p[1] and cross(a, b, p) < 0
    return w


def region(walk):
    """The faces of the noded walk about which it winds a number of times other than 0."""
    segments = [LineString([a, b]) for a, b in zip(walk, walk[1:] + walk[:1]) if a != b]
    faces = polygonize(unary_union(segments)) if segments else []
    return unary_union([f for f in faces if winding(walk, f.representative_point().coords[0]) != 0])


def signed_area(points):
    return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(points, points[1:] + points[:1]))


def touches_itself(points):
    """Whether the walk passes a point twice: a point repeated, or lying inside one of its edges."""
    if len(set(points)) < len(points):
        return True
    for a, b in zip(points, points[1:] + points[:1]):
        for p in points:
            if p not in (a, b) and cross(a, b, p) == 0 and min(a, b) <= p <= max(a, b):
                return True
    return False


def accepted(coords, rows):
    far = mesh_of([[100, 100], [101, 100], [100, 101]], [[0, 1, 2]])
    try:
        mesh_of(coords, rows).overlay(far, OverlayOperation.IMPRINT)
    except FatalCallError:
        return False
    return True


def touching_walk(rng, size, lengths, step=1.0, shift=(0.0, 0.0)):
    """A walk of grid points that touches itself and that the overlay accepts; a point met again is
    mostly the same node, sometimes a copy of it."""
    while True:
        points = [(rng.randint(0, size) * step + shift[0], rng.randint(0, size) * step + shift[1])
                  for _ in range(rng.randint(*lengths))]
        coords, row, ids = [], [], {}
        for p in points:
            if p not in ids or rng.random() < 0.2:
                ids[p] = len(coords)
                coords.append(list(p))
            row.append(ids[p])
        if signed_area(points) != 0 and touches_itself(points) and accepted(coords, [row]):
            return coords, row


def other_mesh(rng, size):
    """A walk touching itself on the half grid, a 2 x 2 grid of squares, or a triangle."""
    kind = rng.random()
    if kind < 0.4:
        shift = (rng.choice([0.0, -0.5]), rng.choice([0.0, -0.5]))
        coords, row = touching_walk(rng, 2 * size, (3, 7), 0.5, shift)
        return coords, [row]
    if kind < 0.7:
        s, x0, y0 = rng.choice([0.5, 1.0, 1.5]), rng.randint(-1, 2 * size) / 2, rng.randint(-1, 2 * size) / 2
        coords = [[x0 + i * s, y0 + j * s] for j in range(3) for i in range(3)]
        return coords, [[3 * j + i, 3 * j + i + 1, 3 * j + i + 4, 3 * j + i + 3] for j in range(2) for i in range(2)]
    while True:
        corners = [(rng.randint(-1, 2 * size + 1) / 2, rng.randint(-1, 2 * size + 1) / 2) for _ in range(3)]
        if signed_area(corners) > 0:
            return [list(p) for p in corners], [[0, 1, 2]]


def with_a_neighbour(rng, coords, row, size):
    """The walk's mesh with a triangle on one of its edges, sharing that edge's nodes, outside the
    walk's region and crossed by none of its edges; none when no such triangle is found."""
    walk = [tuple(coords[i]) for i in row]
    inside = region(walk)
    for _ in range(20):
        k = rng.randrange(len(row))
        a, b = row[k], row[(k + 1) % len(row)]
        c = (rng.randint(-1, size + 1), rng.randint(-1, size + 1))
        corners = [walk[(k + 1) % len(row)], walk[k], c]
        if walk[k] == c or signed_area(corners) == 0:
            continue
        tri = [b, a, len(coords)] if signed_area(corners) > 0 else [a, b, len(coords)]
        shape = Polygon(corners)
        if shape.intersection(inside).area > 0:
            continue
        if any(shape.buffer(-1e-9).intersects(LineString([p, q])) for p, q in zip(walk, walk[1:] + walk[:1]) if p != q):
            continue
        mesh = coords + [list(c)], [row, tri]
        if accepted(*mesh):
            return mesh
    return None


def check_overlay(c1, r1, c2, r2):
    walks = [[[tuple(c[i]) for i in r] for r in rows] for c, rows in ((c1, r1), (c2, r2))]
    a, b = (unary_union([region(w) for w in ws]) for ws in walks)
    expected = {"IMPRINT": a, "UNION": a.union(b), "INTERSECTION": a.intersection(b), "DIFFERENCE": a.difference(b),
                "SYMMETRIC_DIFFERENCE": a.symmetric_difference(b)}
    given = [w for ws in walks for w in ws]
    for op in OPERATIONS:
        result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), getattr(OverlayOperation, op))
        xy = result.coords()
        total, parts = 0.0, []
        for c in cells(result):
            walk = [tuple(map(float, xy[n])) for n in c]
            area = signed_area(walk)
            if walk not in given:  # a cell left whole comes back as given, either way round
                assert area > 0, (op, c, area)
            total += abs(area)
            parts.append(region(walk))
        covered = unary_union(parts) if parts else Polygon()
        assert total == pytest.approx(expected[op].area, abs=1e-9), op
        assert covered.area == pytest.approx(total, abs=1e-9), op  # no two pieces overlap
        # (Within a hair's breadth: shapely's overlay of a region with itself drawn through other
        # points a rounding apart can go astray.)
        assert expected[op].difference(covered.buffer(1e-7)).area < 1e-9, op
        assert covered.difference(expected[op].buffer(1e-7)).area < 1e-9, op


def test_a_slit_out_of_the_region_along_its_base():
    """The triangle (1, 0), (3, 0), (0, 2), walked from (0, 0) through (1, 0) inside its base and
    back along the base, under a strip across the slit."""
    walk = ([[0, 0], [3, 0], [0, 2], [1, 0]], [[0, 1, 2, 3]])
    strip = ([[0.5, -1], [1.5, -1], [1.5, 3], [0.5, 3]], [[0, 1, 2, 3]])
    check_overlay(*walk, *strip)
    check_overlay(*strip, *walk)


@pytest.mark.parametrize("seed", range(12))
def test_random_walks_touching_themselves(seed):
    """Alone, or beside a neighbour that shares one of its edges (perhaps one it walks twice)."""
    rng = random.Random(seed)
    for _ in range(8):
        size = rng.choice([2, 3, 4])
        coords, row = touching_walk(rng, size, (4, 9))
        mesh = (rng.random() < 0.4 and with_a_neighbour(rng, coords, row, size)) or (coords, [row])
        other = other_mesh(rng, size)
        check_overlay(*mesh, *other)
        check_overlay(*other, *mesh)
