"""ConstantPiecewise location against an exact oracle.

Every source cell of these meshes is a convex polygon, a box or a tetrahedron (or, for the
L-shaped polygon, the union of two boxes), and the test decides whether it holds a point, inside
or on its boundary, in exact rational arithmetic on the point's floats. Each point must go to the
first cell that holds it and a point that no cell holds to the default value. The points cover
every kind of shared entity (edges, vertices, faces and the diagonals of split boxes), the outer
boundary, points a hair outside it and random points.
"""

from fractions import Fraction

import numpy as np
import pytest

import velkranpy

UMesh = velkranpy.UMesh
transfer = velkranpy.transfer
u64 = np.uint64

HAIR_AT_ZERO = 2.0 ** -60  # one ulp of 0 would be subnormal, below the exact predicates' range


# --- exact membership -----------------------------------------------------------------------------

def sign(v):
    return (v > 0) - (v < 0)


def cross2(a, b, p):
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])


def convex_polygon_holds(vertices, p):
    """Closed convex polygon of non-zero area, in either orientation, collinear vertices allowed:
    the signed areas of p against the edges sum to twice the area, so p is held exactly when none
    of them has the sign opposite to the others."""
    v = [tuple(map(Fraction, q)) for q in vertices]
    q = tuple(map(Fraction, p))
    signs = {sign(cross2(v[i], v[(i + 1) % len(v)], q)) for i in range(len(v))}
    return not {1, -1} <= signs


def polygon_holds(vertices, p):
    """Closed polygon, convex or not: p on an edge (no turn, within the edge's box), or else an
    odd number of edges crossing the ray from p along +x (each edge taken half-open in y)."""
    v = [tuple(map(Fraction, q)) for q in vertices]
    q = tuple(map(Fraction, p))
    inside = False
    for a, b in zip(v, v[1:] + v[:1]):
        if cross2(a, b, q) == 0 and min(a[0], b[0]) <= q[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= q[1] <= max(a[1], b[1]):
            return True
        if (a[1] > q[1]) != (b[1] > q[1]):
            x = a[0] + (q[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
            inside ^= x > q[0]
    return inside


def det3(u, v, w):
    return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0])
            + u[2] * (v[0] * w[1] - v[1] * w[0]))


def volume6(a, b, c, d):
    return det3([b[k] - a[k] for k in range(3)], [c[k] - a[k] for k in range(3)], [d[k] - a[k] for k in range(3)])


def tet_holds(corners, p):
    """Closed tetrahedron: p put in place of any corner never turns it over."""
    c = [tuple(map(Fraction, q)) for q in corners]
    q = tuple(map(Fraction, p))
    whole = sign(volume6(*c))
    for i in range(4):
        part = sign(volume6(*(q if k == i else c[k] for k in range(4))))
        if part == -whole:
            return False
    return True


def box_holds(lo, hi, p):
    return all(lo[k] <= p[k] <= hi[k] for k in range(len(p)))


class Cell:
    """One source cell: its closed membership and the box around it."""

    def __init__(self, points, holds):
        pts = np.asarray(points, dtype=float)
        self.lo, self.hi = pts.min(axis=0), pts.max(axis=0)
        self.holds = holds

    def __call__(self, p):
        return box_holds(self.lo, self.hi, p) and self.holds(p)


def polygon_cell(vertices):
    return Cell(vertices, lambda p: convex_polygon_holds(vertices, p))


def boxes_cell(boxes):
    corners = [c for lo_hi in boxes for c in lo_hi]
    return Cell(corners, lambda p: any(box_holds(lo, hi, p) for lo, hi in boxes))


def tet_cell(corners):
    return Cell(corners, lambda p: tet_holds(corners, p))


def expected_cells(cells, points):
    return [next((n for n, held in enumerate(c(p) for c in cells) if held), -1) for p in points]


# --- meshes -----------------------------------------------------------------------------------------
# n x n squares of side 1/n on the unit square (n^3 cubes on the unit cube); node (i, j[, k]) has
# number i + (n + 1) j [+ (n + 1)^2 k].

def lattice_nodes(n, dim):
    axis = np.arange(n + 1) / n
    grids = np.meshgrid(*([axis] * dim), indexing="ij")
    return np.stack([g.ravel(order="F") for g in grids], axis=1)


def node2(n, i, j):
    return i + (n + 1) * j


def quad4_grid(n=4):
    nodes = lattice_nodes(n, 2)
    conn, cells = [], []
    for j in range(n):
        for i in range(n):
            q = [node2(n, i, j), node2(n, i + 1, j), node2(n, i + 1, j + 1), node2(n, i, j + 1)]
            conn.append(q if (i + j) % 2 else q[::-1])  # every other one clockwise
            cells.append(boxes_cell([(nodes[q[0]], nodes[q[2]])]))
    m = UMesh(nodes)
    m.add_regular_block("QUAD4", np.array(conn, u64))
    return m, "QUAD4", cells


