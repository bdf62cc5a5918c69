"""What the overlay keeps as it was given, and what it refuses to cut.

A cell the overlay leaves whole (no edge of the other mesh cuts it, though one may touch it, run
along its side or have a box that meets it) comes back with its type and node list as given: nodes
of one mesh merged for cutting (copies where parts meet, the two sides of a crack) are not merged
in it, and a clockwise cell stays clockwise. Two nodes of one mesh are merged only closer than half the shortest
edge at each, so no edge of a mesh collapses, however small. Input the overlay cannot cut stops the
call before any result, naming what is wrong: a cell that crosses itself (two of its edges cross, or
it winds round a region twice, or round two regions opposite ways, through a node it passes twice),
a node whose coordinates are not finite, a cell too small for the rounding of its coordinates where
it meets the other mesh. A cell whose inside can be told is cut, whether it only touches itself or
crosses itself only where it bounds nothing (a slit out through a corner of its own side). Every
operation is tried in both directions against shapely.
"""
import numpy as np
import pytest

from velkranpy import OverlayOperation, build_cmesh
from cell_lists import cells
from conftest import fatal_call_error
from test_overlay_subdivisions import OPERATIONS, check_overlay, expected_areas, mesh_of, polygon, rect, walk_area

shapely = pytest.importorskip("shapely")
import shapely.geometry  # noqa: E402
from shapely.geometry import LineString, box  # noqa: E402
from shapely.ops import unary_union  # noqa: E402

FatalCallError = fatal_call_error()
u64 = np.uint64

FAR_TRIANGLE = [[10, 10], [11, 10], [10, 11]]

# (name, coordinates, cells): meshes whose planar reading merges nodes.
WHOLE = [
    ("shared_side_given_twice", [[0, 0], [1, 0], [1, 1], [0, 1], [1, 0], [2, 0], [2, 1], [1, 1]],
     [[0, 1, 2, 3], [4, 5, 6, 7]]),
    ("copies_a_rounding_apart", [[0, 0], [1, 0], [1, 1], [0, 1], [1 + 2**-52, 0], [2, 0], [2, 1], [1, 1 - 2**-53]],
     [[0, 1, 2, 3], [4, 5, 6, 7]]),
    ("clockwise_beside_counter_clockwise", [[0, 0], [1, 0], [1, 1], [0, 1], [1, 0], [2, 0], [2, 1], [1, 1]],
     [[0, 3, 2, 1], [4, 5, 6, 7]]),
]


@pytest.mark.parametrize("op", OPERATIONS)
@pytest.mark.parametrize("name, coords, rows", WHOLE, ids=[w[0] for w in WHOLE])
def test_a_cell_left_whole_keeps_its_node_list(name, coords, rows, op):
    operation = getattr(OverlayOperation, op)
    result = mesh_of(coords, rows).overlay(mesh_of(FAR_TRIANGLE, [[0, 1, 2]]), operation)
    n = len(coords)
    expected = {"IMPRINT": rows, "UNION": rows + [[n, n + 1, n + 2]], "INTERSECTION": [], "DIFFERENCE": rows,
                "SYMMETRIC_DIFFERENCE": rows + [[n, n + 1, n + 2]]}[op]
    assert sorted(cells(result)) == sorted(expected)
    # The same as the second mesh: its node numbers follow the triangle's three.
    result = mesh_of(FAR_TRIANGLE, [[0, 1, 2]]).overlay(mesh_of(coords, rows), operation)
    shifted = [[3 + i for i in r] for r in rows]
    expected = {"IMPRINT": [[0, 1, 2]], "UNION": shifted + [[0, 1, 2]], "INTERSECTION": [], "DIFFERENCE": [[0, 1, 2]],
                "SYMMETRIC_DIFFERENCE": shifted + [[0, 1, 2]]}[op]
    assert sorted(cells(result)) == sorted(expected)


def grid_8x3():
    coords = [[x, y] for y in range(4) for x in range(9)]
    rows = [[y * 9 + x, y * 9 + x + 1, (y + 1) * 9 + x + 1, (y + 1) * 9 + x] for y in range(3) for x in range(8)]
    return coords, rows


