"""What the conservative transfer refuses to weigh, whichever mesh holds it: a cell with a node
whose coordinates are not finite (2-D and 3-D), and a 2-D cell that crosses itself. Both have no
region whose overlaps could be told; the transfer stops naming the cell or the node, where it gave
0 before. A cell that only touches itself is weighed as the region it bounds."""
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

FatalCallError = fatal_call_error()
u64 = np.uint64


def grid_2x2(kind_rows=None, moved=None):
    """The 2 x 2 QUAD4 grid of [0, 2]^2, nodes row by row (node 4 the centre); `moved`: (node, point)."""
    xy = np.array([[x, y] for y in range(3) for x in range(3)], dtype=np.float64)
    if moved:
        xy[moved[0]] = moved[1]
    rows = kind_rows or [[0, 1, 4, 3], [1, 2, 5, 4], [3, 4, 7, 6], [4, 5, 8, 7]]
    m = velkranpy.UMesh(xy)
    m.add_regular_block("QUAD4", np.array(rows, dtype=u64))
    return m


def grid_2x2x2(moved=None):
    """The 2 x 2 x 2 HEX8 grid of [0, 2]^3 (node 13 the centre)."""
    xyz = np.array([[x, y, z] for z in range(3) for y in range(3) for x in range(3)], dtype=np.float64)
    if moved:
        xyz[moved[0]] = moved[1]
    rows = []
    for k in range(2):
        for j in range(2):
            for i in range(2):
                n = i + 3 * j + 9 * k
                rows.append([n, n + 1, n + 4, n + 3, n + 9, n + 10, n + 13, n + 12])
    m = velkranpy.UMesh(xyz)
    m.add_regular_block("HEX8", np.array(rows, dtype=u64))
    return m


def transfer(bad, good, role):
    source, target = (bad, good) if role == "source" else (good, bad)
    source.set_field("one", {k: np.ones(len(v)) for k, v in source.measure().items()})
    return velkranpy.transfer.ConservativeP0(source, target).eval("one")


NOT_FINITE = [np.nan, np.inf, -np.inf]


@pytest.mark.parametrize("role", ["source", "target"])
@pytest.mark.parametrize("value", NOT_FINITE, ids=["nan", "inf", "minus_inf"])
@pytest.mark.parametrize("dim", [2, 3])
def test_a_node_that_is_not_finite_is_refused_by_name(dim, value, role):
    """The centre node of the grid, shared by every cell: named with the first cell that uses it."""
    if dim == 2:
        bad, good, node, cell = grid_2x2(moved=(4, [value, 1.0])), grid_2x2(), 4, "QUAD4 cell 0"
    else:
        bad, good, node, cell = grid_2x2x2(moved=(13, [1.0, value, 1.0])), grid_2x2x2(), 13, "HEX8 cell 0"
    with pytest.raises(FatalCallError, match=rf"^the conservative transfer cannot use node {node} of the {role} "
                                             rf"\(a node of its {cell}\): its coordinates are not finite$"):
        transfer(bad, good, role)


def test_a_node_no_cell_of_the_space_dimension_uses_may_be_anything():
    bad = grid_2x2(moved=None)
    m = velkranpy.UMesh(np.vstack([bad.coords(), [[np.nan, np.inf]]]))
    m.add_regular_block("QUAD4", np.array([[0, 1, 4, 3], [1, 2, 5, 4], [3, 4, 7, 6], [4, 5, 8, 7]], dtype=u64))
    m.add_regular_block("SEG2", np.array([[0, 9]], dtype=u64))
    for role in ("source", "target"):
        assert transfer(m, grid_2x2(), role)["QUAD4"] == pytest.approx(np.ones(4), rel=1e-15)


PENTAGRAM = [[0, 1], [0.59, -0.81], [-0.95, 0.31], [0.95, 0.31], [-0.59, -0.81]]

