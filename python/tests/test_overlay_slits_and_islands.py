"""The overlay of cells with slits (an edge walked into the cell and back), and of cells holding
many islands (parts of the other mesh inside them, touching nothing), against shapely.

A slit bounds no area: the region of a walk with a slit is the region without it (shapely's
make_valid of the walk, its polygonal part). For every operation, in both directions, the pieces
must cover exactly that region's part, no two may overlap (judged by the winding number of each
piece's walk at sample points, which reads a piece that runs round a slit as it is meant), and no
piece may have fewer than three distinct nodes or run clockwise (a cell left whole excepted: it
comes back as it was given).
"""
import numpy as np
import pytest

from velkranpy import OverlayOperation, UMesh
from cell_lists import cells
from test_overlay_subdivisions import mesh_of, polygon

shapely = pytest.importorskip("shapely")
from shapely.geometry import LineString, Point, Polygon  # noqa: E402
from shapely.ops import unary_union  # noqa: E402

OPERATIONS = ["IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"]


def region(coords, rows):
    return unary_union([polygon([coords[i] for i in r]) for r in rows])


def walk_area(points):
    p = np.asarray(points, float) - np.asarray(points, float)[0]
    return 0.5 * float(np.sum(p[:, 0] * np.roll(p[:, 1], -1) - np.roll(p[:, 0], -1) * p[:, 1]))


def winding(walk, points):
    """The winding number of a closed walk about each point (none of them on it)."""
    a = np.asarray(walk, float)
    b = np.roll(a, -1, axis=0)
    x, y = points[:, :1], points[:, 1:]
    side = (b[:, 0] - a[:, 0]) * (y - a[:, 1]) - (x - a[:, 0]) * (b[:, 1] - a[:, 1])
    up = (a[:, 1] <= y) & (b[:, 1] > y) & (side > 0)
    down = (a[:, 1] > y) & (b[:, 1] <= y) & (side < 0)
    return up.sum(axis=1) - down.sum(axis=1)


def check_overlay(c1, r1, c2, r2):
    a, b = region(c1, r1), region(c2, r2)
    expected = {"IMPRINT": a.area, "UNION": a.union(b).area, "INTERSECTION": a.intersection(b).area,
                "DIFFERENCE": a.difference(b).area, "SYMMETRIC_DIFFERENCE": a.symmetric_difference(b).area}
    given = {tuple(tuple(c[i]) for i in r) for c, rs in ((c1, r1), (c2, r2)) for r in rs}
    scale = a.area + b.area
    lo, hi = np.min(c1 + c2, axis=0), np.max(c1 + c2, axis=0)
    samples = lo + (hi - lo) * np.random.default_rng(0).random((4000, 2))
    for op in OPERATIONS:
        result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), getattr(OverlayOperation, op))
        xy = result.coords()
        total, cover = 0.0, np.zeros(len(samples), int)
        for c in cells(result):
            walk = xy[c]
            area = walk_area(walk)
            if tuple(map(tuple, walk.tolist())) in given:
                area = abs(area)  # a cell left whole, as it was given
            else:
                assert len(set(c)) >= 3 and area > 0, (op, c, area)
            total += area
            # Outside the piece's box its walk winds about nothing.
            near = np.all((samples >= walk.min(axis=0)) & (samples <= walk.max(axis=0)), axis=1)
            cover[near] += winding(walk, samples[near]) != 0
        assert total == pytest.approx(expected[op], rel=1e-12, abs=1e-12 * scale), op
        assert cover.max(initial=0) <= 1, op  # no two pieces overlap


SQUARE = [[0, 0], [1, 0], [1, 1], [0, 1]]
# The triangle (0.75, 0), (0.75, 1), (-0.25, 0) with a slit from (0.75, 1) to (0.5, 0.5) and back.
SLIT_TRIANGLE = [[0.75, 0], [0.75, 1], [0.5, 0.5], [-0.25, 0]]

