"""The four transfer operator classes: construction, eval, calls that make Fields, apply_update,
and the refusal of meshes the operator was not built for. scipy and shapely judge the numbers."""
import gc

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

FatalCallError = fatal_call_error()
UMesh = velkranpy.UMesh
Field = velkranpy.Field
transfer = velkranpy.transfer
DW = transfer.DistanceWeighting
u64 = np.uint64

CLASSES = [transfer.ConservativeP0, transfer.ConstantPiecewise, transfer.InverseDistance, transfer.MovingLeastSquares]


def square_triangles(n=60, seed=3):
    """A Delaunay triangulation of the unit square (corners included), with its node array."""
    scipy_spatial = pytest.importorskip("scipy.spatial")
    pts = np.vstack([[[0, 0], [1, 0], [0, 1], [1, 1]], np.random.default_rng(seed).random((n, 2))])
    cells = scipy_spatial.Delaunay(pts).simplices.astype(u64)
    m = UMesh(pts)
    m.add_regular_block("TRI3", cells)
    return m, pts, cells


def grid(nx, ny, x1=1.0, y1=1.0):
    return velkranpy.build_cmesh(np.linspace(0.0, x1, nx + 1), np.linspace(0.0, y1, ny + 1))


def two_blocks():
    """Two triangles and a quadrangle side by side, with a scalar field t and a vector field v."""
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 0.0], [2.0, 1.0]]))
    m.add_regular_block("QUAD4", np.array([[1, 4, 5, 3]], u64), {"t": np.array([7.0]), "v": np.array([[7.0, 8.0]])})
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2]], u64),
                        {"t": np.array([1.0, 2.0]), "v": np.array([[1.0, 2.0], [3.0, 4.0]])})
    return m


def unchanged(m):
    return m.to_json()


# --- construction -------------------------------------------------------------------------------

@pytest.mark.parametrize("make, error, match", [
    (lambda m: transfer.InverseDistance(m, m, k=0), FatalCallError, "^k should be at least 1$"),
    (lambda m: transfer.MovingLeastSquares(m, m, k=0), FatalCallError, "^k should be at least 1$"),
    (lambda m: transfer.InverseDistance(m, m, k=-1), OverflowError, None),
    (lambda m: transfer.InverseDistance(m, m, 1.5), TypeError, "'k'"),
    (lambda m: transfer.InverseDistance(m, m, exponent=0.0), FatalCallError, "^exponent should be positive, got 0"),
    (lambda m: transfer.InverseDistance(m, m, exponent="2"), TypeError, "'exponent'"),
    (lambda m: transfer.InverseDistance(m, m, exponent=float("nan")), FatalCallError,
     "^exponent should be positive, got NaN$"),
    (lambda m: transfer.InverseDistance(m, m, exponent=float("-inf")), FatalCallError,
     "^exponent should be positive, got -inf$"),
    (lambda m: transfer.InverseDistance(m, m, exponent=float("inf")), FatalCallError,
     "^exponent should be finite, got inf$"),
    (lambda m: transfer.MovingLeastSquares(m, m, weighting=DW.InverseDistance(float("nan"))), FatalCallError,
     "^exponent should be finite, got NaN$"),
    (lambda m: transfer.MovingLeastSquares(m, m, weighting=DW.InverseDistance(float("inf"))), FatalCallError,
     "^exponent should be finite, got inf$"),
    (lambda m: transfer.MovingLeastSquares(m, m, weighting=DW.InverseDistance(float("-inf"))), FatalCallError,
     "^exponent should be finite, got -inf$"),
    (lambda m: transfer.MovingLeastSquares(m, m, weighting=None), TypeError, "'weighting'"),
    (lambda m: transfer.MovingLeastSquares(m, m, weighting=DW), TypeError, "'weighting'"),
    (lambda m: transfer.ConservativeP0(None, None), TypeError, "'src_mesh'"),
    (lambda m: transfer.ConstantPiecewise(m, "m"), TypeError, "'tgt_mesh'"),
    (lambda m: transfer.ConservativeP0(m, m, def_val="0"), TypeError, "'def_val'"),
    (lambda m: transfer.ConservativeP0(m, m, 0.0, 1), TypeError, None),
    (lambda m: transfer.ConservativeP0(m, UMesh(np.zeros((1, 3)))), FatalCallError,
     "^Source and target meshes should share the same space dimension, got source = 2D and target = 3D$"),
    (lambda m: transfer.ConstantPiecewise(m, UMesh(np.zeros((1, 2)))), FatalCallError,
     "^Target mesh should not be empty$"),
])
def test_construction_errors(make, error, match):
    m = two_blocks()
    before = unchanged(m)
    with pytest.raises(error, match=match):
        make(m)
    assert unchanged(m) == before


