import json
import re

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

SEP = np.iinfo(np.uint64).max


def unit_cube():
    pts = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
    m = velkranpy.UMesh(np.array(pts, dtype=float))
    m.add_regular_block("HEX8", np.arange(8, dtype=np.uint64).reshape(1, 8))
    m.add_regular_block("TET4", np.array([[0, 1, 3, 4]], dtype=np.uint64))
    return m


def test_polyze_then_unpolyze_gives_regular_cells_back():
    m = unit_cube()
    poly = m.polyze()
    assert poly.block_types() == ["PHED"]
    data, offsets = poly.blocks()["PHED"]
    assert offsets.tolist() == [15, 44]
    # The TET4 comes first (element-type order), then the HEX8.
    assert data[:15].tolist() == [0, 1, 4, SEP, 1, 3, 4, SEP, 3, 0, 4, SEP, 0, 3, 1]
    back = poly.unpolyze()
    assert back.block_types() == ["TET4", "HEX8"]
    # Face 0 (0 1 3 of the cell) gives the first three nodes, the fourth comes from face 1.
    assert back.blocks()["TET4"].tolist() == [[0, 1, 4, 3]]
    assert back.blocks()["HEX8"].tolist() == [[0, 3, 2, 1, 4, 7, 6, 5]]
    assert m.block_types() == ["TET4", "HEX8"]  # the source is untouched


@pytest.mark.parametrize("kind, conn, offsets, message", [
    ("PGON", [0, 1, 2, 3, 4, 5], [6], "PGON with 6 nodes cannot be converted to TRI3 or QUAD4"),
    ("PHED", [0, 1, 2, SEP, 0, 1, 2], [7], "PHED with 2 faces of 3 nodes cannot be converted to TET4 or HEX8"),
    ("PHED", [0, 1, 2, SEP, 0, 1], [6], "PHED faces have inconsistent node counts"),
    ("PHED", [SEP], [1], "PHED has no faces"),
])
def test_unpolyze_failures_are_value_errors(kind, conn, offsets, message):
    m = velkranpy.UMesh(np.zeros((6, 3)))
    m.add_poly_block(kind, np.array(conn, dtype=np.uint64), np.array(offsets, dtype=np.uint64))
    with pytest.raises(ValueError, match=re.escape(message)):
        m.unpolyze()


def test_unpolyze_edge_sharing_message():
    m = velkranpy.UMesh(np.zeros((5, 3)))
    # Four triangles of which one edge is listed three times.
    faces = [[0, 1, 2], [0, 1, 3], [0, 1, 4], [1, 2, 3]]
    data = []
    for f in faces:
        data += f + [SEP]
    m.add_poly_block("PHED", np.array(data[:-1], dtype=np.uint64), np.array([len(data) - 1], dtype=np.uint64))
    with pytest.raises(ValueError, match=r"Edge SortedVecKey\(\[\d, \d\]\) is shared by \d faces \(expected 2 for closed surface\)"):
        m.unpolyze()


def test_reorient_turns_clockwise_cells_and_keeps_fields():
    m = velkranpy.UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]))
    m.add_regular_block("TRI3", np.array([[0, 2, 1]], dtype=np.uint64), {"t": np.array([4.0])})
    r = m.reorient()
    assert r.blocks()["TRI3"].tolist() == [[1, 2, 0]]
    assert m.blocks()["TRI3"].tolist() == [[0, 2, 1]]
    assert r.to_json().count('"t"') == 1


def strip():
    # Triangles 0 and 1 share an edge; triangle 2 touches triangle 1 at node 3 only.
    pts = np.array([[0, 0], [1, 0], [0, 1], [1, 1], [2, 1], [2, 2]], dtype=float)
    m = velkranpy.UMesh(pts)
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2], [3, 4, 5]], dtype=np.uint64),
                        {"id": np.array([0.0, 1.0, 2.0])})
    return m


