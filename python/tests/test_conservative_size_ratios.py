"""The two-dimensional conservative transfer between cells of very different sizes.

A pair of cells meets in the frame of the smaller one, so a cell 2^-40 of its partner keeps the
rounding of its own size: a small source inside a large target hands over its whole amount, a small
target inside a large source receives its value, and a small cell across the edge two large ones
share, over a vertex where slanted cells meet, or over a node that lies on an edge of a large cell
without being one of its nodes (a hanging node), is split between them into parts that add up to
it. The judge is exact arithmetic on the stored floats (fractions).
"""
from fractions import Fraction

import numpy as np
import pytest

import velkranpy

u64 = np.uint64


def polygon_mesh(points, cells, kind):
    m = velkranpy.UMesh(np.array(points, dtype=np.float64))
    m.add_regular_block(kind, np.array(cells, dtype=u64))
    return m


def square(x0, y0, w):
    """One QUAD4 over [x0, x0 + w] x [y0, y0 + w] and its exact area as stored."""
    x1, y1 = x0 + w, y0 + w
    m = polygon_mesh([[x0, y0], [x1, y0], [x1, y1], [x0, y1]], [[0, 1, 2, 3]], "QUAD4")
    return m, (Fraction(x1) - Fraction(x0)) * (Fraction(y1) - Fraction(y0))


def exact_area(points):
    """The area of the polygon through the stored points, in fractions (shoelace)."""
    p = [(Fraction(float(x)), Fraction(float(y))) for x, y in points]
    return abs(sum(p[i - 1][0] * p[i][1] - p[i][0] * p[i - 1][1] for i in range(len(p)))) / 2


def moved_amounts(source, target):
    """Per target cell, what a source field of ones, taken as extensive, hands it."""
    source.set_field("one", {kind: np.ones(len(m)) for kind, m in source.measure().items()})
    out = velkranpy.transfer.ConservativeP0(source, target).eval("one", extensive=True)
    return np.concatenate([out[k] for k in target.block_types()])


def relative_error(got, exact):
    return abs(Fraction(float(got)) - exact) / exact


# (offset, exponents k of the small cell's width 2^-k): far from the origin only widths the stored
# coordinates can still tell apart.
PLACEMENTS = [((0.0, 0.0), [10, 20, 25, 30, 40]), ((0.3, 0.6), [10, 25, 40]), ((512_345.0, 5_123_456.0), [10, 15, 20])]
CASES = [(off, k) for off, ks in PLACEMENTS for k in ks]
IDS = [f"2^-{k} at {off}" for off, k in CASES]


@pytest.mark.parametrize("offset, k", CASES, ids=IDS)
def test_a_small_source_inside_a_large_target_hands_over_its_whole_amount(offset, k):
    w = 2.0**-k
    source, exact = square(offset[0] + 0.3, offset[1] + 0.6, w)
    target, _ = square(offset[0], offset[1], 1.0)
    assert exact > 0
    assert relative_error(moved_amounts(source, target)[0], exact) <= 1e-12


@pytest.mark.parametrize("offset, k", CASES, ids=IDS)
def test_a_small_target_inside_a_large_source_receives_its_value(offset, k):
    w = 2.0**-k
    target, exact = square(offset[0] + 0.3, offset[1] + 0.6, w)
    source, _ = square(offset[0], offset[1], 1.0)
    source.set_field("v", {"QUAD4": np.array([5.0])})
    op = velkranpy.transfer.ConservativeP0(source, target, -1.0)
    assert op.eval("v")["QUAD4"][0] == pytest.approx(5.0, rel=1e-12)
    assert relative_error(moved_amounts(source, target)[0], exact) <= 1e-12


def two_large_triangles(rng, offset, size):
    """Two triangles about `size` across sharing the edge a-b, turned at random; returns the mesh
    and the shared edge."""
    a = np.array(offset) + rng.normal(size=2) * size * 0.01
    b = a + rng.normal(size=2) * size
    n = np.array([-(b - a)[1], (b - a)[0]])
    c, d = (a + b) / 2 + n, (a + b) / 2 - n
    return polygon_mesh([a, b, c, d], [[0, 1, 2], [1, 0, 3]], "TRI3"), a, b