def tri3_grid(n=4):
    """Each square split along one diagonal or the other, some triangles clockwise."""
    nodes = lattice_nodes(n, 2)
    conn, cells = [], []
    for j in range(n):
        for i in range(n):
            a, b, c, d = node2(n, i, j), node2(n, i + 1, j), node2(n, i + 1, j + 1), node2(n, i, j + 1)
            halves = [[a, b, c], [a, c, d]] if (i + 2 * j) % 3 else [[a, b, d], [d, c, b]]
            for t in halves:
                conn.append(t)
                cells.append(polygon_cell(nodes[t]))
    m = UMesh(nodes)
    m.add_regular_block("TRI3", np.array(conn, u64))
    return m, "TRI3", cells


def pgon_grid():
    """Squares of side 1/4 through the nodes of the 1/8 lattice (every side has its midpoint as a
    vertex), except the top right 2 x 2 squares: an L of three with its reflex corner at
    (3/4, 3/4), and the square left in its notch."""
    n = 8
    nodes = lattice_nodes(n, 2)

    def ring(coords):
        return [node2(n, i, j) for i, j in coords]

    def square_ring(i, j):  # lower left corner (2i, 2j) on the 1/8 lattice
        x, y = 2 * i, 2 * j
        return ring([(x, y), (x + 1, y), (x + 2, y), (x + 2, y + 1), (x + 2, y + 2), (x + 1, y + 2), (x, y + 2),
                     (x, y + 1)])

    rows, cells = [], []
    for j in range(4):
        for i in range(4):
            if i >= 2 and j >= 2:
                continue
            r = square_ring(i, j)
            rows.append(r if (i + j) % 2 else r[::-1])
            cells.append(polygon_cell(nodes[r]))
    l_ring = ring([(4, 4), (5, 4), (6, 4), (7, 4), (8, 4), (8, 5), (8, 6), (7, 6), (6, 6), (6, 7), (6, 8), (5, 8),
                   (4, 8), (4, 7), (4, 6), (4, 5)])
    rows.append(l_ring)
    cells.append(boxes_cell([((0.5, 0.5), (1.0, 0.75)), ((0.5, 0.5), (0.75, 1.0))]))
    rows.append(square_ring(3, 3))
    cells.append(polygon_cell(nodes[square_ring(3, 3)]))
    m = UMesh(nodes)
    m.add_poly_block("PGON", np.array([v for r in rows for v in r], u64), np.cumsum([len(r) for r in rows]).astype(u64))
    return m, "PGON", cells


def node3(n, i, j, k):
    return i + (n + 1) * (j + (n + 1) * k)


def hex8_grid(n=2):
    """HEX8 cubes, every other one listed with its top and bottom exchanged (turned inside out)."""
    nodes = lattice_nodes(n, 3)
    conn, cells = [], []
    for k in range(n):
        for j in range(n):
            for i in range(n):
                bottom = [node3(n, i, j, k), node3(n, i + 1, j, k), node3(n, i + 1, j + 1, k), node3(n, i, j + 1, k)]
                top = [v + (n + 1) ** 2 for v in bottom]
                conn.append(bottom + top if (i + j + k) % 2 == 0 else top + bottom)
                cells.append(boxes_cell([(nodes[bottom[0]], nodes[top[2]])]))
    m = UMesh(nodes)
    m.add_regular_block("HEX8", np.array(conn, u64))
    return m, "HEX8", cells


def phed_grid(n=2):
    m, _, cells = hex8_grid(n)
    return m.polyze(), "PHED", cells


# Around the diagonal from corner (0, 0, 0) to corner (1, 1, 1) of a box: neighbouring boxes split
# this way meet in the same triangles.
SIX_TETS_RING = [(1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 1, 1), (0, 0, 1), (1, 0, 1)]


def tet4_grid(n=2):
    nodes = lattice_nodes(n, 3)
    conn, cells = [], []
    for k in range(n):
        for j in range(n):
            for i in range(n):
                def corner(c):
                    return node3(n, i + c[0], j + c[1], k + c[2])

                for r in range(6):
                    t = [corner((0, 0, 0)), corner(SIX_TETS_RING[r]), corner(SIX_TETS_RING[(r + 1) % 6]), corner((1, 1, 1))]
                    conn.append(t if r % 2 else [t[1], t[0], t[2], t[3]])  # both orientations
                    cells.append(tet_cell(nodes[t]))
    m = UMesh(nodes)
    m.add_regular_block("TET4", np.array(conn, u64))
    return m, "TET4", cells