def test_connected_components_in_order_with_fields_when_asked():
    comps = strip().connected_components()
    assert len(comps) == 2
    sizes = sorted(c.num_elements() for c in comps)
    assert sizes == [1, 2]
    assert all('"id"' in c.to_json() for c in comps)
    assert all('"id"' not in c.to_json() for c in strip().connected_components(with_fields=False))
    assert len(strip().connected_components(link_dim=0)) == 1
    assert strip().connected_components(src_dim=3) == []


@pytest.mark.parametrize("kwargs, error", [
    ({"src_dim": -1}, OverflowError),
    ({"link_dim": 1.0}, TypeError),
    ({"with_fields": 1}, TypeError),
])
def test_connected_components_argument_errors(kwargs, error):
    with pytest.raises(error):
        strip().connected_components(**kwargs)


def test_connected_components_dimension_four_is_fatal():
    fatal = fatal_call_error()
    with pytest.raises(fatal, match="i is higher than 3, could not convert into a dimension"):
        strip().connected_components(src_dim=4)


def test_bad_node_numbers_end_the_call_instead_of_reading_past_the_coordinates():
    m = velkranpy.UMesh(np.zeros((3, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 99]], dtype=np.uint64))
    fatal = fatal_call_error()
    for method in (m.polyze, m.reorient, m.connected_components):
        with pytest.raises(fatal, match="node 99"):
            method()


# --- descending meshes and boundaries ----------------------------------------------------------


def fan():
    """Four triangles around the centre node 4 of the unit square, one of them clockwise."""
    pts = np.array([[0, 0], [1, 0], [1, 1], [0, 1], [0.5, 0.5]], dtype=float)
    m = velkranpy.UMesh(pts)
    m.add_regular_block("TRI3", np.array([[0, 1, 4], [1, 2, 4], [2, 3, 4], [0, 4, 3]], dtype=np.uint64))
    return m


def edge_keys(conn):
    return sorted(tuple(sorted(row)) for row in conn.tolist())


def edges_of(triangles, count=None):
    """Edges of the triangles by counting sorted node pairs, independently of the core; with
    `count`, only those met that many times."""
    seen = {}
    for a, b, c in triangles.tolist():
        for e in ((a, b), (b, c), (c, a)):
            key = tuple(sorted(e))
            seen[key] = seen.get(key, 0) + 1
    return sorted(k for k, n in seen.items() if count is None or n == count)


@pytest.mark.parametrize("method, count", [("descend", None), ("boundaries", 1)])
def test_sub_entities_of_triangles_are_their_edges(method, count):
    m = fan()
    out = getattr(m, method)()
    assert out.block_types() == ["SEG2"]
    assert edge_keys(out.blocks()["SEG2"]) == edges_of(m.blocks()["TRI3"], count)
    np.testing.assert_array_equal(out.coords(), m.coords())
    block = json.loads(out.to_json())["element_blocks"]["SEG2"]
    assert (block["fields"], block["groups"]) == ({}, {})
    assert set(block["families"]["data"]) == {0}
    assert m.block_types() == ["TRI3"]


def test_boundaries_follow_their_cell_and_dimensions_reach_the_nodes():
    m = fan()
    # Each boundary edge keeps the node order of its only triangle.
    assert m.boundaries().blocks()["SEG2"].tolist() == [[0, 1], [1, 2], [2, 3], [3, 0]]
    assert m.descend(2, 0).blocks()["VERTEX"].ravel().tolist() == [0, 1, 4, 2, 3]
    assert m.boundaries(target_dim=0).num_elements() == 0  # every node is met by two triangles
    assert m.descend(True, 0).block_types() == []  # True reads as 1: no segments to descend from
    assert m.descend(src_dim=3).block_types() == []