@pytest.mark.parametrize("offset", [(0.0, 0.0), (1e3, -2e3), (512_345.0, 5_123_456.0)])
@pytest.mark.parametrize("k", [5, 15, 30])
def test_a_small_cell_across_the_edge_of_two_large_ones_is_split_into_parts_that_add_up(offset, k):
    rng = np.random.default_rng(k)
    split = 0
    for _ in range(10):
        size = 10.0 ** rng.uniform(0, 3)
        large, a, b = two_large_triangles(rng, offset, size)
        centre = a + rng.uniform(0.2, 0.8) * (b - a)
        points = centre + rng.normal(size=(3, 2)) * size * 2.0**-k
        exact = exact_area(points)
        if exact == 0:
            continue
        small = polygon_mesh(points, [[0, 1, 2]], "TRI3")
        # The small cell as the target of the two large ones, then as their source.
        assert relative_error(moved_amounts(large, small)[0], exact) <= 1e-12
        parts = moved_amounts(small, large)
        split += all(p > 0 for p in parts)
        assert relative_error(sum(Fraction(float(p)) for p in parts), exact) <= 1e-12
    assert split >= 5  # most of the small cells do lie across the edge


# --- a small cell over a vertex where slanted cells meet ----------------------------------------

def fan_of_six():
    """Six TRI3 around (1, 1), their far corners at (1 + cos a, 1 + sin a)."""
    angles = [0.3, 1.4, 2.2, 3.3, 4.4, 5.5]
    points = [(1.0, 1.0)] + [(1 + np.cos(a), 1 + np.sin(a)) for a in angles]
    return polygon_mesh(points, [[0, 1 + k, 1 + (k + 1) % 6] for k in range(6)], "TRI3")


def quad_grid(node):
    """2 x 2 QUAD4 whose node (i, j), i and j in 0..2, lies at node(i, j)."""
    points = [node(i, j) for j in range(3) for i in range(3)]
    cells = [[3 * j + i, 3 * j + i + 1, 3 * (j + 1) + i + 1, 3 * (j + 1) + i] for j in range(2) for i in range(2)]
    return polygon_mesh(points, cells, "QUAD4")


def turned_grid():
    """Unit QUAD4 turned by 0.3 about their shared node (1, 1)."""
    c, s = np.cos(0.3), np.sin(0.3)
    return quad_grid(lambda i, j: (1 + c * (i - 1) - s * (j - 1), 1 + s * (i - 1) + c * (j - 1)))


def shear(x, y):
    return (x + 0.375 * y, -0.25 * x + y)


def sheared_grid():
    """QUAD4 2048 across, sheared by [[1, 3/8], [-1/4, 1]]: their shared node is shear(2048, 2048)."""
    return quad_grid(lambda i, j: shear(2048.0 * i, 2048.0 * j))


def turned_square(s):
    """A square s across, turned by 0.5, centred on (1, 1)."""
    c, si = np.cos(0.5), np.sin(0.5)
    return [(1 + c * x - si * y, 1 + si * x + c * y) for x, y in ((-s / 2, -s / 2), (s / 2, -s / 2), (s / 2, s / 2), (-s / 2, s / 2))]


def sheared_triangle(h):
    """A triangle h across over the sheared grid's shared node."""
    x, y = shear(2048.0, 2048.0)
    return [(x + h * dx, y + h * dy) for dx, dy in ((-0.41, -0.33), (0.52, -0.17), (0.07, 0.47))]


AT_A_VERTEX = [("fan of six TRI3", fan_of_six, turned_square, s) for s in (1e-6, 1e-9, 1e-12)] + \
              [("turned QUAD4 grid", turned_grid, turned_square, s) for s in (1e-6, 1e-9, 1e-12)] + \
              [("sheared QUAD4 2048 across", sheared_grid, sheared_triangle, h) for h in (2.0**-20, 2.0**-30)]