MESHES_2D = {"QUAD4": quad4_grid, "TRI3": tri3_grid, "PGON": pgon_grid}
MESHES_3D = {"HEX8": hex8_grid, "PHED": phed_grid, "TET4": tet4_grid}


# --- points -----------------------------------------------------------------------------------------

def lattice_points(dim, step, margin):
    axis = np.arange(-margin, 1 + margin + step / 2, step)
    return [tuple(p) for p in np.stack(np.meshgrid(*([axis] * dim), indexing="ij"), axis=-1).reshape(-1, dim)]


def off_the_outer_boundary(dim, rng, count):
    """Points on the unit square's (cube's) boundary moved a hair outwards and a hair inwards."""
    out = []
    for _ in range(count):
        p = list(rng.random(dim))
        axis, side = rng.integers(dim), rng.integers(2)
        for inwards in (False, True):
            q = list(p)
            if side == 1:
                q[axis] = np.nextafter(1.0, 0.0 if inwards else 2.0)
            else:
                q[axis] = HAIR_AT_ZERO if inwards else -HAIR_AT_ZERO
            out.append(tuple(q))
    return out


def on_shared_entities_2d(rng, count):
    """Points on the grid lines x = k/4 and y = k/4 and on the diagonals of the squares."""
    out = []
    for _ in range(count):
        k, i, t = rng.integers(5), rng.integers(4), rng.integers(0, 2 ** 20) / 2 ** 22  # t in [0, 1/4)
        out += [(k / 4, rng.random()), (rng.random(), k / 4), (i / 4 + t, k % 4 / 4 + t), (i / 4 + t, k % 4 / 4 + 0.25 - t)]
    return out


def on_shared_entities_3d(rng, count):
    """Points on the faces x = 1/2, y = 1/2 and z = 1/2, on the diagonals of those faces and on the
    boxes' main diagonals, which the split boxes share as tetrahedron edges."""
    out = []
    for _ in range(count):
        a, b = rng.random(2)
        t = rng.integers(0, 2 ** 20) / 2 ** 21  # t in [0, 1/2)
        c = rng.integers(2) / 2
        out += [(0.5, a, b), (a, 0.5, b), (a, b, 0.5), (0.5, c + t, t), (t, 0.5, c + t), (c + t, t, 0.5), (c + t, c + t, t + 0.5 * rng.integers(2))]
    return out


def random_points(dim, rng, count):
    return [tuple(p) for p in rng.uniform(-0.1, 1.1, (count, dim))]


# --- location ---------------------------------------------------------------------------------------

def located(source, cell_type, points):
    """The number of the source cell each point goes to, -1 for the default."""
    pts = np.array(points, dtype=float)
    target = UMesh(pts)
    target.add_regular_block("VERTEX", np.arange(len(pts), dtype=u64).reshape(-1, 1))
    source.set_field("n", {cell_type: np.arange(source.num_elements(), dtype=float)})
    return transfer.ConstantPiecewise(source, target, def_val=-1.0).eval("n")["VERTEX"].astype(int).tolist()


def check(source, cell_type, cells, points):
    got = located(source, cell_type, points)
    want = expected_cells(cells, points)
    inside = [all(0 <= c <= 1 for c in p) for p in points]
    assert [w >= 0 for w in want] == inside, "the oracle's cells should tile the unit square or cube"
    wrong = [(p, g, w) for p, g, w in zip(points, got, want) if g != w]
    assert not wrong, f"{len(wrong)} of {len(points)} points misplaced, first ones (point, got, want): {wrong[:5]}"


@pytest.mark.parametrize("kind", MESHES_2D)
def test_planar_cells_hold_the_points_on_their_edges_and_vertices(kind):
    source, cell_type, cells = MESHES_2D[kind]()
    rng = np.random.default_rng(len(kind))
    points = (lattice_points(2, 1 / 16, 1 / 16) + off_the_outer_boundary(2, rng, 200)
              + on_shared_entities_2d(rng, 200) + random_points(2, rng, 1000))
    check(source, cell_type, cells, points)


@pytest.mark.parametrize("kind", MESHES_3D)
def test_solid_cells_hold_the_points_on_their_faces_edges_and_vertices(kind):
    source, cell_type, cells = MESHES_3D[kind]()
    rng = np.random.default_rng(10 + len(kind))
    points = (lattice_points(3, 1 / 8, 1 / 8) + off_the_outer_boundary(3, rng, 200)
              + on_shared_entities_3d(rng, 100) + random_points(3, rng, 800))
    if kind == "TET4":
        # Points whose coordinates are rounded twelfths sit a rounding away from the faces and
        # edges of the split boxes; the first two were once lost or put in a far tetrahedron.
        points += [(0.5, 0.5833333333333333, 1 / 12), (5 / 22, 0.5, 16 / 22)] + lattice_points(3, 1 / 12, 1 / 12)
    check(source, cell_type, cells, points)