def test_descend_update_replaces_blocks_of_the_computed_dimension():
    m = fan()
    assert m.descend_update() is None
    assert m.block_types() == ["SEG2", "TRI3"]
    edges = m.blocks()["SEG2"]
    assert len(edges) == 8
    # The second call hands back the first SEG2 block and puts a fresh one in its place.
    old = m.descend_update()
    assert old.block_types() == ["SEG2"]
    np.testing.assert_array_equal(old.blocks()["SEG2"], edges)
    np.testing.assert_array_equal(m.blocks()["SEG2"], edges)
    np.testing.assert_array_equal(old.coords(), m.coords())


def test_boundaries_update_hands_back_the_replaced_block_with_its_fields(probe):
    m = fan()
    m.add_regular_block("SEG2", np.array([[0, 1], [1, 4]], dtype=np.uint64), {"flux": np.array([1.0, 2.0])})
    old = m.boundaries_update()
    assert old.blocks()["SEG2"].tolist() == [[0, 1], [1, 4]]
    assert probe.fields(old)[("flux", 1)]["SEG2"].tolist() == [1.0, 2.0]
    assert m.blocks()["SEG2"].tolist() == [[0, 1], [1, 2], [2, 3], [3, 0]]
    assert probe.fields(m) == {}
    # The boundary loop has no boundary: nothing comes in, nothing is handed back.
    assert m.boundaries_update(1, 0) is None
    assert m.block_types() == ["SEG2", "TRI3"]
    # Vertices are of another dimension: they join the segments instead of replacing them.
    assert m.descend_update(1, 0) is None
    assert m.block_types() == ["VERTEX", "SEG2", "TRI3"]


# --- nodes repeated in a row ----------------------------------------------------------------------


def pgon_mesh(xy, walks, quads=()):
    m = velkranpy.UMesh(np.asarray(xy, dtype=float))
    if len(quads):
        m.add_regular_block("QUAD4", np.array(quads, dtype=np.uint64))
    m.add_poly_block("PGON", np.concatenate([np.array(w, dtype=np.uint64) for w in walks]),
                     np.cumsum([len(w) for w in walks]).astype(np.uint64))
    return m


BESIDE = [(0, 0), (1, 0), (2, 0), (0, 1), (1, 1), (2, 1)]
OUTER_EDGES = [(0, 1), (0, 3), (1, 2), (2, 5), (3, 4), (4, 5)]


@pytest.mark.parametrize("walk", [[1, 2, 2, 5, 4], [1, 2, 5, 4, 1], [1, 1, 2, 5, 5, 4]],
                         ids=["node-doubled", "ring-closed-by-its-first-node", "two-nodes-doubled"])
def test_nodes_repeated_in_a_row_make_no_edge(walk):
    """A QUAD4 beside a PGON that lists a node twice in a row (the last and the first included)."""
    m = pgon_mesh(BESIDE, [walk], [[0, 1, 4, 3]])
    boundary = m.boundaries().blocks()["SEG2"]
    assert edge_keys(boundary) == OUTER_EDGES
    descending = m.descend().blocks()["SEG2"]
    assert edge_keys(descending) == sorted(OUTER_EDGES + [(1, 4)])


def test_cells_with_repeated_nodes_have_the_edges_of_the_cells_without():
    """Enough cells for the pool to split them in chunks: a grid of PGON cells, some of whose nodes
    are doubled in a row or closed by their first node, has the edges of the same grid without."""
    axis = np.linspace(0.0, 1.0, 31)
    clean = velkranpy.build_cmesh(axis, axis).polyze()
    data, offsets = clean.blocks()["PGON"]
    rng = np.random.default_rng(4)
    walks = []
    for w in np.split(data, offsets[:-1]):
        w = [n for n in w.tolist() for _ in range(rng.integers(1, 4))]
        walks.append(w + w[:1] if rng.random() < 0.3 else w)
    repeated = pgon_mesh(clean.coords(), walks)
    assert sum(map(len, walks)) > len(data)
    np.testing.assert_array_equal(repeated.descend().blocks()["SEG2"], clean.descend().blocks()["SEG2"])
    assert edge_keys(repeated.boundaries().blocks()["SEG2"]) == edge_keys(clean.boundaries().blocks()["SEG2"])
    assert len(repeated.connected_components()) == 1