@pytest.mark.parametrize("op", OPERATIONS)
def test_a_cell_no_edge_cuts_or_touches_comes_back_as_given(op):
    """An 8 x 3 grid under a long slanted triangle, whose edges' boxes cover most cells: every
    cell its edges do not meet is kept (or dropped) whole, as its own QUAD4."""
    coords, rows = grid_8x3()
    tri_coords, tri_rows = [[0.5, 0.25], [7.5, 1.25], [1.5, 2.75]], [[0, 1, 2]]
    outline = LineString(tri_coords + [tri_coords[0]])
    inside = polygon(tri_coords)
    untouched = [r for r in rows if not polygon([coords[i] for i in r]).intersects(outline)]
    edge_boxes = [box(*LineString([tri_coords[i], tri_coords[i - 1]]).bounds) for i in range(3)]
    assert len(untouched) == 8 and all(any(b.intersects(polygon([coords[i] for i in r])) for b in edge_boxes)
                                       for r in untouched)
    result = mesh_of(coords, rows).overlay(mesh_of(tri_coords, tri_rows), getattr(OverlayOperation, op))
    quads = result.blocks().get("QUAD4")
    quads = [] if quads is None else quads.tolist()
    kept = {"IMPRINT": lambda c: True, "UNION": lambda c: True, "INTERSECTION": lambda c: c.within(inside),
            "DIFFERENCE": lambda c: not c.within(inside), "SYMMETRIC_DIFFERENCE": lambda c: not c.within(inside)}[op]
    assert sorted(quads) == sorted(r for r in untouched if kept(polygon([coords[i] for i in r])))


@pytest.mark.parametrize("name, other", [
    ("sharing_an_edge", (rect(1, 0, 2, 1), [[0, 1, 2, 3]])),
    ("touching_a_corner", ([[1, 1], [2, 1], [2, 2]], [[0, 1, 2]])),
    ("edge_along_a_side", ([[0, 1], [1, 1], [0.5, 2]], [[0, 1, 2]])),
    ("beside_a_slanted_edge", ([[1.6, 0], [1.0, 1.2], [1.6, 1.2]], [[0, 1, 2]])),
], ids=["sharing_an_edge", "touching_a_corner", "edge_along_a_side", "beside_a_slanted_edge"])
def test_a_cell_its_cut_leaves_as_it_is_keeps_its_type_and_node_list(name, other):
    for rows in ([[0, 1, 2, 3]], [[2, 3, 0, 1]], [[0, 3, 2, 1]]):
        result = mesh_of(rect(0, 0, 1, 1), rows).overlay(mesh_of(*other), OverlayOperation.IMPRINT)
        assert result.blocks()["QUAD4"].tolist() == rows and "PGON" not in result.blocks()


def test_a_cracked_mesh_far_from_the_other_comes_back_cracked():
    m = build_cmesh([0.0, 1.0, 2.0], [0.0, 1.0, 2.0])
    cut = mesh_of(m.coords(), [])
    cut.add_regular_block("SEG2", np.array([[1, 4], [4, 7]], u64))
    cracked = m.crack(cut)
    quads = cracked.blocks()["QUAD4"].tolist()
    triangle = mesh_of(FAR_TRIANGLE, [[0, 1, 2]])
    for op in ("IMPRINT", "UNION", "DIFFERENCE"):
        result = cracked.overlay(triangle, getattr(OverlayOperation, op))
        assert [c for c in cells(result) if len(c) == 4] == quads, op
    # Cut, the cracked mesh gives the pieces of the mesh it came from.
    near = mesh_of(rect(0.5, 0.5, 1.5, 1.5), [[0, 1, 2, 3]])
    for op in OPERATIONS:
        a = sum(walk_area(r.coords()[c]) for r in [cracked.overlay(near, getattr(OverlayOperation, op))] for c in cells(r))
        b = sum(walk_area(r.coords()[c]) for r in [m.overlay(near, getattr(OverlayOperation, op))] for c in cells(r))
        assert a == pytest.approx(b, rel=1e-14), op


# A unit square and, in the same mesh, a triangle of side 1e-13 lying 1e-13 beside its corner
# (1, 1): the square's corner is far closer to the triangle's nodes than 1e-12 of the square's
# edges, but not closer than half the triangle's edges, so nothing merges.
S = 1e-13
SQUARE_AND_SPECK = ([[0, 0], [1, 0], [1, 1], [0, 1], [1 + S, 1], [1 + 2 * S, 1], [1 + S, 1 + S]],
                    [[0, 1, 2, 3], [4, 5, 6]])