def test_defaults_are_the_documented_ones():
    a, b = two_blocks(), grid(2, 1, 2.0)
    assert str(transfer.InverseDistance(a, b)) == str(transfer.InverseDistance(a, b, 4, 2.0, 0.0))
    assert "k: 4" in str(transfer.InverseDistance(a, b)) and "exponent: 2.0" in str(transfer.InverseDistance(a, b))
    mls = str(transfer.MovingLeastSquares(a, b))
    assert mls == str(transfer.MovingLeastSquares(a, b, k=10, weighting=DW.Constant()))
    assert "k: 10" in mls and "weighting: Constant" in mls
    assert "weighting: Gaussian" in str(transfer.MovingLeastSquares(a, b, weighting=DW.Gaussian()))
    text = str(transfer.ConservativeP0(a, b))
    assert text.splitlines()[0] == "TransferOperator {" and "method: ConservativeP0" in text
    assert len(text.splitlines()) > 10


@pytest.mark.parametrize("cls", CLASSES)
def test_no_operator_exists_without_its_value(cls):
    m = two_blocks()
    for base in cls.__mro__[1:]:
        with pytest.raises(TypeError):
            base.__new__(cls)
    with pytest.raises(TypeError):
        del cls.__new__  # the class's own __new__ stays the only way in
    op = cls.__new__(cls, m, m)
    text = str(op)
    op.__init__(grid(3, 3), grid(3, 3))  # does nothing: an operator never changes
    assert str(op) == text
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__module__ == "transfer" and cls.__qualname__ == cls.__name__


# --- eval and calls -----------------------------------------------------------------------------

def test_constant_piecewise_onto_its_own_mesh_gives_the_field_back():
    m = two_blocks()
    op = transfer.ConstantPiecewise(m, m)
    out = op.eval("t")
    assert list(out) == ["TRI3", "QUAD4"]  # element-type order
    assert {k: v.tolist() for k, v in out.items()} == {"TRI3": [1.0, 2.0], "QUAD4": [7.0]}
    vec = op.eval(Field("v"))
    assert vec["TRI3"].shape == (2, 2) and vec["QUAD4"].tolist() == [[7.0, 8.0]]
    assert all(a.dtype == np.float64 and a.flags.writeable for a in vec.values())


def test_conservative_p0_keeps_the_extensive_total():
    src, _, _ = square_triangles()
    tgt = grid(7, 5)
    src.set_field("q", {"TRI3": np.random.default_rng(1).random(src.num_elements())})
    total = src.select(None).integral("q")
    op = transfer.ConservativeP0(src, tgt)
    moved = op.eval("q", extensive=True)["QUAD4"]  # the integral over each target cell
    assert moved.shape == (35,)
    assert moved.sum() == pytest.approx(total, rel=1e-12, abs=0)
    # Intensive values: a uniform field stays uniform, and the integral is kept.
    assert np.allclose(op.eval(3.0 + 0 * Field("q"))["QUAD4"], 3.0, rtol=1e-12, atol=0)
    field = op(Field("q") * 2)
    assert type(field) is Field
    assert tgt.select(None).integral(field) == pytest.approx(2 * total, rel=1e-12, abs=0)
    np.testing.assert_array_equal(tgt.eval(field)["QUAD4"], op.eval(Field("q") * 2)["QUAD4"])


def test_conservative_p0_agrees_with_shapely():
    shapely_geometry = pytest.importorskip("shapely.geometry")
    src, pts, cells = square_triangles(n=40, seed=5)
    tgt = grid(4, 3, 1.0, 1.2)  # the top row reaches beyond the source
    values = np.random.default_rng(2).random(len(cells))
    src.set_field("t", {"TRI3": values})
    got = transfer.ConservativeP0(src, tgt, def_val=-1.0).eval("t")["QUAD4"]
    tri = [shapely_geometry.Polygon(pts[c.astype(np.int64)]) for c in cells]
    quads = tgt.blocks()["QUAD4"].astype(np.int64)
    xy = tgt.coords()
    for j, q in enumerate(quads):
        cell = shapely_geometry.Polygon(xy[q])
        overlap = np.array([cell.intersection(t).area for t in tri])
        want = (overlap * values).sum() / cell.area if overlap.sum() > 0 else -1.0
        assert got[j] == pytest.approx(want, rel=1e-12, abs=1e-14)