# (name, mesh, the cell named, its crossing edges)
CROSSING = [
    ("bow_tie", lambda: grid_2x2([[0, 1, 3, 4], [1, 2, 5, 4], [3, 4, 7, 6], [4, 5, 8, 7]]), "QUAD4 cell 0",
     "from node 1 to node 3 crosses its edge from node 4 to node 0"),
    ("bow_tie_second_cell", lambda: grid_2x2([[0, 1, 4, 3], [1, 2, 4, 5], [3, 4, 7, 6], [4, 5, 8, 7]]),
     "QUAD4 cell 1", "from node 2 to node 4 crosses its edge from node 5 to node 1"),
    ("pentagram", lambda: pgon_mesh(PENTAGRAM, range(5)), "PGON cell 0",
     "from node 0 to node 1 crosses its edge from node 2 to node 3"),
    # A keyhole whose bridge, walked both ways, crosses the hole's lower side on its way.
    ("keyhole_bridge_across_its_hole", lambda: pgon_mesh([[3.7, 0.2], [3.7, 3.8], [0.3, 3.8], [0.3, 0.2], [1.1, 2.9],
                                                          [2.9, 2.9], [2.9, 1.3], [1.1, 1.3]],
                                                         [0, 1, 2, 3, 0, 4, 5, 6, 7, 4]),
     "PGON cell 0", None),
    # A keyhole whose hole runs the same way as its outside, and a figure eight whose loops turn
    # opposite ways, cross themselves at a node their walk passes twice.
    ("same_way_keyhole", lambda: pgon_mesh([[-2, -2], [2, -2], [2, 2], [-2, 2], [-2, 0], [-1, 0], [-1, -1],
                                            [1, -1], [1, 1], [-1, 1]], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4]),
     "PGON cell 0", 5),
    ("figure_eight", lambda: pgon_mesh([[1, 1], [2, 0], [2, 2], [0, 0], [0, 2]], [0, 1, 2, 0, 3, 4]), "PGON cell 0", 0),
]


def pgon_mesh(points, walk):
    m = velkranpy.UMesh(np.array(points, dtype=np.float64))
    m.add_poly_block("PGON", np.array(list(walk), dtype=u64), np.array([len(list(walk))], dtype=u64))
    return m


@pytest.mark.parametrize("role", ["source", "target"])
@pytest.mark.parametrize("name, make, cell, edges", CROSSING, ids=[c[0] for c in CROSSING])
def test_a_cell_that_crosses_itself_is_refused_by_name(name, make, cell, edges, role):
    if isinstance(edges, int):
        edge_text = rf"at node {edges}, which its walk passes twice,"
    else:
        edge_text = rf"\(its edge {edges}\)," if edges else r"\(its edge from node \d+ to node \d+ crosses its edge"
    with pytest.raises(FatalCallError, match=rf"^the conservative transfer cannot weigh {cell} of the {role}: it "
                                             rf"crosses itself {edge_text}"):
        transfer(make(), grid_2x2(), role)


# Walks that only touch themselves, with the area of the region they bound.
TOUCHING = [
    ("keyhole", [[-2, -2], [2, -2], [2, 2], [-2, 2], [-2, 0], [-1, 0], [-1, 1], [1, 1], [1, -1], [-1, -1]],
     [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4], 12.0),
    ("slit", [[-2, -2], [2, -2], [2, 2], [0, 0], [-2, 2]], [0, 1, 2, 3, 2, 4], 16.0),
    ("node_on_its_own_edge", [[-2, -2], [2, -2], [2, 2], [0, -2], [-2, 2]], [0, 3, 1, 2, 4], 16.0),
]


@pytest.mark.parametrize("name, points, walk, area", TOUCHING, ids=[t[0] for t in TOUCHING])
def test_a_cell_that_only_touches_itself_is_weighed_as_its_region(name, points, walk, area):
    """Over a 4 x 4 grid of [-2, 2]^2 shifted by a quarter: the cell hands over its area, and
    takes it back."""
    cell = pgon_mesh(points, walk)
    xy = np.array([[x, y] for y in np.linspace(-2.5, 2.5, 5) for x in np.linspace(-2.25, 2.75, 5)])
    g = velkranpy.UMesh(xy)
    g.add_regular_block("QUAD4", np.array([[i + 5 * j, i + 1 + 5 * j, i + 6 + 5 * j, i + 5 + 5 * j]
                                           for j in range(4) for i in range(4)], dtype=u64))
    cell.set_field("one", {"PGON": np.ones(1)})
    handed = velkranpy.transfer.ConservativeP0(cell, g).eval("one", extensive=True)["QUAD4"]
    assert handed.sum() == pytest.approx(area, rel=1e-14)
    g.set_field("one", {"QUAD4": np.ones(16)})
    taken = velkranpy.transfer.ConservativeP0(g, cell).eval("one", extensive=True)["PGON"]
    assert taken[0] == pytest.approx(area, rel=1e-14)