# (name, mesh1 coordinates, mesh1 cells, mesh2 coordinates, mesh2 cells)
CASES = [
    # The middle of the scan line through the square's piece in the triangle lies on the slit.
    ("square_and_a_slit_triangle", SQUARE, [[0, 1, 2, 3]], SLIT_TRIANGLE, [[0, 1, 2, 1, 3]]),
    ("slit_square_and_a_slit_triangle", SQUARE + [[0.3, 0.6]], [[0, 1, 2, 4, 2, 3]], SLIT_TRIANGLE, [[0, 1, 2, 1, 3]]),
    ("slit_square_crossing_a_slit_triangle", SQUARE + [[0.6, 0.2]], [[0, 1, 2, 3, 4, 3]], SLIT_TRIANGLE,
     [[0, 1, 2, 1, 3]]),
    # A clockwise cell with a node repeated in a row and a slit, against a cell with a slit.
    ("both_with_a_slit", [[1, 3], [2, 3], [1, 2], [1.25, 2.5]], [[0, 1, 1, 2, 3, 2]],
     [[0.75, 2.75], [0.5, 1.75], [1.75, 1.75], [1.75, 3], [1.5, 2.75]], [[0, 1, 2, 3, 4, 3]]),
    # The slit's base, a corner of its cell, lies inside the other cell; its tip outside it.
    ("slit_based_inside_the_other_cell", [[0, 0], [2, 0], [2, 2], [0, 2], [1.5, 1.25]], [[0, 1, 2, 4, 2, 3]],
     [[1.5, 1.5], [2.5, 1.5], [2.5, 2.5], [1.5, 2.5]], [[0, 1, 2, 3]]),
    # A cell with a slit beside a second cell, sharing the slit's base.
    ("slit_cell_beside_a_second_cell", [[0, 0], [1, 0], [1, 1], [0, 1], [2, 0], [2, 1], [0.5, 0.5]],
     [[0, 1, 6, 1, 2, 3], [1, 4, 5, 2]], [[0.25, -0.5], [1.5, -0.5], [1.5, 0.75], [0.25, 0.75]], [[0, 1, 2, 3]]),
    # Two slits whose tips are two nodes at one point, on an edge of the other mesh.
    ("slit_tips_at_one_point_on_an_edge", [[-0.75, -1], [1.25, -1], [1.25, 1], [-0.75, 1], [0, 0.25]],
     [[0, 3, 2, 4, 2, 1]], [[-0.5, 0.75], [0, 0.75], [0, 1.25], [-0.5, 1.25], [-0.25, 1], [-0.25, 1]],
     [[0, 4, 0, 1, 2, 3, 5, 3]]),
    # The same two tips a rounding apart: one point by the merge rule, along the slits too.
    ("slit_tips_a_rounding_apart_on_an_edge", [[-0.75, -1], [1.25, -1], [1.25, 1], [-0.75, 1], [0, 0.25]],
     [[0, 3, 2, 4, 2, 1]], [[-0.5, 0.75], [0, 0.75], [0, 1.25], [-0.5, 1.25], [-0.25, 1], [np.nextafter(-0.25, 1), 1]],
     [[0, 4, 0, 1, 2, 3, 5, 3]]),
    # A slit through a node of a keyhole's hole, the two given as two nodes at one point.
    ("slit_through_a_hole_corner", [[-0.375, -0.75], [1.625, -0.75], [1.625, 1.25], [-0.375, 1.25],
                                    [0.75, 1.0625], [1.125, -0.125], [0.75, 1.0625], [0.75, 1.1875],
                                    [0.875, 1.1875]],
     [[7, 8, 6, 0, 1, 2, 3, 4, 5, 4, 3, 0, 6]], [[0.9375, -0.8125], [2.9375, -0.8125], [2.9375, 1.1875], [2.25, 0.375]],
     [[3, 1, 0, 2, 1]]),
]


@pytest.mark.parametrize("swapped", [False, True], ids=["", "swapped"])
@pytest.mark.parametrize("name, c1, r1, c2, r2", CASES, ids=[c[0] for c in CASES])
def test_slits_give_the_region_shapely_gives(name, c1, r1, c2, r2, swapped):
    if swapped:
        c1, r1, c2, r2 = c2, r2, c1, r1
    check_overlay(c1, r1, c2, r2)


