"""UMesh.select and SelectionResult: binding a selector to a mesh, counting, listing and extracting."""
import json

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error
from velkranpy import sel

FatalCallError = fatal_call_error()
UMesh = velkranpy.UMesh
u64 = np.uint64


def mixed_mesh():
    """Two triangles, a quadrangle and two edges on six nodes; field T on the triangles."""
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 0.0], [2.0, 1.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2]], u64), {"T": np.array([1.0, 2.0])})
    m.add_regular_block("QUAD4", np.array([[1, 4, 5, 3]], u64))
    m.add_regular_block("SEG2", np.array([[0, 1], [1, 4]], u64))
    return m


def plain(ids):
    return {k: v.tolist() for k, v in ids.items()}


def test_select_binds_without_reading_the_mesh(probe):
    m = mixed_mesh()
    r = probe.hold(m, True, lambda: m.select(None))  # the mesh is being changed meanwhile
    assert type(r) is velkranpy.SelectionResult
    assert len(r) == 5 and repr(r) == "SelectionResult(n_elements=5)"
    assert plain(r.ids()) == {"SEG2": [0, 1], "TRI3": [0, 1], "QUAD4": [0]}


@pytest.mark.parametrize("expr, dim, error, match", [
    (42, 7, FatalCallError, '^invalid dimension: "i is higher than 3, could not convert into a dimension"$'),
    (42, -1, OverflowError, None),
    (42, 1.5, TypeError, "dim"),
    (42, None, TypeError, "^expected a Selection expression"),
    ({"BAD": [0]}, 2, FatalCallError, "^Unsupported element type: BAD$"),
])
def test_dimension_is_read_before_the_selector(expr, dim, error, match):
    with pytest.raises(error, match=match):
        mixed_mesh().select(expr, dim)


def test_members_evaluate_on_the_mesh_as_it_is_now():
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]))
    r = m.select(sel.types(["TRI3", "VERTEX"]))
    assert len(r) == 0 and not r and plain(r.ids()) == {}
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    assert len(r) == 1 and plain(r.ids()) == {"TRI3": [0]}
    m.add_regular_block("VERTEX", np.array([[0], [2]], u64))
    assert len(r) == 3 and plain(r.ids()) == {"VERTEX": [0, 1], "TRI3": [0]}


def test_id_dictionaries_select_each_existing_element_once():
    r = mixed_mesh().select({"QUAD4": [0, 0, 7], "TRI3": [1, 1, 0], "HEX8": [0]})
    ids = r.ids()
    assert list(ids) == ["TRI3", "QUAD4"]
    assert plain(ids) == {"TRI3": [0, 1], "QUAD4": [0]}
    assert all(a.dtype == u64 and a.flags.owndata and a.flags.writeable for a in ids.values())
    assert len(r) == 3


def test_selections_and_wildcards_convert_like_everywhere():
    m = mixed_mesh()
    assert plain(m.select(sel.types(["QUAD4", "SEG2"])).ids()) == {"SEG2": [0, 1], "QUAD4": [0]}
    assert len(m.select(slice(None))) == len(m.select((Ellipsis, None))) == 5
    assert len(m.select(sel.all(), dim=3)) == 5  # the dimension reaches field comparisons only


def test_a_mesh_without_blocks():
    m = UMesh(np.array([[0.0, 1.0]]))
    r = m.select(None)
    assert len(r) == 0 and plain(r.ids()) == {}
    out = r.to_mesh()
    assert out.block_types() == [] and out.coords().tolist() == [[0.0, 1.0]]


def test_to_mesh_extracts_the_selected_elements():
    m = mixed_mesh()
    r = m.select(sel.ids({"QUAD4": [0], "TRI3": [1]}))
    out = r.to_mesh()
    assert out.block_types() == ["TRI3", "QUAD4"]
    assert out.blocks()["TRI3"].tolist() == [[1, 3, 2]]
    assert out.coords().tolist() == m.coords().tolist()
    record = json.loads(out.to_json())["element_blocks"]
    assert record["TRI3"]["fields"]["T"]["data"] == [2.0]
    assert record["TRI3"]["groups"] == {} and record["TRI3"]["families"]["data"] == [0]
    bare = json.loads(r.to_mesh(with_fields=False).to_json())["element_blocks"]
    assert bare["TRI3"]["fields"] == {}
    with pytest.raises(TypeError, match="with_fields"):
        r.to_mesh(1)


@pytest.mark.parametrize("call", [len, repr, lambda r: r.ids(), lambda r: r.to_mesh()])
def test_a_mesh_being_changed_ends_the_call(probe, call):
    m = mixed_mesh()
    r = m.select(None)
    with pytest.raises(FatalCallError, match="^Already mutably borrowed"):
        probe.hold(m, True, lambda: call(r))
    assert len(r) == 5  # released on the way out
    assert probe.hold(m, False, lambda: len(r)) == 5  # readers share the mesh


def test_results_keep_their_mesh_alive():
    r = mixed_mesh().select(sel.types(["TRI3"]))
    assert len(r) == 2