SPECK_CASES = [
    ("covering_square", SQUARE_AND_SPECK, (rect(-1, -1, 2, 2), [[0, 1, 2, 3]])),
    ("square_across_the_corner", SQUARE_AND_SPECK, (rect(0.5, 0.5, 1.5, 1.5), [[0, 1, 2, 3]])),
    ("square_through_the_speck", SQUARE_AND_SPECK, (rect(1 + 1.5 * S, 0.5, 2, 1.5), [[0, 1, 2, 3]])),
    ("speck_alone", (SQUARE_AND_SPECK[0][4:], [[0, 1, 2]]), (rect(0.5, 0.5, 1.5, 1.5), [[0, 1, 2, 3]])),
]


@pytest.mark.parametrize("swapped", [False, True], ids=["", "swapped"])
@pytest.mark.parametrize("name, a, b", SPECK_CASES, ids=[c[0] for c in SPECK_CASES])
def test_merging_never_collapses_an_edge(name, a, b, swapped):
    (c1, r1), (c2, r2) = (b, a) if swapped else (a, b)
    check_overlay(c1, r1, c2, r2, rel=1e-12)
    for op in OPERATIONS:
        result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), getattr(OverlayOperation, op))
        assert all(len(set(c)) >= 3 for c in cells(result)), op
    if name == "covering_square" and not swapped:
        result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), OverlayOperation.INTERSECTION)
        assert [4, 5, 6] in cells(result)


KEYHOLE_ACROSS = [[0, 0], [4, 0], [4, 4], [0, 4], [0, 2], [3, 2], [3, 1], [1, 1], [1, 3], [3, 3]]


def comb(teeth, moved=None):
    """A PGON comb of `teeth` teeth hanging from a back: 4 teeth + 2 nodes; `moved`: (node, point)."""
    points = []
    for t in range(teeth):
        points += [[t, 0], [t + 0.5, 0], [t + 0.5, -3], [t + 1, -3]]
    points += [[teeth, 1], [0, 1]]
    if moved:
        points[moved[0]] = moved[1]
    return points, [list(range(len(points)))]


def edges(text):
    return rf" \(its edge {text}\),"


def node(n):
    return f" at node {n}, which its walk passes twice,"


KEYHOLE_SAME_WAY = [[0, 0], [4, 0], [4, 4], [0, 4], [0, 2], [1, 2], [1, 1], [3, 1], [3, 3], [1, 3]]
# (name, coordinates, cells, the cell named, where it crosses itself): two of its edges cross, or its
# edges cross nowhere but it winds round a region twice, or round two regions opposite ways, through
# a node it passes twice.
CROSSING = [
    ("bow_tie", [[0, 0], [1, 1], [1, 0], [0, 1]], [[0, 1, 2, 3]], "QUAD4 cell 0",
     edges("from node 0 to node 1 crosses its edge from node 2 to node 3")),
    ("pentagram", [[0, 1], [0.59, -0.81], [-0.95, 0.31], [0.95, 0.31], [-0.59, -0.81]], [[0, 1, 2, 3, 4]],
     "PGON cell 0", edges("from node 0 to node 1 crosses its edge from node 2 to node 3")),
    ("slit_out_through_its_own_side", rect(0, 0, 2, 2) + [[0, 1], [3, 1]], [[0, 1, 2, 3, 4, 5, 4]], "PGON cell 0",
     edges("from node 1 to node 2 crosses its edge from node 4 to node 5")),
    ("keyhole_bridge_across_its_hole", KEYHOLE_ACROSS, [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4]], "PGON cell 0",
     edges("from node 4 to node 5 crosses its edge from node 7 to node 8")),
    ("second_cell_of_a_block", [[0, 0], [1, 0], [1, 1], [0, 1], [2, 0], [3, 1], [3, 0], [2, 1]],
     [[0, 1, 2, 3], [4, 5, 6, 7]], "QUAD4 cell 1",
     edges("from node 4 to node 5 crosses its edge from node 6 to node 7")),
    ("long_comb_with_a_tooth_across_the_next", *comb(300, (602, [151.25, -2])), "PGON cell 0",
     edges("from node 601 to node 602 crosses its edge from node 603 to node 604")),
    ("figure_eight_loops_turning_opposite_ways", [[1, 1], [2, 0], [2, 2], [0, 0], [0, 2]], [[0, 1, 2, 0, 3, 4]],
     "PGON cell 0", node(0)),
    ("figure_eight_its_middle_given_twice", [[0, 0], [0, 2], [1, 1], [2, 0], [2, 2], [1, 1]], [[0, 1, 2, 3, 4, 5]],
     "PGON cell 0", node(2)),
    ("keyhole_whose_hole_runs_the_same_way", KEYHOLE_SAME_WAY, [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4]], "PGON cell 0",
     node(5)),
    ("square_gone_round_twice", rect(0, 0, 1, 1), [[0, 1, 2, 3, 0, 1, 2, 3]], "PGON cell 0", node(0)),
    ("second_cell_of_a_block_at_a_node",
     [[0, 0], [0.5, -0.5], [1, 0], [1, 1], [0, 1], [3, 1], [4, 0], [4, 2], [2, 0], [2, 2]],
     [[0, 1, 2, 3, 4], [5, 6, 7, 5, 8, 9]], "PGON cell 1", node(5)),
]
OTHER = (rect(0.25, 0.25, 0.75, 0.75), [[0, 1, 2, 3]])