def test_a_piece_is_inside_the_other_cell_where_its_point_lies_on_that_cells_slit():
    """The square's part inside the triangle has its interior point on the triangle's slit."""
    result = mesh_of(SQUARE, [[0, 1, 2, 3]]).overlay(mesh_of(SLIT_TRIANGLE, [[0, 1, 2, 1, 3]]),
                                                    OverlayOperation.INTERSECTION)
    (piece,) = cells(result)
    assert walk_area(result.coords()[piece]) == 0.46875


def islands(n, seed):
    """n x n small cells inside the square [0, n]^2, one in each unit cell, triangles and
    quadrilaterals of random corners: parts of one mesh lying inside a cell of the other."""
    rng = np.random.default_rng(seed)
    coords, rows = [], []
    for i in range(n):
        for j in range(n):
            q = rng.uniform(0.1, 0.9, (4, 2)) * 0.5
            corners = [[i + q[0, 0], j + q[0, 1]], [i + 0.5 + q[1, 0], j + q[1, 1]],
                       [i + 0.5 + q[2, 0], j + 0.5 + q[2, 1]], [i + q[3, 0], j + 0.5 + q[3, 1]]]
            if (i + j) % 3 == 0:
                corners = corners[:3]
            rows.append(list(range(len(coords), len(coords) + len(corners))))
            coords += corners
    return coords, rows


def round_cell(n):
    """A cell of n nodes round the square [0, 11]^2 (its corners cut off, within [-2, 13]^2)."""
    t = np.linspace(0.0, 2 * np.pi, n, endpoint=False)
    return (5.5 + 7.5 * np.column_stack([np.cos(t), np.sin(t)])).tolist()


PARCEL = [[0, 0], [11, 0], [11, 11], [0, 11]]


@pytest.mark.parametrize("scale, cell", [(1.0, PARCEL), (1e-4, PARCEL), (1.0, round_cell(200))],
                         ids=["spread", "packed_in_a_corner", "in_a_cell_of_many_nodes"])
def test_many_islands_in_one_cell(scale, cell):
    """Buildings in a parcel: the cell holds 10 x 10 cells of the other mesh, touching nothing,
    spread over it or packed into a corner a thousandth of its side; its piece outside them is one
    walk joined to every one of them."""
    c2, r2 = islands(10, 3)
    c2 = [[0.5 + x * scale, 0.5 + y * scale] for x, y in c2]
    ring = [list(range(len(cell)))]
    check_overlay(cell, ring, c2, r2)
    check_overlay(c2, r2, cell, ring)
    result = mesh_of(cell, ring).overlay(mesh_of(c2, r2), OverlayOperation.DIFFERENCE)
    (piece,) = cells(result)
    assert len(set(piece)) == len(cell) + len(c2)


def test_islands_in_a_cell_cut_across_and_within_an_island_with_a_hole():
    """The square [0, 12]^2 crossed by the other mesh's strip along y in [5, 6], and holding on
    either side of it islands, one of them a ring whose hole holds a further island."""
    c2, r2 = islands(4, 7)
    coords = [[x * 1.25 + 0.25, y * 1.0] for x, y in c2]
    rows = [list(r) for r in r2]
    strip = rect_cell(-1, 5, 13, 6)
    rows.append([len(coords) + k for k in range(4)])
    coords += strip
    ring = rect_cell(7, 7, 11, 11) + rect_cell(8, 8, 10, 10)
    n = len(coords)
    rows += [[n + 0, n + 1, n + 5, n + 4], [n + 1, n + 2, n + 6, n + 5], [n + 2, n + 3, n + 7, n + 6],
             [n + 3, n + 0, n + 4, n + 7]]
    coords += ring
    rows.append([len(coords) + k for k in range(3)])
    coords += [[8.5, 8.5], [9.5, 8.5], [9, 9.5]]
    check_overlay(rect_cell(0, 0, 12, 12), [[0, 1, 2, 3]], coords, rows)
    check_overlay(coords, rows, rect_cell(0, 0, 12, 12), [[0, 1, 2, 3]])