def test_inverse_distance_agrees_with_scipy():
    scipy_spatial = pytest.importorskip("scipy.spatial")
    src, pts, cells = square_triangles(n=80, seed=9)
    tgt = grid(6, 6)
    values = np.sin(np.arange(len(cells), dtype=np.float64))
    src.set_field("t", {"TRI3": values})
    got = transfer.InverseDistance(src, tgt, k=5, exponent=1.5).eval("t")["QUAD4"]
    centres = pts[cells.astype(np.int64)].mean(axis=1)
    targets = tgt.coords()[tgt.blocks()["QUAD4"].astype(np.int64)].mean(axis=1)
    d, idx = scipy_spatial.cKDTree(centres).query(targets, k=5)
    w = d ** -1.5
    np.testing.assert_allclose(got, (w * values[idx]).sum(axis=1) / w.sum(axis=1), rtol=1e-12)


def four_values(size=1.0):
    """The square of side `size` in 2 x 2 cells, holding 1, 2, 3 and 4."""
    m = grid(2, 2, size, size)
    m.set_field("t", {"QUAD4": np.array([1.0, 2.0, 3.0, 4.0])})
    return m


@pytest.mark.parametrize("exponent", [300.0, 400.0])
def test_inverse_distance_with_a_large_exponent_gives_the_nearest_value(exponent):
    got = transfer.InverseDistance(four_values(), grid(3, 3), exponent=exponent).eval("t")["QUAD4"]
    # Targets halfway between source centres share their values.
    np.testing.assert_allclose(got, [1, 1.5, 2, 2, 2.5, 3, 3, 3.5, 4], rtol=1e-12)


@pytest.mark.parametrize("size, exponent", [(1e-6, 60.0), (1e-150, 3.0), (1e6, 60.0), (1e150, 2.5)])
def test_inverse_distance_does_not_depend_on_the_scale(size, exponent):
    unscaled = transfer.InverseDistance(four_values(), grid(3, 3), exponent=exponent).eval("t")["QUAD4"]
    scaled = transfer.InverseDistance(four_values(size), grid(3, 3, size, size), exponent=exponent).eval("t")["QUAD4"]
    np.testing.assert_allclose(scaled, unscaled, rtol=1e-12)


@pytest.mark.parametrize("exponent", [0.0, -1.0, -3.0, 2.0])
def test_moving_least_squares_inverse_distance_exponents_stay_linear(exponent):
    tgt = grid(3, 3)
    op = transfer.MovingLeastSquares(four_values(), tgt, weighting=DW.InverseDistance(exponent))
    centres = tgt.coords()[tgt.blocks()["QUAD4"].astype(np.int64)].mean(axis=1)
    # The plane through the four source values: 1 at (1/4, 1/4), 2 at (3/4, 1/4), 3 at (1/4, 3/4).
    want = -0.5 + 2.0 * centres[:, 0] + 4.0 * centres[:, 1]
    np.testing.assert_allclose(op.eval("t")["QUAD4"], want, rtol=1e-12)


def vertices(points):
    m = UMesh(np.array(points, dtype=float))
    m.add_regular_block("VERTEX", np.arange(len(points), dtype=u64).reshape(-1, 1))
    return m


@pytest.mark.parametrize("exponent", [1000.0, 1e300])
def test_moving_least_squares_with_a_large_inverse_distance_exponent_gives_the_nearest_value(exponent):
    src = vertices([(1, 0), (0, 2), (-3, 0), (0, -4)])
    src.set_field("t", {"VERTEX": np.array([1.0, 2.0, 3.0, 4.0])})
    op = transfer.MovingLeastSquares(src, vertices([(0, 0)]), weighting=DW.InverseDistance(exponent))
    assert op.eval("t")["VERTEX"].tolist() == [1.0]


@pytest.mark.parametrize("cls", [transfer.InverseDistance, transfer.MovingLeastSquares])
def test_targets_without_neighbours_take_the_default(cls):
    src, _, _ = square_triangles(n=20)
    src.set_field("t", {"TRI3": np.linspace(1.0, 2.0, src.num_elements())})
    finite = [(0.25, 0.5), (0.75, 0.125)]
    tgt = vertices([finite[0], (np.nan, 0.5), (0.5, np.inf), (-np.inf, np.nan), finite[1]])
    op = cls(src, tgt, def_val=-5.0)
    got = op.eval("t")["VERTEX"]
    alone = cls(src, vertices(finite)).eval("t")["VERTEX"]
    np.testing.assert_array_equal(got, [alone[0], -5.0, -5.0, -5.0, alone[1]])
    np.testing.assert_array_equal(tgt.eval(op("t"))["VERTEX"], got)
    op.apply_update(src, "t", tgt, def_val=9)
    np.testing.assert_array_equal(tgt.eval(Field("t"))["VERTEX"], [alone[0], 9.0, 9.0, 9.0, alone[1]])


