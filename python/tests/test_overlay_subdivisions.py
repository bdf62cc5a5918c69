"""The overlay of the meshes users have, against shapely.

Each input is cut as the planar subdivision it describes: cells walked clockwise, nodes of one mesh
given twice at one point, nodes hanging inside an edge of their own mesh, keyholes and slits,
nodes repeated in a row, and parts of one mesh lying inside a cell of the other without crossing
its edges (islands). For every operation, in both directions, the pieces must cover exactly the
region shapely gives, no two may overlap, and none may be degenerate (fewer than three distinct
nodes, no area, or walked clockwise; an uncut cell keeps its own walk, clockwise or not).
"""
import numpy as np
import pytest

from velkranpy import OverlayOperation, UMesh
from cell_lists import cells
from conftest import fatal_call_error

shapely = pytest.importorskip("shapely")
from shapely.geometry import Polygon  # noqa: E402
from shapely.ops import unary_union  # noqa: E402

FatalCallError = fatal_call_error()
u64 = np.uint64
OPERATIONS = ["IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"]


def mesh_of(coords, rows):
    """TRI3 and QUAD4 blocks for rows of three and four nodes, a PGON block for the others."""
    m = UMesh(np.array(coords, dtype=float))
    by_kind = {}
    for r in rows:
        by_kind.setdefault({3: "TRI3", 4: "QUAD4"}.get(len(r), "PGON"), []).append(r)
    for kind, rs in by_kind.items():
        if kind == "PGON":
            m.add_poly_block(kind, np.concatenate([np.array(r, u64) for r in rs]),
                             np.cumsum([len(r) for r in rs]).astype(u64))
        else:
            m.add_regular_block(kind, np.array(rs, u64))
    return m


def polygon(points):
    """The region a walk bounds (a keyhole or a slit is not a valid shapely ring as it stands)."""
    p = Polygon(points) if len(points) >= 3 else Polygon()
    if not p.is_valid:
        p = unary_union([g for g in getattr(shapely.make_valid(p), "geoms", [shapely.make_valid(p)])
                         if g.geom_type in ("Polygon", "MultiPolygon")])
    return p


def region(coords, rows, origin):
    return unary_union([polygon([np.subtract(coords[i], origin) for i in r]) for r in rows])


def walk_area(points):
    """Signed area of a walk, relative to its first point (exact differences wherever it lies)."""
    p = np.asarray(points, float) - np.asarray(points, float)[0]
    return 0.5 * float(np.sum(p[:, 0] * np.roll(p[:, 1], -1) - np.roll(p[:, 0], -1) * p[:, 1]))


def is_input_cell(points, inputs):
    """Whether a walk has the corners of an input cell, each to 1e-12 of its largest coordinate: a
    cell left whole keeps its walk, its nodes perhaps merged with copies a few roundings away."""
    p = np.asarray(sorted(map(tuple, np.asarray(points, float))))
    tolerance = 1e-12 * max(float(np.abs(p).max()), 1e-300)
    return any(len(q) == len(p) and np.abs(q - p).max() <= tolerance for q in inputs)


def expected_areas(c1, r1, c2, r2, origin):
    a, b = region(c1, r1, origin), region(c2, r2, origin)
    return {"IMPRINT": a.area, "UNION": a.union(b).area, "INTERSECTION": a.intersection(b).area,
            "DIFFERENCE": a.difference(b).area, "SYMMETRIC_DIFFERENCE": a.symmetric_difference(b).area}


def check_overlay(c1, r1, c2, r2, origin=(0.0, 0.0), rel=1e-12):
    """Every operation's pieces against shapely, on coordinates moved back by `origin`."""
    expected = expected_areas(c1, r1, c2, r2, origin)
    inputs = [np.asarray(sorted(tuple(c[i]) for i in r), float) for c, rs in ((c1, r1), (c2, r2)) for r in rs]
    scale = sum(polygon([c[i] for i in r]).area for c, rs in ((c1, r1), (c2, r2)) for r in rs)
    for op in OPERATIONS:
        result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), getattr(OverlayOperation, op))
        xy = result.coords()
        total, shapes = 0.0, []
        for c in cells(result):
            area = walk_area(xy[c])
            if area < 0 and is_input_cell(xy[c], inputs):
                area = -area  # a cell left whole keeps its own walk
            else:
                assert len(set(c)) >= 3 and area > 0, (op, c, area)
            total += area
            shapes.append(polygon(xy[c] - origin))
        assert total == pytest.approx(expected[op], rel=rel, abs=rel * scale), op
        # No two pieces overlap: together they cover as much as their areas add up to.
        covered = unary_union(shapes).area if shapes else 0.0
        assert covered == pytest.approx(total, rel=rel, abs=rel * scale), op