def comb_with_a_keyhole_and_a_slit():
    """One PGON walked through 47 nodes in the unit square: a back holding a hole joined to its
    bottom side by a bridge, and 8 teeth, one with a slit down from its tip."""
    coords = [[0.05, 0.05], [0.45, 0.05], [0.45, 0.12], [0.4, 0.12], [0.4, 0.2], [0.5, 0.2], [0.5, 0.12],
              [0.95, 0.05], [0.95, 0.3]]
    walk = [0, 1, 2, 3, 4, 5, 6, 2, 1, 7, 8]
    for k in reversed(range(8)):
        left, right, n = 0.08 + 0.11 * k, 0.14 + 0.11 * k, len(coords)
        coords += [[right, 0.3], [right, 0.9], [left, 0.9], [left, 0.3]]
        walk += [n, n + 1, n + 2, n + 3]
        if k == 3:
            coords += [[left + 0.03, 0.9], [left + 0.03, 0.6]]
            walk[-2:-2] = [n + 4, n + 5, n + 4]
    coords.append([0.05, 0.3])
    walk.append(len(coords) - 1)
    return coords, [walk]


def grid_cells(n, x0, y0):
    """An n x n grid of QUAD4 over the unit square moved to (x0, y0)."""
    coords = [[x0 + i / n, y0 + j / n] for j in range(n + 1) for i in range(n + 1)]
    rows = [[j * (n + 1) + i, j * (n + 1) + i + 1, (j + 1) * (n + 1) + i + 1, (j + 1) * (n + 1) + i]
            for j in range(n) for i in range(n)]
    return coords, rows


@pytest.mark.parametrize("n", [12, 24])
def test_a_cell_of_many_nodes_with_a_keyhole_and_a_slit_over_a_grid(n):
    """The comb over an n x n grid: every piece of the grid is tested against the comb, which is
    prepared for those tests once many have met it; the other way round, at n = 24 the comb is cut
    into over 400 pieces, classified in chunks over the pool."""
    c1, r1 = comb_with_a_keyhole_and_a_slit()
    assert valid(c1, r1)
    c2, r2 = grid_cells(n, 0.013, 0.007)
    check_overlay(c1, r1, c2, r2)
    check_overlay(c2, r2, c1, r1)


def test_a_long_slanted_sliver_across_a_column_of_cells():
    """Each long side of the sliver is split at every one of the column's 61 rows, and each cell
    takes in only the stretch of those lists near it, found along a slanted side whose nodes lie
    on it only to rounding."""
    c1 = [[x, y] for y in range(61) for x in (0.0, 1.0)]
    r1 = [[2 * k, 2 * k + 1, 2 * k + 3, 2 * k + 2] for k in range(60)]
    c2, r2 = [[0.31, -0.7], [0.52, -0.9], [0.74, 60.6]], [[0, 1, 2]]
    check_overlay(c1, r1, c2, r2)
    check_overlay(c2, r2, c1, r1)


def rect_cell(x0, y0, x1, y1):
    return [[x0, y0], [x1, y0], [x1, y1], [x0, y1]]


# --- a random family: cells with slits, keyholes and repeated nodes, alone or beside another cell,
# against the same, on a grid fine or coarse enough for nodes to meet edges and each other.

def snap(p, grid):
    return [round(p[0] * grid) / grid, round(p[1] * grid) / grid]


def point_inside(rng, corners, grid):
    region_ = Polygon(corners)
    for _ in range(20):
        w = rng.random(len(corners))
        p = snap(np.dot(w / w.sum(), corners), grid)
        if region_.contains(Point(p)):
            return p
    return None