def test_cells_that_repeat_a_node_they_share_are_not_linked_through_it():
    """Two PGON cells that share only node 2, which both list twice in a row: no edge joins them."""
    m = pgon_mesh([(0, 0), (1, 0), (1, 1), (2, 1), (2, 2)], [[0, 1, 2, 2], [2, 2, 3, 4]])
    assert len(m.connected_components()) == 2
    assert len(m.connected_components(link_dim=0)) == 1


def test_unpolyze_takes_faces_with_repeated_nodes():
    """A HEX8 whose top face is collapsed into one node comes back from its polyhedron."""
    pts = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0.5, 0.5, 1)]
    m = velkranpy.UMesh(np.array(pts, dtype=float))
    m.add_regular_block("HEX8", np.array([[0, 1, 2, 3, 4, 4, 4, 4]], dtype=np.uint64))
    assert m.polyze().unpolyze().blocks()["HEX8"].tolist() == [[0, 3, 2, 1, 4, 4, 4, 4]]


SUB_ENTITY_METHODS = ["descend", "descend_update", "boundaries", "boundaries_update"]
DIMENSION_FATAL = 'velkranpy call failed: "i is higher than 3, could not convert into a dimension"'


@pytest.mark.parametrize("method", SUB_ENTITY_METHODS)
@pytest.mark.parametrize("args, error, text", [
    ((4,), "fatal", DIMENSION_FATAL),
    ((None, 4), "fatal", DIMENSION_FATAL),
    ((-1,), OverflowError, "negative"),
    ((2 ** 64,), OverflowError, "too big"),
    ((1.5,), TypeError, "argument 'src_dim'"),
    ((2, "1"), TypeError, "argument 'target_dim'"),
    # Both are read before either is checked against 3.
    ((4, 1.5), TypeError, "argument 'target_dim'"),
    ((), "fatal", "^the mesh has no element block, so it has no topological dimension$"),
])
def test_sub_entity_argument_rules(method, args, error, text):
    m = fan() if args else velkranpy.UMesh(np.zeros((3, 2)))
    before = m.to_json()
    error = fatal_call_error() if error == "fatal" else error
    with pytest.raises(error, match=re.escape(text) if not text.startswith("^") else text) as err:
        getattr(m, method)(*args)
    assert type(err.value) is error
    assert m.to_json() == before  # the update methods compute before they change anything


@pytest.mark.parametrize("method, exclusive, text", [
    ("descend", True, "Already mutably borrowed"),
    ("boundaries", True, "Already mutably borrowed"),
    ("descend_update", False, "Already borrowed"),
    ("boundaries_update", False, "Already borrowed"),
])
def test_sub_entity_borrow_conflicts_come_before_argument_errors(probe, method, exclusive, text):
    m = fan()
    with pytest.raises(RuntimeError, match=f"^{text}$"):
        probe.hold(m, exclusive, lambda: getattr(m, method)(1.5))
    getattr(m, method)()  # released


@pytest.mark.parametrize("method", SUB_ENTITY_METHODS)
def test_sub_entities_refuse_node_numbers_past_the_coordinates(method):
    m = velkranpy.UMesh(np.zeros((3, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 99]], dtype=np.uint64))
    with pytest.raises(fatal_call_error(), match="node 99"):
        getattr(m, method)()
    assert m.block_types() == ["TRI3"]


@pytest.mark.parametrize("method", SUB_ENTITY_METHODS)
def test_sub_entity_signatures(method):
    assert getattr(velkranpy.UMesh, method).__text_signature__ == "($self, src_dim=None, target_dim=None)"