def rect(x0, y0, x1, y1):
    return [[x0, y0], [x1, y0], [x1, y1], [x0, y1]]


KEYHOLE = [[0, 0], [4, 0], [4, 4], [0, 4], [0, 2], [1, 2], [1, 3], [3, 3], [3, 1], [1, 1]]

# (name, mesh1 coordinates, mesh1 cells, mesh2 coordinates, mesh2 cells)
CASES = [
    ("clockwise_square", [[0, 0], [0, 2], [2, 2], [2, 0]], [[0, 1, 2, 3]], [[1, 1], [3, 1], [1, 3]], [[0, 1, 2]]),
    ("clockwise_triangle", rect(0, 0, 2, 2), [[0, 1, 2, 3]], [[1, 1], [1, 3], [3, 1]], [[0, 1, 2]]),
    ("nodes_given_twice", [[0, 0], [1, 0], [1, 1], [0, 1], [1, 0], [2, 0], [2, 1], [1, 1]],
     [[0, 1, 2, 3], [4, 5, 6, 7]], rect(0.5, 0.25, 1.5, 0.75), [[0, 1, 2, 3]]),
    ("nodes_given_twice_1e-15_apart", [[0, 0], [1, 0], [1, 1], [0, 1], [1 + 1e-15, 0], [2, 0], [2, 1], [1, 1 - 1e-15]],
     [[0, 1, 2, 3], [4, 5, 6, 7]], rect(0.5, 0.25, 1.5, 0.75), [[0, 1, 2, 3]]),
    ("hanging_node", [[0, 0], [2, 0], [2, 2], [0, 2], [3, 0], [3, 1], [2, 1], [3, 2]],
     [[0, 1, 2, 3], [1, 4, 5, 6], [6, 5, 7, 2]], rect(1.5, 0.5, 2.5, 1.5), [[0, 1, 2, 3]]),
    ("edges_overlapping_in_part", rect(1, 1, 2, 2) + rect(2, 1.5, 3, 3), [[0, 1, 2, 3], [4, 5, 6, 7]],
     rect(1.5, 1, 2.5, 2), [[0, 1, 2, 3]]),
    ("three_cells_of_a_quadtree", rect(0.25, 0.25, 0.75, 0.75), [[0, 1, 2, 3]],
     rect(0, 0, 0.5, 1) + rect(0.5, 0, 1, 0.5) + rect(0.5, 0.5, 1, 1), [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]]),
    ("keyhole", KEYHOLE, [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4]], rect(0.5, 1.5, 1.5, 2.5), [[0, 1, 2, 3]]),
    ("slit", [[0, 0], [1, 0], [1, 0.8], [2, 0], [2, 2], [0, 2]], [[0, 1, 2, 1, 3, 4, 5]],
     rect(0.75, -0.5, 1.75, 0.7), [[0, 1, 2, 3]]),
    ("slit_walked_from_its_end", [[0, 0], [1, 0], [1, 0.8], [2, 0], [2, 2], [0, 2]], [[2, 1, 3, 4, 5, 0, 1]],
     rect(0.75, -0.5, 1.75, 0.7), [[0, 1, 2, 3]]),
    ("node_repeated_in_a_row", rect(0, 0, 1, 1), [[0, 1, 1, 2, 3]], rect(0, 0, 1, 1), [[0, 1, 2, 3]]),
    ("first_node_repeated_at_the_end", rect(0, 0, 1, 1), [[0, 1, 2, 3, 0]], rect(0, 0, 1, 1), [[0, 1, 2, 3]]),
    ("island", rect(0, 0, 4, 4), [[0, 1, 2, 3]], rect(1, 1, 2, 2), [[0, 1, 2, 3]]),
    ("two_islands", rect(0, 0, 4, 4), [[0, 1, 2, 3]], rect(1, 1, 2, 2) + rect(2.5, 2.5, 3, 3.5),
     [[0, 1, 2, 3], [4, 5, 6, 7]]),
    ("island_with_a_hole", rect(0, 0, 10, 10), [[0, 1, 2, 3]], rect(2, 2, 8, 8) + rect(4, 4, 6, 6),
     [[0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]),
    ("island_in_a_keyhole", KEYHOLE, [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4]], rect(3.25, 0.25, 3.75, 3.75),
     [[0, 1, 2, 3]]),
    ("island_touching_nothing_beside_a_crossing", rect(0, 0, 4, 2), [[0, 1, 2, 3]],
     rect(0.5, 0.5, 1, 1) + rect(3, -1, 5, 1), [[0, 1, 2, 3], [4, 5, 6, 7]]),
]