@pytest.mark.parametrize("op", OPERATIONS)
@pytest.mark.parametrize("name, coords, rows, cell, where", CROSSING, ids=[c[0] for c in CROSSING])
def test_a_cell_that_crosses_itself_stops_the_overlay(name, coords, rows, cell, where, op):
    operation = getattr(OverlayOperation, op)
    for first, which in ((True, "mesh1"), (False, "mesh2")):
        m, other = mesh_of(coords, rows), mesh_of(*OTHER)
        pattern = (rf"the overlay cannot cut {cell} of {which}: it crosses itself{where} so it bounds no region "
                   "whose inside can be told")
        with pytest.raises(FatalCallError, match=pattern):
            m.overlay(other, operation) if first else other.overlay(m, operation)


@pytest.mark.parametrize("name, coords, rows", [
    ("comb", *comb(300)),
    ("figure_eight_loops_turning_the_same_way", [[1, 1], [2, 0], [2, 2], [0, 2], [0, 0]], [[0, 1, 2, 0, 3, 4]]),
    ("slit_out_through_a_corner_of_its_side", rect(0, 0, 2, 2)[:2] + [[2, 1]] + rect(0, 0, 2, 2)[2:] + [[0, 1], [3, 1]],
     [[0, 1, 2, 3, 4, 5, 6, 5]]),
    ("keyhole", [[0, 0], [4, 0], [4, 4], [0, 4], [0, 2], [1, 2], [1, 3], [3, 3], [3, 1], [1, 1]],
     [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4]]),
    ("slit", [[0, 0], [1, 0], [1, 0.8], [2, 0], [2, 2], [0, 2]], [[0, 1, 2, 1, 3, 4, 5]]),
    ("vertex_on_its_own_edge", [[0, 0], [2, 0], [2, 2], [1, 0], [0, 2]], [[0, 1, 2, 3, 4]]),
], ids=["comb", "figure_eight_loops_turning_the_same_way", "slit_out_through_a_corner_of_its_side", "keyhole", "slit",
        "vertex_on_its_own_edge"])
def test_cells_whose_inside_can_be_told_are_cut(name, coords, rows):
    check_overlay(coords, rows, rect(0.25, -1, 1.75, 0.5), [[0, 1, 2, 3]])
    check_overlay(rect(0.25, -1, 1.75, 0.5), [[0, 1, 2, 3]], coords, rows)


@pytest.mark.parametrize("value", [np.inf, -np.inf, np.nan], ids=["inf", "minus_inf", "nan"])
@pytest.mark.parametrize("op", OPERATIONS)
def test_a_node_that_is_not_finite_stops_the_overlay(value, op):
    operation = getattr(OverlayOperation, op)
    bad = [[0, 0], [value, 0], [1, 1], [0, 1]]
    for first, which in ((True, "mesh1"), (False, "mesh2")):
        m, other = mesh_of(bad, [[0, 1, 2, 3]]), mesh_of(*OTHER)
        with pytest.raises(FatalCallError, match=rf"the overlay cannot use node 1 of {which} \(a node of its QUAD4 "
                                                 r"cell 0\): its coordinates are not finite"):
            m.overlay(other, operation) if first else other.overlay(m, operation)
    # A node no two-dimensional cell uses may be anything.
    m = mesh_of(rect(0, 0, 1, 1) + [[value, value]], [[0, 1, 2, 3]])
    m.add_regular_block("VERTEX", np.array([[4]], u64))
    result = m.overlay(mesh_of(*OTHER), operation)
    assert sum(walk_area(result.coords()[c]) for c in cells(result)) == pytest.approx(
        expected_areas(rect(0, 0, 1, 1), [[0, 1, 2, 3]], *OTHER, (0, 0))[op])