@pytest.mark.parametrize("large, small, size", [c[1:] for c in AT_A_VERTEX], ids=[f"{c[0]}, {c[3]:.3g}" for c in AT_A_VERTEX])
@pytest.mark.parametrize("role", ["source", "target"])
def test_a_small_cell_over_a_vertex_of_slanted_cells_is_split_into_parts_that_add_up(large, small, size, role):
    """The edges through the vertex are carried into the small cell's frame from the vertex, so
    they meet there to the rounding of the small cell's own size: its parts add up to it to that
    rounding, however small it is (the edges' far ends would leave up to 3e-5 of it at 1e-12)."""
    points = small(size)
    kind = "TRI3" if len(points) == 3 else "QUAD4"
    cell = polygon_mesh(points, [list(range(len(points)))], kind)
    if role == "source":
        parts = moved_amounts(cell, large())
        assert all(p > 0 for p in parts)  # the cell does lie over the vertex
    else:
        parts = moved_amounts(large(), cell)
    exact = exact_area(points)
    assert relative_error(sum(Fraction(float(p)) for p in parts), exact) <= 1e-12


# --- a small cell over a hanging node ------------------------------------------------------------

def hanging_node(shared, offset, scale):
    """Two TRI3 meeting at M, the exact midpoint of the edge P-Q of a third cell: TRI3 (P, Q, Y),
    or, with M `shared`, PGON (P, M, Q, Y). The three tile their square exactly. Placed at
    `offset`, `scale` times as large (a power of two: M stays the exact midpoint)."""
    def at(x, y):
        return (offset[0] + scale * x, offset[1] + scale * y)

    points = [at(-0.625, -0.375), at(0.625, 0.375), at(-0.375, 0.625), at(0.375, -0.625), at(0.0, 0.0)]  # P Q Y X M
    m = polygon_mesh(points, [[0, 3, 4], [4, 3, 1]] + ([] if shared else [[0, 1, 2]]), "TRI3")
    if shared:
        m.add_poly_block("PGON", np.array([0, 4, 1, 2], dtype=u64), np.array([4], dtype=u64))
    return m


# Near the origin at unit size, and in projected coordinates at 2^20 (about 1e6) across, where a
# cell 1e-12 of that is still about a thousand units of rounding across.
PLACEMENTS_OF_THE_NODE = [((0.0, 0.0), 1.0), ((5e5, 5e6), 2.0**20)]


@pytest.mark.parametrize("placement", PLACEMENTS_OF_THE_NODE, ids=["origin", "projected"])
@pytest.mark.parametrize("shared", [False, True], ids=["hanging", "shared"])
@pytest.mark.parametrize("s", [1e-6, 1e-9, 1e-12])
@pytest.mark.parametrize("role", ["source", "target"])
def test_a_small_cell_over_a_hanging_node_is_split_into_parts_that_add_up(placement, shared, s, role):
    """A square s across (of the cells' size), turned by 0.5, centred on M: the edge P-Q cuts it
    from ends 0.73 away, the two short edges from M itself, and the parts add up to it to its own
    rounding; carried from its ends in doubles, P-Q would leave 6e-6 of it at 1e-12. The same
    with M a node of the third cell."""
    offset, scale = placement
    c, si, h = np.cos(0.5), np.sin(0.5), scale * s / 2
    points = [(offset[0] + c * x - si * y, offset[1] + si * x + c * y) for x, y in ((-h, -h), (h, -h), (h, h), (-h, h))]
    cell = polygon_mesh(points, [[0, 1, 2, 3]], "QUAD4")
    large = hanging_node(shared, offset, scale)
    if role == "source":
        parts = moved_amounts(cell, large)
        assert np.count_nonzero(parts) == 3  # the square does lie over all three
    else:
        parts = moved_amounts(large, cell)
    assert relative_error(sum(Fraction(float(p)) for p in parts), exact_area(points)) <= 1e-12
