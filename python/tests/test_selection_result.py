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


# --- statistics and integral --------------------------------------------------------------------

def stats_mesh():
    """mixed_mesh with fields on every surface cell: T (scalar), V (vector) and P (2 x 2)."""
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [3.0, 0.0], [3.0, 1.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2]], u64), {
        "T": np.array([1.0, 2.0]), "V": np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
        "P": np.arange(8.0).reshape(2, 2, 2)})
    m.add_regular_block("QUAD4", np.array([[1, 4, 5, 3]], u64), {
        "T": np.array([6.0]), "V": np.array([[-1.0, 0.0, 1.0]]), "P": np.full((1, 2, 2), 0.5)})
    m.add_regular_block("SEG2", np.array([[0, 1], [1, 4]], u64), {"E": np.array([10.0, 20.0])})
    return m


AREAS = {"TRI3": np.array([0.5, 0.5]), "QUAD4": np.array([2.0])}
FIELDS = {
    "T": {"TRI3": np.array([1.0, 2.0]), "QUAD4": np.array([6.0])},
    "V": {"TRI3": np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), "QUAD4": np.array([[-1.0, 0.0, 1.0]])},
    "P": {"TRI3": np.arange(8.0).reshape(2, 2, 2), "QUAD4": np.full((1, 2, 2), 0.5)},
}
NUMPY = {
    "min": lambda v, w: v.min(axis=0), "max": lambda v, w: v.max(axis=0), "sum": lambda v, w: v.sum(axis=0),
    "mean": lambda v, w: v.mean(axis=0), "var": lambda v, w: v.var(axis=0), "std": lambda v, w: v.std(axis=0),
    "integral": lambda v, w: (v * w.reshape((-1,) + (1,) * (v.ndim - 1))).sum(axis=0),
}


@pytest.mark.parametrize("selector", [
    None, sel.types(["QUAD4", "TRI3"]), {"TRI3": [1], "QUAD4": [0]}, {"TRI3": [0]}, sel.types(["TRI3", "SEG2"]),
])
@pytest.mark.parametrize("field", ["T", "V", "P"])
@pytest.mark.parametrize("member", list(NUMPY))
def test_statistics_reduce_the_selected_rows_like_numpy(selector, field, member):
    r = stats_mesh().select(selector)
    ids = {t: list(v) for t, v in r.ids().items() if t in AREAS}
    values = np.concatenate([FIELDS[field][t][ids[t]] for t in ids])
    weights = np.concatenate([AREAS[t][ids[t]] for t in ids])
    got = getattr(r, member)(field)
    want = NUMPY[member](values, weights)
    if field == "T":
        assert type(got) is float
    else:
        assert isinstance(got, np.ndarray) and got.dtype == np.float64 and got.flags.writeable
        assert got.shape == values.shape[1:]
    np.testing.assert_allclose(got, want, rtol=1e-15, atol=1e-15)


def test_statistics_of_expressions_and_ddof():
    r = stats_mesh().select(sel.types(["TRI3", "QUAD4"]))
    t = velkranpy.Field("T")
    assert r.mean(t * 2 + 1) == pytest.approx(7.0)
    assert r.sum(velkranpy.M) == 3.0 and r.integral(t / velkranpy.M) == 9.0
    np.testing.assert_allclose(r.mean(velkranpy.C), [(1 / 3 + 2 / 3 + 2.0) / 3, (1 / 3 + 2 / 3 + 0.5) / 3])
    assert r.var("T", ddof=1) == pytest.approx(np.var([1.0, 2.0, 6.0], ddof=1))
    assert r.std("T", 2) == pytest.approx(np.std([1.0, 2.0, 6.0], ddof=2))
    with pytest.raises(ValueError, match=r"^ddof \(3\) must be smaller than the number of elements \(3\)$"):
        r.var("T", ddof=3)
    with pytest.raises(OverflowError):
        r.std("T", ddof=-1)
    with pytest.raises(TypeError, match="ddof"):
        r.var("T", ddof=1.0)


@pytest.mark.parametrize("expr, stats", [
    (2.5, {"mean": 2.5, "min": 2.5, "sum": 7.5, "var": 0.0, "integral": 7.5}),
    ([1.0, -2.0], {"mean": [1.0, -2.0], "sum": [3.0, -6.0], "integral": [3.0, -6.0]}),
    (velkranpy.Field([3.0, 4.0])[1] * 2, {"max": 8.0, "integral": 24.0}),
])
def test_constant_expressions_stand_for_every_selected_element(expr, stats):
    # Three surface cells of total area 3: a constant is every element's value.
    r = stats_mesh().select(sel.types(["TRI3", "QUAD4", "SEG2"]))
    for member, want in stats.items():
        np.testing.assert_array_equal(getattr(r, member)(expr), want)


MEMBERS = [lambda r, e: r.min(e), lambda r, e: r.max(e), lambda r, e: r.sum(e), lambda r, e: r.mean(e),
           lambda r, e: r.var(e), lambda r, e: r.std(e, 1), lambda r, e: r.integral(e)]