O = 1e15  # coordinates are stored to 0.125 here: a unit is 8 roundings
UNIT_QUAD = [[O, O], [O + 1, O], [O + 1, O + 1], [O, O + 1]]
TOO_FINE = [
    ("triangle_on_half_the_quad", [[O, O], [O + 1, O], [O, O + 1]]),
    ("triangle_across_the_quad", [[O + 0.5, O - 0.5], [O + 1.5, O + 0.5], [O + 0.5, O + 1.5]]),
    ("triangle_inside_the_quad", [[O + 0.25, O + 0.25], [O + 0.75, O + 0.25], [O + 0.25, O + 0.75]]),
    ("triangle_at_a_corner", [[O + 1, O + 1], [O + 2, O + 1], [O + 1, O + 2]]),
]


@pytest.mark.parametrize("op", OPERATIONS)
@pytest.mark.parametrize("name, triangle", TOO_FINE, ids=[c[0] for c in TOO_FINE])
def test_cells_too_fine_for_their_coordinates_stop_every_operation(name, triangle, op):
    operation = getattr(OverlayOperation, op)
    quad, tri = mesh_of(UNIT_QUAD, [[0, 1, 2, 3]]), mesh_of(triangle, [[0, 1, 2]])
    with pytest.raises(FatalCallError, match=r"the overlay cannot cut QUAD4 cell 0 of mesh1: it is less than 256 "
                                             r"units of rounding of its coordinates across"):
        quad.overlay(tri, operation)
    with pytest.raises(FatalCallError, match=r"the overlay cannot cut TRI3 cell 0 of mesh1: it is less than 256"):
        tri.overlay(quad, operation)


def random_cell(rng, origin, size):
    """A random counter-clockwise TRI3 or QUAD4 of about `size` within 4 sizes of `origin`: the
    convex hull of a few points on the grid of 1/8 (exact at 1e15), when it has three or four."""
    centre = rng.integers(0, 24 * size, 2) / 8
    while True:
        points = centre + np.round(rng.random((rng.integers(3, 6), 2)) * size * 8) / 8
        hull = shapely.geometry.MultiPoint(points).convex_hull
        if hull.geom_type == "Polygon" and len(hull.exterior.coords) in (4, 5):
            corners = list(shapely.geometry.polygon.orient(hull).exterior.coords)[:-1]
            return [[origin + x, origin + y] for x, y in corners], [list(range(len(corners)))]


@pytest.mark.parametrize("size", [1, 4, 64, 512])
def test_random_pairs_at_1e15_are_right_or_refused(size):
    """Small cells at 1e15, where one rounding is 0.125: below 256 roundings (32 units) across
    they stop where they meet the other mesh, and come back whole elsewhere; above, they give
    shapely's areas to the rounding of the new nodes, in pieces that do not overlap."""
    rng = np.random.default_rng(size)
    refused = runs = 0
    for _ in range(30):
        a, b = random_cell(rng, O, size), random_cell(rng, O, size)
        for (c1, r1), (c2, r2) in ((a, b), (b, a)):
            expected = expected_areas(c1, r1, c2, r2, (O, O))
            # A new node is stored to one rounding, which moves a piece's area by up to that times
            # its two edges; the pieces' edges lie along those of both cells.
            perimeter = sum(polygon([np.subtract(p, O) for p in c]).length for c in (c1, c2))
            for op in OPERATIONS:
                runs += 1
                try:
                    result = mesh_of(c1, r1).overlay(mesh_of(c2, r2), getattr(OverlayOperation, op))
                except FatalCallError as err:
                    assert "less than 256 units of rounding" in str(err), op
                    refused += 1
                    continue
                xy = result.coords()
                cut = "PGON" in result.blocks()
                tolerance = 2 * 0.125 * perimeter if cut else 1e-12 * size * size
                shapes, total = [], 0.0
                for c in cells(result):
                    area = walk_area(xy[c])
                    assert len(set(c)) >= 3 and area > 0, op
                    total += area
                    shapes.append(polygon(xy[c] - O))
                assert total == pytest.approx(expected[op], abs=tolerance), op
                covered = unary_union(shapes).area if shapes else 0.0
                assert covered == pytest.approx(total, abs=tolerance), op
    assert refused < runs and (refused > 0 or size > 4)