@pytest.mark.parametrize("cls", CLASSES)
def test_extensive_changes_conservative_p0_only(cls):
    src, _, _ = square_triangles(n=30)
    src.set_field("t", {"TRI3": np.linspace(1.0, 2.0, src.num_elements())})
    op = cls(src, grid(3, 2))
    intensive, extensive = op.eval("t")["QUAD4"], op.eval("t", extensive=True)["QUAD4"]
    if cls is transfer.ConservativeP0:
        np.testing.assert_allclose(extensive, intensive / 6.0, rtol=1e-12)  # each cell has area 1/6
    else:
        np.testing.assert_array_equal(extensive, intensive)
    with pytest.raises(TypeError, match="extensive"):
        op.eval("t", 1)


@pytest.mark.parametrize("cls", [transfer.ConservativeP0, transfer.ConstantPiecewise])
def test_uncovered_targets_take_the_default(cls):
    src, _, _ = square_triangles(n=20)
    src.set_field("t", {"TRI3": np.ones(src.num_elements())})
    tgt = grid(2, 2, 2.0, 2.0)  # only the first cell overlaps the source square
    op = cls(src, tgt, def_val=-5.0)
    want = [1.0, -5.0, -5.0, -5.0]
    np.testing.assert_allclose(op.eval("t")["QUAD4"], want, rtol=1e-12)
    np.testing.assert_allclose(tgt.eval(op("t"))["QUAD4"], want, rtol=1e-12)
    op.apply_update(src, "t", tgt)  # apply_update has its own default, 0.0
    np.testing.assert_allclose(tgt.eval(Field("t"))["QUAD4"], [1.0, 0.0, 0.0, 0.0], rtol=1e-12)
    op.apply_update(src, "t", tgt, def_val=9)
    np.testing.assert_allclose(tgt.eval(Field("t"))["QUAD4"], [1.0, 9.0, 9.0, 9.0], rtol=1e-12)


def test_a_field_keeps_the_values_of_its_call_and_outlives_the_operator():
    m = two_blocks()
    op = transfer.ConstantPiecewise(m, m)
    before = op("t")
    m.eval_update("t", Field("t") * 10)
    del op
    gc.collect()
    assert m.eval(before)["TRI3"].tolist() == [1.0, 2.0]
    assert m.eval(Field("t"))["TRI3"].tolist() == [10.0, 20.0]


def test_the_operator_keeps_its_source_mesh():
    op = transfer.ConstantPiecewise(two_blocks(), two_blocks())
    gc.collect()
    assert op.eval("t")["QUAD4"].tolist() == [7.0]


@pytest.mark.parametrize("expr, error, match", [
    (None, TypeError, "^Could not convert to PyField$"),
    ({"t": 1}, TypeError, "^Could not convert to PyField$"),
    ("missing", FatalCallError, "missing"),
    (Field("v")[5], FatalCallError, "^component 5 is out of range"),
])
@pytest.mark.parametrize("member", ["eval", "__call__"])
def test_expression_errors(expr, error, match, member):
    # A call evaluates its expression on the source at once, as eval does.
    m = two_blocks()
    op = transfer.ConstantPiecewise(m, m)
    with pytest.raises(error, match=match):
        getattr(op, member)(expr)


def test_values_of_another_dimension_or_count_are_refused():
    m = two_blocks()
    op = transfer.ConstantPiecewise(m, grid(2, 2))
    m.add_regular_block("SEG2", np.array([[0, 1]], u64), {"s": np.array([1.0])})
    with pytest.raises(FatalCallError, match="^The field should be defined on the source topological dimension D2, got"):
        op.eval("s")
    m.add_poly_block("PGON", np.array([3, 4, 5], u64), np.array([3], u64), {"t": np.array([0.0])})
    with pytest.raises(FatalCallError, match="^The field should have one entry per source cell, got 4 for 3$"):
        op.eval("t")
    with pytest.raises(FatalCallError, match="^The field should have one entry per source cell, got 4 for 3$"):
        grid(2, 2).eval(op("t"))  # a call takes the values; applying them happens on evaluation


# --- apply_update -------------------------------------------------------------------------------