@pytest.mark.parametrize("swapped", [False, True], ids=["", "swapped"])
@pytest.mark.parametrize("name, c1, r1, c2, r2", CASES, ids=[c[0] for c in CASES])
def test_every_operation_gives_the_region_shapely_gives(name, c1, r1, c2, r2, swapped):
    if swapped:
        c1, r1, c2, r2 = c2, r2, c1, r1
    check_overlay(c1, r1, c2, r2)


def test_an_island_is_cut_out_and_the_rest_joined_to_it():
    """The square holds the small square whole: the rest of it is one walk round the hole."""
    big = mesh_of(rect(0, 0, 4, 4), [[0, 1, 2, 3]])
    result = big.overlay(mesh_of(rect(1, 1, 2, 2), [[0, 1, 2, 3]]), OverlayOperation.DIFFERENCE)
    (piece,) = cells(result)
    assert len(piece) == 10 and len(set(piece)) == 8  # a bridge there and back
    assert walk_area(result.coords()[piece]) == 15.0


def nudge(value, ulps):
    for _ in range(abs(ulps)):
        value = np.nextafter(value, np.inf if ulps > 0 else -np.inf)
    return float(value)


def nudged(points, node, dx_ulps, dy_ulps):
    out = [list(p) for p in points]
    out[node] = [nudge(out[node][0], dx_ulps), nudge(out[node][1], dy_ulps)]
    return out


# A copy of a cell with one node a few units in the last place off: the nodes are one point.
NEAR_COPIES = [(f"quad_{node}", rect(-8192.0, -2.0**23, -8191.0, -2.0**23 + 1), [[0, 1, 2, 3]], node, 0, -4)
               for node in range(4)] + \
              [(f"triangle_{node}", [[1.0, 2.0**24], [2.0, 2.0**24], [1.0, 2.0**24 + 4]], [[0, 1, 2]], node, -1, 4)
               for node in range(3)]


@pytest.mark.parametrize("swapped", [False, True], ids=["", "swapped"])
@pytest.mark.parametrize("name, coords, rows, node, dx, dy", NEAR_COPIES, ids=[c[0] for c in NEAR_COPIES])
def test_a_copy_with_a_node_moved_by_rounding_overlays_as_the_same_cell(name, coords, rows, node, dx, dy, swapped):
    other = nudged(coords, node, dx, dy)
    c1, c2 = (other, coords) if swapped else (coords, other)
    check_overlay(c1, rows, c2, rows, origin=tuple(coords[0]), rel=1e-6)
    for op, count in (("UNION", 1), ("INTERSECTION", 1), ("DIFFERENCE", 0), ("SYMMETRIC_DIFFERENCE", 0)):
        result = mesh_of(c1, rows).overlay(mesh_of(c2, rows), getattr(OverlayOperation, op))
        assert len(cells(result)) == count, op


# A QUAD4 and a TRI3 at 2^46, where coordinates are stored to 2^-6, with their corners on that grid.
FAR = 2.0**46
QUAD = [[-4, -3], [34, 2], [36, 32], [-4, 31]]
TRIANGLE = [[16, 16], [5, -4], [15, 24]]


def far_pair(units):
    """The pair with its corners on a grid of `units` roundings (coordinates FAR + k * units / 64):
    the quad is 40 steps of that grid across, the triangle 28."""
    def place(points):
        return [[FAR + x * units / 64, FAR + y * units / 64] for x, y in points]
    return place(QUAD), [[0, 1, 2, 3]], place(TRIANGLE), [[0, 1, 2]]