def random_cell(rng, coords, corners, grid):
    """A convex cell with slits (some bent), perhaps a keyhole, a node repeated, walked either way."""
    walk = []
    for p in corners:
        coords.append(list(p))
        walk.append(len(coords) - 1)
    if rng.random() < 0.3:  # a node inside an edge, for a slit to start from
        k = int(rng.integers(len(walk)))
        a, b = coords[walk[k]], coords[walk[(k + 1) % len(walk)]]
        coords.append([(a[0] + b[0]) / 2, (a[1] + b[1]) / 2])
        walk.insert(k + 1, len(coords) - 1)
    for _ in range(int(rng.integers(0, 3))):
        k = int(rng.integers(len(walk)))
        tip = point_inside(rng, corners, grid)
        if tip is None:
            continue
        coords.append(tip)
        slit = [len(coords) - 1]
        bend = point_inside(rng, corners, grid)
        if rng.random() < 0.3 and bend is not None and bend != tip:
            coords.append(bend)
            slit = [slit[0], len(coords) - 1, slit[0]]
        walk[k + 1:k + 1] = slit + [walk[k]]
    if rng.random() < 0.25:  # a keyhole: a small hole joined to a node of the walk
        c = point_inside(rng, corners, grid)
        if c is not None:
            r = 1.0 / grid
            hole = [[c[0] - r, c[1] - r], [c[0] - r, c[1] + r], [c[0] + r, c[1] + r], [c[0] + r, c[1] - r]]
            k = int(rng.integers(len(walk)))
            first = len(coords)
            coords.extend(hole)
            walk[k + 1:k + 1] = [first, first + 1, first + 2, first + 3, first, walk[k]]
    if rng.random() < 0.2:
        k = int(rng.integers(len(walk)))
        walk.insert(k, walk[k])
    if rng.random() < 0.5:
        walk = walk[::-1]
    k = int(rng.integers(len(walk)))
    return walk[k:] + walk[:k]


def valid(coords, rows):
    """Whether the cells bound what they mean: edges meet only at their ends, an edge walked twice
    is walked once each way, and the cells do not overlap."""
    for r in rows:
        edges = [(tuple(coords[r[i]]), tuple(coords[r[(i + 1) % len(r)]])) for i in range(len(r))]
        edges = [e for e in edges if e[0] != e[1]]
        count = {}
        for e in edges:
            count[tuple(sorted(e))] = count.get(tuple(sorted(e)), 0) + 1
        if any(n > 2 for n in count.values()):
            return False
        if any(n == 2 and not ((k[0], k[1]) in edges and (k[1], k[0]) in edges) for k, n in count.items()):
            return False
        keys = list(count)
        for i in range(len(keys)):
            for j in range(i + 1, len(keys)):
                x = LineString(keys[i]).intersection(LineString(keys[j]))
                if x.is_empty:
                    continue
                if x.geom_type != "Point" or (x.x, x.y) not in keys[i] or (x.x, x.y) not in keys[j]:
                    return False
        if abs(abs(walk_area([coords[i] for i in r])) - polygon([coords[i] for i in r]).area) > 1e-12:
            return False
    parts = [polygon([coords[i] for i in r]) for r in rows]
    return abs(unary_union(parts).area - sum(p.area for p in parts)) < 1e-12


def random_mesh(rng, grid):
    x, y = snap(rng.uniform(-1, 1, 2), grid)
    if rng.random() < 0.5:
        s = float(rng.choice([0.5, 1.0, 2.0]))
        corners = [[x, y], [x + s, y], [x + s, y + s], [x, y + s]]
    else:
        corners = [snap(rng.uniform(-1, 2, 2), grid) for _ in range(3)]
        if walk_area(corners) < 0:
            corners = corners[::-1]
    coords, rows = [], []
    if len(corners) == 4 and rng.random() < 0.4:
        a, b, c, d = corners
        rows.append(random_cell(rng, coords, [a, b, c], grid))
        rows.append(random_cell(rng, coords, [a, c, d], grid))
    else:
        rows.append(random_cell(rng, coords, corners, grid))
    return coords, rows


@pytest.mark.parametrize("seed", range(60))
def test_random_cells_with_slits_keyholes_and_repeated_nodes(seed):
    rng = np.random.default_rng(seed)
    tried = 0
    for _ in range(50):
        grid = int(rng.choice([2, 4, 8, 16, 1024]))
        (c1, r1), (c2, r2) = random_mesh(rng, grid), random_mesh(rng, grid)
        if not (valid(c1, r1) and valid(c2, r2)):
            continue
        check_overlay(c1, r1, c2, r2)
        check_overlay(c2, r2, c1, r1)
        tried += 1
        if tried == 5:
            break
    assert tried == 5
