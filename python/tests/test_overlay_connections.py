"""Which cells of the overlay share nodes.

The pieces of a cut cell are numbered as the cell gives its nodes, so cells that share a node in
the input share it in the result, and cells that do not (the two sides of a crack, parts meshed
apart whose seam nodes are given twice) share none where the other mesh cuts them either: a node
laid on such a seam is copied for one side. Judged by shapely (which input cell holds a piece,
where a node lies) and by counting the parts that shared nodes hold together.
"""
import numpy as np
import pytest

from velkranpy import OverlayOperation, build_cmesh
from cell_lists import cells
from test_overlay_subdivisions import check_overlay, mesh_of, polygon, quadtree

shapely = pytest.importorskip("shapely")
from shapely.geometry import LineString, Point  # noqa: E402

u64 = np.uint64


def parts(rows):
    """The number of groups of cells that shared nodes hold together."""
    parent = list(range(len(rows)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    holder = {}
    for i, r in enumerate(rows):
        for n in r:
            j = holder.setdefault(n, i)
            parent[root(i)] = root(j)
    return len({root(i) for i in range(len(rows))})


def sources(result, coords, rows, offset=0):
    """Per cell of the result, the input cell (by its rows) holding it, or None; a piece's given
    node numbers are the input's plus `offset` (mesh2's pieces)."""
    xy = result.coords()
    shapes = [polygon([coords[i] for i in r]) for r in rows]
    out = []
    for c in cells(result):
        at = polygon(xy[c]).representative_point()
        out.append(next((k for k, s in enumerate(shapes) if s.contains(at)), None))
    return out


def on_boundary(point, coords, row):
    ring = LineString([coords[i] for i in row] + [coords[row[0]]])
    return ring.distance(Point(point)) < 1e-12


def check_connections(result, coords, rows, offset=0, whole=True):
    """The pieces of each input cell use its own node numbers for its corners (each corner of the
    cell among them when `whole`, the result holding all of the cell), and pieces of cells that
    share no node (parts given apart) share none."""
    xy = result.coords()
    source = sources(result, coords, rows)
    used = {}
    for c, k in zip(cells(result), source):
        if k is None:
            continue
        used.setdefault(k, set()).update(c)
        for n in c:
            if offset <= n < offset + len(coords):
                # A node of the mesh in a piece: a corner of the piece's own cell, or a node of
                # its mesh lying on the cell's boundary (one hanging in its edge).
                assert n - offset in rows[k] or on_boundary(xy[n], coords, rows[k]), (c, rows[k])
    if whole:
        for k, r in enumerate(rows):
            assert {n + offset for n in r} <= used.get(k, set()), (k, r)
    own_parts = parts(rows)
    if own_parts > 1:
        # Cells in different parts: no node in common.
        groups = {}
        for k in range(len(rows)):
            groups.setdefault(part_of(rows, k), set()).update(used.get(k, set()))
        sets = list(groups.values())
        for i in range(len(sets)):
            for j in range(i + 1, len(sets)):
                assert not (sets[i] & sets[j]), "parts given apart share a node"
    if whole:
        kept = [c for c, k in zip(cells(result), source) if k is not None]
        assert parts(kept) == own_parts


def part_of(rows, k):
    """The smallest cell of the part that cell k belongs to."""
    seen, todo = {k}, [k]
    while todo:
        i = todo.pop()
        for j, r in enumerate(rows):
            if j not in seen and set(r) & set(rows[i]):
                seen.add(j)
                todo.append(j)
    return min(seen)


def cracked_grid(crack, clockwise=False):
    """The 2 x 2 QUAD4 grid over [0, 2]^2 cracked along the edges `crack` (node pairs of the grid)."""
    m = build_cmesh([0.0, 1.0, 2.0], [0.0, 1.0, 2.0])
    cut = mesh_of(m.coords(), [])
    cut.add_regular_block("SEG2", np.array(crack, u64))
    m = m.crack(cut)
    rows = [r[::-1] if clockwise else r for r in m.blocks()["QUAD4"].tolist()]
    return m.coords().tolist(), rows


def triangle(a, b, c):
    return [a, b, c], [[0, 1, 2]]


# Two parts side by side, the nodes of their seam x = 1 given twice; B's cells share node 8.
TWO_PARTS = ([[0, 0], [1, 0], [0, 1], [1, 1], [0, 2], [1, 2], [1, 0], [2, 0], [1, 1], [2, 1], [1, 2], [2, 2]],
             [[0, 1, 3, 2], [2, 3, 5, 4], [6, 7, 9, 8], [8, 9, 11, 10]])
# A coarse part and a fine one: the fine part's node (1, 1) hangs in the coarse part's edge.
COARSE_AND_FINE = ([[0, 0], [1, 0], [1, 2], [0, 2], [1, 0], [2, 0], [2, 1], [1, 1], [2, 2], [1, 2]],
                   [[0, 1, 2, 3], [4, 5, 6, 7], [7, 6, 8, 9]])
# The same with three fine cells: two nodes hang in the coarse edge, the middle fine cell has no
# node at one point with the coarse cell.
COARSE_AND_THREE_FINE = ([[0, 0], [1, 0], [1, 3], [0, 3], [1, 0], [2, 0], [2, 1], [1, 1], [2, 2], [1, 2], [2, 3],
                          [1, 3]], [[0, 1, 2, 3], [4, 5, 6, 7], [7, 6, 8, 9], [9, 8, 10, 11]])
# One mesh, the node (1, 1) of the right cells hanging in the left cell's edge.
T_JUNCTION = ([[0, 0], [1, 0], [1, 2], [0, 2], [2, 0], [2, 1], [1, 1], [2, 2]],
              [[0, 1, 2, 3], [1, 4, 5, 6], [6, 5, 7, 2]])
CASES = [
    ("island_in_a_part_of_two", TWO_PARTS, triangle([1.2, 0.2], [1.8, 0.2], [1.5, 0.7])),
    ("seam_given_twice_crossed", TWO_PARTS, triangle([0.5, 0.2], [1.5, 0.2], [1.0, 1.7])),
    ("crack_cut_in_the_lower_row", cracked_grid([[1, 4], [4, 7]]), triangle([0.5, 0.2], [1.5, 0.2], [1.0, 0.8])),
    ("crack_beside_a_cut_column", cracked_grid([[1, 4], [4, 7]]), triangle([1.2, 0.2], [1.8, 0.2], [1.5, 1.7])),
    ("crack_cut_through_its_node", cracked_grid([[1, 4], [4, 7]]), triangle([0.5, 0.5], [1.5, 0.5], [1.0, 1.5])),
    ("clockwise_crack_cut", cracked_grid([[1, 4], [4, 7]], True), triangle([0.5, 0.2], [1.5, 0.2], [1.0, 1.7])),
    ("crack_to_a_tip_cut_along", cracked_grid([[1, 4]]), triangle([0.5, 0.2], [1.5, 0.2], [1.0, 1.7])),
    ("coarse_and_fine_parts", COARSE_AND_FINE, triangle([0.5, 0.25], [1.5, 0.25], [1.5, 1.75])),
    ("coarse_and_fine_parts_cut_at_the_hanging_node", COARSE_AND_FINE, triangle([0.5, 0.25], [1.5, 0.25], [0.5, 1.75])),
    ("coarse_and_fine_parts_cut_between_hanging_nodes", COARSE_AND_THREE_FINE,
     triangle([0.5, 1.25], [1.5, 1.25], [1.5, 1.75])),
    ("t_junction", T_JUNCTION, triangle([0.5, 0.25], [1.5, 0.25], [1.5, 1.75])),
]


@pytest.mark.parametrize("name, mesh, other", CASES, ids=[c[0] for c in CASES])
def test_pieces_keep_the_connections_of_their_cells(name, mesh, other):
    (coords, rows), (oc, orows) = mesh, other
    result = mesh_of(coords, rows).overlay(mesh_of(oc, orows), OverlayOperation.IMPRINT)
    check_connections(result, coords, rows)
    # As the second mesh, its pieces outside the first.
    result = mesh_of(oc, orows).overlay(mesh_of(coords, rows), OverlayOperation.UNION)
    mine = [c for c, k in zip(cells(result), sources(result, oc, orows)) if k is None]
    check_connections(mesh_of_cells(result, mine), coords, rows, offset=len(oc), whole=False)
    check_overlay(coords, rows, oc, orows)
    check_overlay(oc, orows, coords, rows)


def mesh_of_cells(result, rows):
    return mesh_of(result.coords(), rows)


def shared(result, coords, rows, a, b):
    """The nodes that the pieces of input cells a and b have in common."""
    source = sources(result, coords, rows)
    nodes = [set().union(*[set(c) for c, k in zip(cells(result), source) if k == i]) for i in (a, b)]
    return nodes[0] & nodes[1]


def test_a_crack_stays_open_where_it_is_cut_and_closed_beyond_its_tip():
    """Cracked from (1, 0) to its tip (1, 1): the lower cells keep only the tip in common, the upper
    ones also the node where the triangle crosses their common edge."""
    coords, rows = cracked_grid([[1, 4]])
    tri = triangle([0.5, 0.2], [1.5, 0.2], [1.0, 1.7])
    result = mesh_of(coords, rows).overlay(mesh_of(*tri), OverlayOperation.IMPRINT)
    assert shared(result, coords, rows, 0, 1) == {4}
    upper = shared(result, coords, rows, 2, 3)
    assert {4, 7} <= upper and len(upper) == 3
    (new,) = upper - {4, 7}
    assert result.coords()[new][0] == 1.0 and 1 < result.coords()[new][1] < 2


def test_a_part_cut_inside_one_cell_keeps_its_cells_joined():
    coords, rows = TWO_PARTS
    result = mesh_of(coords, rows).overlay(mesh_of(*CASES[0][2]), OverlayOperation.IMPRINT)
    assert 8 in shared(result, coords, rows, 2, 3)
    assert not shared(result, coords, rows, 0, 2) and not shared(result, coords, rows, 1, 3)


OPERATIONS = ["IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"]
# Triangles at the crack's middle node (1, 1): holding it, with a corner there on the right side or
# the left, and with a corner there and a side along the crack above it.
AT_THE_CRACKS_NODE = {
    "holding_it": triangle([0.5, 0.5], [1.5, 0.5], [1.0, 1.5]),
    "a_corner_there_on_the_right": triangle([1.0, 1.0], [1.5, 0.5], [1.5, 1.5]),
    "a_corner_there_on_the_left": triangle([0.5, 0.5], [1.0, 1.0], [0.5, 1.5]),
    "a_side_along_the_crack": triangle([1.0, 1.75], [1.0, 1.0], [1.5, 1.0]),
}


@pytest.mark.parametrize("op", OPERATIONS)
@pytest.mark.parametrize("grid_first", [True, False], ids=["grid_first", "grid_second"])
@pytest.mark.parametrize("name", AT_THE_CRACKS_NODE)
def test_a_crack_cut_at_its_node_stays_open_there(name, grid_first, op):
    """The 2 x 2 grid cracked along x = 1, its middle node (1, 1) given as node 4 on the left and
    10 on the right: wherever the grid's pieces (or cells left whole) reach that node, the left
    column uses one number and the right column another, the right its own 10 and the left its 4,
    or the other mesh's node there when it has one (shared corners share a number). Nothing of
    the left column shares a node with the right, cut or not."""
    coords, rows = cracked_grid([[1, 4], [4, 7]])
    tri = AT_THE_CRACKS_NODE[name]
    grid, other = mesh_of(coords, rows), mesh_of(*tri)
    result = (grid.overlay(other, getattr(OverlayOperation, op)) if grid_first
              else other.overlay(grid, getattr(OverlayOperation, op)))
    offset = 0 if grid_first else len(tri[0])
    corner = next((k for k, p in enumerate(tri[0]) if p == [1.0, 1.0]), None)
    left = 4 + offset if grid_first or corner is None else corner
    right = 10 + offset
    xy = result.coords()
    inside_tri = polygon(tri[0])
    # The grid's cells, by the input cell holding each: as the second mesh, only those outside the
    # triangle (the triangle's own pieces lie inside it).
    sides = {"left": set(), "right": set()}
    at_node = {"left": set(), "right": set()}
    for c, k in zip(cells(result), sources(result, coords, rows)):
        if k is None or (not grid_first and inside_tri.contains(polygon(xy[c]).representative_point())):
            continue
        side = "left" if k in (0, 2) else "right"
        sides[side].update(c)
        at_node[side].update(n for n in c if tuple(xy[n]) == (1.0, 1.0))
    assert at_node["left"] <= {left} and at_node["right"] <= {right}, at_node
    assert not sides["left"] & sides["right"]
    if op in ("IMPRINT", "UNION") and grid_first:
        assert at_node == {"left": {left}, "right": {right}}


def test_nodes_laid_on_a_crack_are_copied_for_one_side():
    """A crossing of the crack and the other mesh's node lying on it: each side has its own."""
    coords, rows = cracked_grid([[1, 4], [4, 7]])
    tri = triangle([0.5, 0.2], [1.5, 0.2], [1.0, 0.8])
    result = mesh_of(coords, rows).overlay(mesh_of(*tri), OverlayOperation.IMPRINT)
    xy = result.coords()
    source = sources(result, coords, rows)
    sides = [{n for c, k in zip(cells(result), source) if k == side for n in c if xy[n][0] == 1.0 and 0 < xy[n][1] < 1}
             for side in (0, 1)]
    assert not sides[0] & sides[1]
    assert [sorted(map(tuple, xy[sorted(s)])) for s in sides] == 2 * [[(1.0, 0.2), (1.0, 0.8)]]
    assert len(xy) == len(coords) + 3 + 1 + 2  # the crossing, then copies of it and of the node


@pytest.mark.parametrize("pool", ["2", "8"])
def test_copies_are_numbered_alike_on_every_pool(pool, tmp_path):
    """Copies on a long crack cut by many cells, numbered the same whatever the pool."""
    import subprocess
    import sys
    script = tmp_path / "crack.py"
    script.write_text(
        "import numpy as np\n"
        "from velkranpy import OverlayOperation, build_cmesh, UMesh\n"
        "n = 60\n"
        "m = build_cmesh(list(np.linspace(0, 1, n + 1)), list(np.linspace(0, 1, n + 1)))\n"
        "cut = UMesh(m.coords())\n"
        "col = n // 2\n"
        "cut.add_regular_block('SEG2', np.array([[j * (n + 1) + col, (j + 1) * (n + 1) + col] for j in range(n)],"
        " np.uint64))\n"
        "m = m.crack(cut)\n"
        "o = build_cmesh(list(np.linspace(0.013, 0.987, 41)), list(np.linspace(0.011, 0.989, 41)))\n"
        "r = m.overlay(o, OverlayOperation.IMPRINT)\n"
        "import hashlib\n"
        "h = hashlib.sha1(r.coords().tobytes())\n"
        "[h.update(np.ascontiguousarray(a).tobytes()) for v in r.blocks().values()"
        " for a in (v if isinstance(v, tuple) else (v,))]\n"
        "print(len(r.coords()), h.hexdigest())\n")
    import os
    env = dict(os.environ, VELKRAN_NUM_THREADS=pool)
    out = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True, check=True).stdout
    env["VELKRAN_NUM_THREADS"] = "1"
    one = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True, check=True).stdout
    assert out == one


@pytest.mark.parametrize("seed", range(8))
def test_random_quadtrees_in_two_parts_stay_two(seed):
    """Random quadtrees, half of them split in two parts given apart (their seam nodes copies,
    hanging nodes where depths differ), cut by another quadtree."""
    rng = np.random.default_rng(100 + seed)
    coords, rows = quadtree(rng, 0.0, 0.0, 1.0, split_in_two=seed % 2 == 0)
    other = quadtree(rng, 0.1 + 0.3 * rng.random(), 0.05 + 0.3 * rng.random(), 0.9, angle=0.3 * rng.random())
    result = mesh_of(coords, rows).overlay(mesh_of(*other), OverlayOperation.IMPRINT)
    check_connections(result, coords, rows)