def test_selection_result_cannot_be_made_or_subclassed():
    with pytest.raises(TypeError):
        velkranpy.SelectionResult()
    with pytest.raises(TypeError):
        type("Sub", (velkranpy.SelectionResult,), {})


def test_a_mesh_with_bad_node_numbers_ends_the_call():
    m = UMesh(np.zeros((2, 2)))
    m.add_regular_block("TRI3", np.array([[0, 1, 9]], u64))
    with pytest.raises(FatalCallError):
        len(m.select(sel.ncircle([0, 0], 1.0, False)))


# --- the region filters reached through Python, against NumPy on the same centroids and nodes ------

def delaunay_mesh(dim, n, seed):
    scipy_spatial = pytest.importorskip("scipy.spatial")
    pts = np.random.default_rng(seed).random((n, dim))
    cells = scipy_spatial.Delaunay(pts).simplices.astype(u64)
    m = UMesh(pts)
    m.add_regular_block("TRI3" if dim == 2 else "TET4", cells)
    return m, pts, pts[cells.astype(np.int64)]


def inside_circle(p, c, r):
    return ((p - np.asarray(c)) ** 2).sum(axis=-1) < r * r


def inside_box(p, lo, hi):
    return ((p >= np.asarray(lo)) & (p < np.asarray(hi))).all(axis=-1)


ORACLE_2D = [
    (sel.circle([0.4, 0.5], 0.3), lambda c, nodes: inside_circle(c, [0.4, 0.5], 0.3)),
    (sel.rect([0.2, 0.1], [0.7, 0.6]), lambda c, nodes: inside_box(c, [0.2, 0.1], [0.7, 0.6])),
    (sel.ncircle([0.5, 0.5], 0.25, True), lambda c, nodes: inside_circle(nodes, [0.5, 0.5], 0.25).all(axis=1)),
    (sel.ncircle([0.5, 0.5], 0.25, False), lambda c, nodes: inside_circle(nodes, [0.5, 0.5], 0.25).any(axis=1)),
    (sel.nrect([0.1, 0.3], [0.6, 0.9], True), lambda c, nodes: inside_box(nodes, [0.1, 0.3], [0.6, 0.9]).all(axis=1)),
    (sel.nrect([0.1, 0.3], [0.6, 0.9], False), lambda c, nodes: inside_box(nodes, [0.1, 0.3], [0.6, 0.9]).any(axis=1)),
    (sel.rect([0, 0], [0.5, 1]) - sel.circle([0.3, 0.5], 0.2),
     lambda c, nodes: inside_box(c, [0, 0], [0.5, 1]) & ~inside_circle(c, [0.3, 0.5], 0.2)),
    (sel.rect([0, 0], [0.5, 1]) ^ sel.rect([0.3, 0], [1, 0.5]),
     lambda c, nodes: inside_box(c, [0, 0], [0.5, 1]) ^ inside_box(c, [0.3, 0], [1, 0.5])),
    (~sel.circle([0.5, 0.5], 0.4) | sel.rect([0.4, 0.4], [0.6, 0.6]),
     lambda c, nodes: ~inside_circle(c, [0.5, 0.5], 0.4) | inside_box(c, [0.4, 0.4], [0.6, 0.6])),
    (sel.all().circle([0.5, 0.5], 0.4).nrect([0, 0], [0.6, 1], False),
     lambda c, nodes: inside_circle(c, [0.5, 0.5], 0.4) & inside_box(nodes, [0, 0], [0.6, 1]).any(axis=1)),
]
ORACLE_3D = [
    (sel.sphere([0.5, 0.4, 0.5], 0.3), lambda c, nodes: inside_circle(c, [0.5, 0.4, 0.5], 0.3)),
    (sel.bbox([0.1, 0.2, 0.3], [0.8, 0.7, 0.9]), lambda c, nodes: inside_box(c, [0.1, 0.2, 0.3], [0.8, 0.7, 0.9])),
    (sel.nsphere([0.5, 0.5, 0.5], 0.35, True),
     lambda c, nodes: inside_circle(nodes, [0.5, 0.5, 0.5], 0.35).all(axis=1)),
    (sel.nbbox([0.2, 0.0, 0.1], [0.9, 0.6, 0.7], False),
     lambda c, nodes: inside_box(nodes, [0.2, 0.0, 0.1], [0.9, 0.6, 0.7]).any(axis=1)),
]


@pytest.mark.parametrize("dim, cases", [(2, ORACLE_2D), (3, ORACLE_3D)])
def test_region_selections_match_numpy(dim, cases):
    m, pts, nodes = delaunay_mesh(dim, 300, seed=dim)
    centroids = nodes.mean(axis=1)
    name = "TRI3" if dim == 2 else "TET4"
    for selection, predicate in cases:
        want = np.flatnonzero(predicate(centroids, nodes)).tolist()
        got = m.select(selection).ids().get(name, np.array([], u64)).tolist()
        assert got == want, str(selection)