# --- centroids of grids on grids --------------------------------------------------------------------

def cmesh(n):
    return velkranpy.build_cmesh(np.linspace(0.0, 1.0, n + 1), np.linspace(0.0, 1.0, n + 1))


def test_a_target_row_on_the_shared_edge_takes_the_lower_cell():
    source = cmesh(2)
    source.set_field("v", {"QUAD4": np.array([1.0, 2.0, 3.0, 4.0])})
    values = transfer.ConstantPiecewise(source, cmesh(3), def_val=-1.0).eval("v")["QUAD4"]
    assert values.tolist() == [1, 1, 2, 1, 1, 2, 3, 3, 4]


@pytest.mark.parametrize("kind", ["QUAD4", "TRI3", "PGON"])
@pytest.mark.parametrize("n_source, n_target", [(2, 3), (2, 5), (4, 6)])
def test_every_target_centroid_of_a_covering_grid_is_located(kind, n_source, n_target):
    if kind == "TRI3":
        source, cell_type, cells = tri3_grid(n_source)
    else:
        source, cell_type, cells = quad4_grid(n_source)
        if kind == "PGON":
            source, cell_type = source.polyze(), "PGON"
    source.set_field("n", {cell_type: np.arange(source.num_elements(), dtype=float)})
    target = cmesh(n_target)
    got = transfer.ConstantPiecewise(source, target, def_val=-1.0).eval("n")["QUAD4"].astype(int).tolist()
    assert -1 not in got
    assert got == expected_cells(cells, [tuple(c) for c in target.eval(velkranpy.C)["QUAD4"]])


# --- prisms over non-convex faces -------------------------------------------------------------------
# Each face of a PHED is split into a fan from its smallest node number; from most corners of an
# L-, U- or comb-shaped cap some fan triangles reach over a notch.

L_SHAPE = [(2, 0), (2, 1), (1, 1), (1, 2), (0, 2), (0, 0)]
NOTCHED = {
    "L": L_SHAPE,
    "U": [(0, 0), (3, 0), (3, 2), (2, 2), (2, 1), (1, 1), (1, 2), (0, 2)],
    "comb": [(0, 0), (5, 0), (5, 2), (4, 2), (4, 1), (3, 1), (3, 2), (2, 2), (2, 1), (1, 1), (1, 2), (0, 2)],
}
FACE_SEPARATOR = np.iinfo(np.uint64).max


def prisms(polygons, smallest=0):
    """One PHED per polygon, from z = 0 to z = 1; the first polygon's corner `smallest` has the
    smallest node number."""
    nodes, rows = [], []
    for k, poly in enumerate(polygons):
        n, first = len(poly), len(nodes)
        turn = smallest if k == 0 else 0
        order = poly[turn:] + poly[:turn]
        nodes += [(x, y, z) for z in (0.0, 1.0) for x, y in order]
        bottom = [first + (i - turn) % n for i in range(n)]
        top = [b + n for b in bottom]
        faces = [bottom, top[::-1]] + [[bottom[i], bottom[(i + 1) % n], top[(i + 1) % n], top[i]] for i in range(n)]
        rows.append([v for f in faces for v in f + [FACE_SEPARATOR]][:-1])
    m = UMesh(np.array(nodes, dtype=float))
    m.add_poly_block("PHED", np.array([v for r in rows for v in r], u64), np.cumsum([len(r) for r in rows]).astype(u64))
    return m


def test_a_point_over_the_notch_of_a_cap_goes_to_the_cell_that_holds_it():
    points = [(1.2, 1.2, 0.0), (1.2, 1.2, 1.0), (1.2, 1.2, 0.5), (0.8, 0.8, 0.0)]
    assert located(prisms([L_SHAPE]), "PHED", points) == [-1, -1, -1, 0]
    notch = [(1, 1), (2, 1), (2, 2), (1, 2)]
    assert located(prisms([L_SHAPE, notch]), "PHED", points) == [1, 1, 1, 0]


@pytest.mark.parametrize("shape, smallest", [(s, i) for s, poly in NOTCHED.items() for i in range(len(poly))])
def test_prisms_over_non_convex_faces_hold_exactly_their_closed_region(shape, smallest):
    poly = NOTCHED[shape]
    width = max(x for x, _ in poly)
    points = [(x, y, z) for x in np.arange(-0.5, width + 0.6, 0.25) for y in np.arange(-0.5, 2.6, 0.25)
              for z in (-0.25, 0.0, 0.5, 1.0, 1.25)]
    want = [0 if 0 <= z <= 1 and polygon_holds(poly, (x, y)) else -1 for x, y, z in points]
    assert located(prisms([poly], smallest), "PHED", points) == want