@pytest.mark.parametrize("member", MEMBERS)
def test_statistic_errors_in_their_order(member):
    m = stats_mesh()
    empty = m.select(sel.types(["HEX8"]))
    with pytest.raises(ValueError, match="^the selection is empty$"):
        member(empty, "nowhere")  # the selection is checked before the expression's fields
    with pytest.raises(ValueError, match="^the selection is empty$"):
        member(UMesh(np.zeros((1, 2))).select(None), 1.0)
    for bad in (None, {"T": 1}):  # the operand is converted before the selection is evaluated
        with pytest.raises(TypeError, match="^Could not convert to PyField$"):
            member(empty, bad)
    edges = m.select(sel.types(["SEG2"]))
    assert len(edges) == 2
    with pytest.raises(ValueError, match="^the selection contains no elements carrying fields on dimension 2 elements$"):
        member(edges, "T")
    with pytest.raises(ValueError, match="^expression references field 'E' which is not available on dimension 2"):
        member(edges, "E")
    m.add_poly_block("PGON", np.zeros(0, u64), np.zeros(0, u64))  # a block with no element is kept
    with pytest.raises(ValueError, match="^expression references field 'T'"):
        member(m.select(sel.types(["PGON"])), "T")
    with pytest.raises(ValueError, match="^the selection contains no elements carrying fields on dimension 2"):
        member(m.select(sel.types(["PGON"])), velkranpy.M)


def test_statistics_see_the_mesh_as_it_is_now():
    m = mixed_mesh()
    r = m.select(sel.types(["TRI3"]))
    with pytest.raises(ValueError, match="field 'S'"):
        r.mean("S")
    m.eval_update("S", velkranpy.X * 2)
    assert r.mean("S") == pytest.approx(1.0)
    m.eval_update("S", velkranpy.X * 4)
    assert r.mean("S") == pytest.approx(2.0)


def test_integral_over_a_selection_matches_shapely():
    shapely_geometry = pytest.importorskip("shapely.geometry")
    m, pts, nodes = delaunay_mesh(2, 200, seed=7)
    r = m.select(sel.circle([0.5, 0.5], 0.3))
    chosen = r.ids()["TRI3"].astype(np.int64)
    polygons = [shapely_geometry.Polygon(nodes[i]) for i in chosen]
    areas = np.array([p.area for p in polygons])
    centroids = np.array([[p.centroid.x, p.centroid.y] for p in polygons])
    assert r.integral(1.0) == pytest.approx(areas.sum(), rel=1e-13)
    np.testing.assert_allclose(r.integral(velkranpy.C), (centroids * areas[:, None]).sum(axis=0), rtol=1e-12)
    assert r.sum(velkranpy.M) == pytest.approx(areas.sum(), rel=1e-13)


@pytest.mark.parametrize("member", MEMBERS)
def test_statistics_end_the_call_while_the_mesh_is_being_changed(probe, member):
    m = stats_mesh()
    r = m.select(None)
    with pytest.raises(FatalCallError, match="^Already mutably borrowed"):
        probe.hold(m, True, lambda: member(r, "T"))
    member(r, "T")


# Values whose rows do not belong to the selected blocks are refused before a row is read.

def test_rows_of_another_mesh_are_refused():
    small = stats_mesh()
    to_small = velkranpy.transfer.ConstantPiecewise(small, small)
    grown = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 2.0]]))
    grown.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2], [3, 4, 2]], u64))
    moved = to_small("T")  # rows for 2 triangles and 1 quadrangle
    r = grown.select(sel.types(["TRI3"]))
    for member in MEMBERS:
        with pytest.raises(ValueError, match=r"^the values of the expression on the TRI3 block have shape \[2\] "
                                             r"but the block has 3 elements$"):
            member(r, moved)
    assert small.select({"TRI3": [1]}).mean(moved) == 2.0  # on its own target it is the field


def test_integral_of_values_on_a_type_without_measure():
    # A transfer onto segments evaluated over a selection of segments in a surface mesh: the
    # segments' values are gathered, but only cells of the topological dimension have measures.
    transfer = velkranpy.transfer
    m = stats_mesh()
    lines = UMesh(m.coords())
    lines.add_regular_block("SEG2", np.array([[0, 1], [1, 4]], u64))
    onto_lines = transfer.InverseDistance(m, lines, k=1)("T")
    r = m.select(sel.types(["SEG2"]))
    assert r.mean(onto_lines) == pytest.approx(np.mean(transfer.InverseDistance(m, lines, k=1).eval("T")["SEG2"]))
    with pytest.raises(ValueError, match="^missing measure for an element type present in the selection$"):
        r.integral(onto_lines)


def test_main_road_read_select_mean(tmp_path):
    # A JSON mesh of 3 x 2 x 2 unit cubes with T = x + 10 z at the centroids, read back from its file.
    m = velkranpy.build_cmesh(np.arange(4.0), np.arange(3.0), np.arange(3.0))
    m.eval_update("T", velkranpy.X + 10 * velkranpy.Z)
    path = tmp_path / "cubes.json"
    m.write(str(path))
    back = UMesh.read(str(path))
    r = back.select(sel.sphere([1.5, 1.0, 1.0], 1.3) & (velkranpy.Field("T") < 10.0))
    centroids = back.eval(velkranpy.C)["HEX8"]
    t = centroids[:, 0] + 10 * centroids[:, 2]
    chosen = (np.linalg.norm(centroids - [1.5, 1.0, 1.0], axis=1) < 1.3) & (t < 10.0)
    assert plain(r.ids()) == {"HEX8": np.flatnonzero(chosen).tolist()} and 0 < chosen.sum() < 12
    assert r.mean(velkranpy.Field("T") * 2 - 1) == pytest.approx((2 * t[chosen] - 1).mean(), rel=1e-15)