def test_apply_update_stores_under_either_name():
    src = two_blocks()
    tgt = two_blocks()
    op = transfer.ConstantPiecewise(src, tgt)
    src.eval_update("t", Field("t") + 100)
    assert op.apply_update(src, "t", tgt) is None
    assert tgt.eval(Field("t"))["TRI3"].tolist() == [101.0, 102.0]
    op.apply_update(src_mesh=src, field_name="v", tgt_mesh=tgt, tgt_field_name="w")
    assert tgt.eval(Field("w"))["QUAD4"].tolist() == [[7.0, 8.0]]
    op.apply_update(src, "t", tgt, None)
    assert sorted(tgt.fields.keys()) == ["t", "v", "w"]


def test_apply_update_onto_its_own_source_is_a_borrow_conflict():
    m = two_blocks()
    op = transfer.ConstantPiecewise(m, m)
    before = unchanged(m)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        op.apply_update(m, "t", m)
    assert unchanged(m) == before
    op.apply_update(m, "t", two_blocks())  # the borrows were released


@pytest.mark.parametrize("args, error, match", [
    (lambda s, t: (None, "t", t), TypeError, "'src_mesh'"),
    (lambda s, t: (s, 1, t), TypeError, "'field_name'"),
    (lambda s, t: (s, "t", None), TypeError, "'tgt_mesh'"),
    (lambda s, t: (s, "t", t, 1), TypeError, "'tgt_field_name'"),
    (lambda s, t: (s, "t", t, None, "0"), TypeError, "'def_val'"),
    (lambda s, t: (s, "t", t, None, 0.0, 0), TypeError, "'extensive'"),
    (lambda s, t: (s, "nothing", t), FatalCallError, '^field "nothing" is not stored on every block'),
])
def test_apply_update_argument_errors_leave_the_target_unchanged(args, error, match):
    src, tgt = two_blocks(), two_blocks()
    op = transfer.ConstantPiecewise(src, tgt)
    before = unchanged(tgt)
    with pytest.raises(error, match=match):
        op.apply_update(*args(src, tgt))
    assert unchanged(tgt) == before


def test_apply_update_borrows_and_their_order(probe):
    src, tgt = two_blocks(), two_blocks()
    op = transfer.ConstantPiecewise(src, tgt)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        probe.hold(src, True, lambda: op.apply_update(src, 1, tgt))  # the source is borrowed first
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        probe.hold(tgt, False, lambda: op.apply_update(src, "t", tgt))
    probe.hold(src, False, lambda: op.apply_update(src, "t", tgt))  # readers share the source


def test_a_mesh_the_operator_was_not_built_for_is_refused_before_anything_is_stored():
    src = two_blocks()
    op = transfer.ConservativeP0(src, grid(2, 2, 2.0, 1.0))
    moved = op("t")
    targets = {
        "more cells": grid(3, 3, 2.0, 1.0),
        "other types": two_blocks(),
        "a block the operator has no rows for": velkranpy.build_cmesh(np.linspace(0, 2, 3), np.linspace(0, 1, 3)),
    }
    extra = targets["a block the operator has no rows for"]
    extra.add_regular_block("TRI3", np.array([[0, 1, 3]], u64))
    lacking = grid(2, 2, 2.0, 1.0)
    both = transfer.ConstantPiecewise(src, two_blocks())  # rows for TRI3 and QUAD4
    for name, tgt in targets.items():
        before = unchanged(tgt)
        with pytest.raises(FatalCallError):
            op.apply_update(src, "t", tgt)
        with pytest.raises(FatalCallError):
            tgt.eval_update("t", moved)
        assert unchanged(tgt) == before, name
    before = unchanged(lacking)
    with pytest.raises(FatalCallError, match="^The transferred values are laid out for a TRI3 block"):
        both.apply_update(src, "t", lacking)
    with pytest.raises(FatalCallError, match='^cannot store the values as field "t": the mesh has no TRI3 block$'):
        lacking.eval_update("t", both("t"))
    assert unchanged(lacking) == before


# --- borrows through stored references ----------------------------------------------------------

def test_meshes_being_changed_end_construction_and_evaluation(probe):
    src, tgt = two_blocks(), two_blocks()
    for mesh in (src, tgt):
        with pytest.raises(FatalCallError, match="^Already mutably borrowed"):
            probe.hold(mesh, True, lambda: transfer.ConstantPiecewise(src, tgt))
    op = probe.hold(src, False, lambda: transfer.ConstantPiecewise(src, src))  # readers share
    for call in (lambda: op.eval("t"), lambda: op("t")):
        with pytest.raises(FatalCallError, match="^Already mutably borrowed"):
            probe.hold(src, True, call)
        probe.hold(src, False, call)