@pytest.mark.parametrize("units", [16, 64, 256])
def test_cells_of_a_few_hundred_roundings_or_more_are_cut_right(units):
    """Cells of 448 or more roundings of their coordinates across (offsets of about 1e13 of their
    size): the areas shapely gives for the same corners, to the rounding of the new nodes."""
    c1, r1, c2, r2 = far_pair(units)
    rounding = 2.0**-6
    perimeter = sum(polygon(c).length for c in ([np.subtract(p, FAR) for p in c1], [np.subtract(p, FAR) for p in c2]))
    expected = expected_areas(c1, r1, c2, r2, (FAR, FAR))
    for op in OPERATIONS:
        result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), getattr(OverlayOperation, op))
        xy = result.coords()
        areas = [walk_area(xy[c]) for c in cells(result)]
        assert all(a > 0 for a in areas), op
        assert sum(areas) == pytest.approx(expected[op], abs=4 * rounding * perimeter), op


@pytest.mark.parametrize("units", [1, 4])
def test_cells_too_small_for_their_coordinates_stop_the_overlay_naming_the_cell(units):
    """Cells of 28 to 160 roundings across, which must be cut: the overlay stops instead of
    returning pieces whose new nodes would round a sizeable part of a cell away."""
    c1, r1, c2, r2 = far_pair(units)
    with pytest.raises(FatalCallError, match=r"cannot cut (QUAD4|TRI3) cell 0 of mesh[12]: it is less than 256 "
                                             r"units of rounding of its coordinates across"):
        mesh_of(c1, r1).overlay(mesh_of(c2, r2), OverlayOperation.IMPRINT)
    # Far apart, nothing is cut, and the cells come back whole.
    c2 = [[x + 100.0, y] for x, y in c2]
    result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), OverlayOperation.UNION)
    assert sorted(len(c) for c in cells(result)) == [3, 4]


def test_the_callers_meshes_are_not_changed():
    coords = [[0, 0], [1, 0], [1, 1], [0, 1], [1, 0], [2, 0], [2, 1], [1, 1]]
    m1 = mesh_of(coords, [[0, 3, 2, 1], [4, 5, 6, 7]])  # clockwise, and nodes given twice
    m2 = mesh_of(KEYHOLE, [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4]])
    before = (m1.to_json(), m2.to_json())
    m1.overlay(m2, OverlayOperation.UNION)
    m2.overlay(m1, OverlayOperation.SYMMETRIC_DIFFERENCE)
    assert (m1.to_json(), m2.to_json()) == before


def quadtree(rng, x0, y0, size, angle=0.0, split_in_two=False):
    """Cells of a random quadtree over a square (hanging nodes wherever neighbours differ in
    depth), some as two triangles, about half walked clockwise; rotated by `angle`. Split in two,
    the left half's nodes are separate copies of the right half's where they meet."""
    leaves = []

    def refine(x, y, s, depth):
        if depth < 3 and rng.random() < 0.55:
            for dx in (0, s / 2):
                for dy in (0, s / 2):
                    refine(x + dx, y + dy, s / 2, depth + 1)
        else:
            leaves.append((x, y, s))

    refine(x0, y0, size, 0)
    coords, index, rows = [], {}, []
    c, s = np.cos(angle), np.sin(angle)

    def node(p, part):
        if (p, part) not in index:
            index[p, part] = len(coords)
            coords.append([c * p[0] - s * p[1], s * p[0] + c * p[1]])
        return index[p, part]

    for x, y, w in leaves:
        part = split_in_two and x < x0 + size / 2
        r = [node(p, part) for p in ((x, y), (x + w, y), (x + w, y + w), (x, y + w))]
        for cell in ([r[:3], [r[0], r[2], r[3]]] if rng.random() < 0.3 else [r]):
            rows.append(cell[::-1] if rng.random() < 0.5 else cell)
    return coords, rows


@pytest.mark.parametrize("seed", range(12))
def test_random_quadtrees_walked_either_way_and_split_in_parts(seed):
    rng = np.random.default_rng(seed)
    a = quadtree(rng, 0.0, 0.0, 1.0, split_in_two=rng.random() < 0.5)
    b = quadtree(rng, 0.1 + 0.3 * rng.random(), 0.05 + 0.3 * rng.random(), 0.9, angle=rng.random() * 0.6 - 0.3,
                 split_in_two=rng.random() < 0.5)
    check_overlay(*a, *b)
    check_overlay(*b, *a)
