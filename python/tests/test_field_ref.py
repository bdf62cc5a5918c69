"""FieldRef, the live handle of one named field: reading, statistics and integrals."""
import math

import numpy as np
import pytest
import shapely

import velkranpy
from conftest import fatal_call_error
from field_meshes import CONN, COORDS, mesh
from velkranpy import Field, UMesh, sel

FatalCallError = fatal_call_error()
u64 = np.uint64


def with_field(name="t", **arrays):
    m = mesh()
    m.set_field(name, {t: np.asarray(a, dtype=float) for t, a in arrays.items()})
    return m, m.fields[name]


def scalar_field(values):
    """One SEG2 block of len(values) segments carrying `values` as field "s"."""
    n = len(values)
    m = UMesh(np.array([[float(i), 0.0] for i in range(n + 1)]))
    m.add_regular_block("SEG2", np.array([[i, i + 1] for i in range(n)], u64).reshape(n, 2))
    m.set_field("s", {"SEG2": np.array(values, dtype=float)})
    return m.fields["s"]


def plain(d):
    return {t: a.tolist() for t, a in d.items()}


# --- reading -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("tri, quad, shape", [
    (np.array([1.0, 2.0]), np.array([3.0, 4.0, 5.0]), (1,)),
    (np.arange(6.0).reshape(2, 3), np.arange(9.0).reshape(3, 3), (3,)),
    (np.arange(8.0).reshape(2, 2, 2), np.arange(12.0).reshape(3, 2, 2), (2, 2)),
])
def test_reading_members(tri, quad, shape):
    m, fr = with_field(TRI3=tri, QUAD4=quad)
    values = fr.values()
    assert list(values) == ["TRI3", "QUAD4"]
    assert plain(values) == {"TRI3": tri.tolist(), "QUAD4": quad.tolist()}
    joined = fr.numpy()
    assert joined.dtype == np.float64 and joined.tolist() == np.concatenate([tri, quad]).tolist()
    assert fr.shape == shape
    assert fr.len() == len(fr) == 5 and fr.dimension() == 2
    assert bool(fr)
    # Every result is a copy the caller may change.
    values["TRI3"][...] = -1.0
    joined[...] = -1.0
    assert fr.values()["TRI3"].tolist() == tri.tolist()


def test_numpy_of_one_block_is_a_copy_even_without_axes():
    m = mesh(("TRI3",))
    m.eval_update("c", Field(2.5))
    fr = m.fields["c"]
    assert fr.numpy().shape == () and fr.numpy() == 2.5
    assert fr.shape == (1,)


@pytest.mark.parametrize("tri, quad", [
    (np.zeros((2, 3)), np.zeros((3, 2))),
    (np.array(1.0), np.array(2.0)),
])
def test_numpy_refuses_blocks_that_cannot_be_joined(tri, quad):
    m, fr = with_field(TRI3=tri, QUAD4=quad)
    with pytest.raises(ValueError, match="cannot join"):
        fr.numpy()


def test_item_access_by_ids_keeps_order_and_repeats():
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    got = fr[{"QUAD4": [2, 0, 2]}]
    assert list(got) == ["QUAD4"] and got["QUAD4"].tolist() == [5.0, 3.0, 5.0]
    # Types the field does not have and empty lists are left out.
    assert fr[{"SEG2": [0], "TRI3": np.array([], u64)}] == {}


@pytest.mark.parametrize("wildcard", [None, ..., slice(None), (None, ...)])
def test_item_access_with_a_wildcard_reads_everything(wildcard):
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    assert plain(fr[wildcard]) == plain(fr.values())


def test_item_access_with_a_selection_evaluates_it_at_the_fields_dimension():
    m, fr = with_field(TRI3=[[1.0, 1.0], [2.0, 2.0]], QUAD4=[[3.0, 3.0], [4.0, 4.0], [5.0, 5.0]])
    m.groups["g"] = {"QUAD4": [1], "SEG2": [0]}
    assert plain(fr["g"]) == {"QUAD4": [[4.0, 4.0]]}
    assert plain(fr[sel.types(["SEG2", "QUAD4"])]) == {"QUAD4": [[3.0, 3.0], [4.0, 4.0], [5.0, 5.0]]}
    assert plain(fr[Field("t")[0] > 3.5]) == {"QUAD4": [[4.0, 4.0], [5.0, 5.0]]}
    assert fr[sel.types(["SEG2"])] == {}


@pytest.mark.parametrize("ids", [{"TRI3": [2]}, {"QUAD4": [0, 3]}, {"TRI3": [2**64 - 1]}])
def test_ids_beyond_the_block_are_refused_before_reading(ids):
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    with pytest.raises(FatalCallError, match="out of bounds"):
        fr[ids]


def test_ids_are_checked_against_the_rows_actually_stored():
    m = mesh()
    m.set_field("short", {"TRI3": np.array([1.0]), "QUAD4": np.ones(3)})  # one row for two triangles
    with pytest.raises(FatalCallError, match="out of bounds"):
        m.fields["short"][{"TRI3": [1]}]
    m = mesh()
    m.eval_update("c", Field(2.0))  # one value for the whole block, no element axis
    with pytest.raises(FatalCallError, match="no element axis"):
        m.fields["c"][{"TRI3": [0]}]


def test_negative_ids_never_become_huge_indices():
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    with pytest.raises(FatalCallError, match="OverflowError"):
        fr[{"TRI3": [-1]}]


def test_item_access_refuses_other_selectors():
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    with pytest.raises(TypeError):
        fr[3]


def test_repr_quotes_the_name_and_survives_deletion():
    m, fr = with_field('te"\\\n\'é', TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    assert repr(fr) == 'FieldRef("te\\"\\\\\\n\'é")'
    del m.fields['te"\\\n\'é']
    assert repr(fr) == 'FieldRef("te\\"\\\\\\n\'é")'


MEMBERS = [
    lambda f: f.values(), lambda f: f.numpy(), lambda f: f.len(), lambda f: len(f), lambda f: bool(f),
    lambda f: f.dimension(), lambda f: f.shape, lambda f: f[None], lambda f: f.min(), lambda f: f.max(),
    lambda f: f.sum(), lambda f: f.mean(), lambda f: f.var(), lambda f: f.std(ddof=1), lambda f: f.integral(),
]


@pytest.mark.parametrize("member", MEMBERS)
def test_a_handle_whose_field_is_gone_raises_key_error(member):
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    del m.fields["t"]
    with pytest.raises(KeyError) as err:
        member(fr)
    assert err.value.args == ("no field named 't' available on this mesh",)


@pytest.mark.parametrize("member", MEMBERS)
def test_members_meet_a_writer_of_the_mesh(probe, member):
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    with pytest.raises(FatalCallError) as err:
        probe.hold(m, True, lambda: member(fr))
    assert str(err.value).startswith("Already mutably borrowed")
    probe.hold(m, False, lambda: member(fr))


def test_the_handle_follows_the_field_to_another_dimension():
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    m.set_field("t", {"SEG2": np.array([10.0, 20.0])})
    assert fr.dimension() == 2 and fr.integral() == 0.5 + 1.0 + 3.0 + 6.0 + 7.5
    del m.fields["t"]
    m.set_field("t", {"SEG2": np.array([10.0, 20.0])})
    assert fr.dimension() == 1 and len(fr) == 2
    assert fr.integral() == 10.0 + 20.0 * math.sqrt(2.0)


def test_a_field_of_zero_elements_is_false():
    m = UMesh(COORDS)
    m.add_regular_block("TRI3", np.zeros((0, 3), u64), fields={"z": np.zeros(0)})
    assert not m.fields["z"] and len(m.fields["z"]) == 0


# --- statistics ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("values, stat, expected", [
    # The eight-lane fold: lanes 0..7 take the first eight values, the last two are added after
    # them, so -1e16 cancels the lanes' total: 7.0, where a running sum gives 1.0.
    ([1e16, 1, 1, 1, 1, 1, 1, 1, -1e16, 1], lambda f: f.sum(), 7.0),
    ([0.1, 0.1, 0.1], lambda f: f.mean(), 0.10000000000000002),
    ([0.1, 0.1, 0.1], lambda f: f.var(), 0.0),  # never a tiny negative number
    ([0.1, 0.1, 0.1], lambda f: f.std(), 0.0),  # never NaN
    ([1, 2, 3], lambda f: f.std(ddof=1), 1.0000000000000002),
    ([math.nan, 1, 2], lambda f: f.min(), 1.0),
    ([math.nan], lambda f: f.min(), math.inf),
    ([math.nan], lambda f: f.max(), -math.inf),
    ([math.nan, 1.0], lambda f: f.sum(), math.nan),
])
def test_scalar_statistics_follow_the_fixed_order(values, stat, expected):
    got = stat(scalar_field(values))
    assert type(got) is float
    assert got == expected or (math.isnan(got) and math.isnan(expected))


@pytest.mark.parametrize("values, stat, sign", [
    ([0.0, -0.0], lambda f: f.max(), -1.0),
    ([-0.0, 0.0], lambda f: f.max(), 1.0),
    ([-0.0, 0.0], lambda f: f.min(), 1.0),
])
def test_ties_between_signed_zeros_go_to_the_later_value(values, stat, sign):
    got = stat(scalar_field(values))
    assert got == 0.0 and math.copysign(1.0, got) == sign


def test_statistics_merge_blocks_in_element_type_order():
    m, fr = with_field(TRI3=[1.0, 2.0], QUAD4=[3.0, 4.0, 5.0])
    assert fr.mean() == 3.0 and fr.sum() == 15.0 and fr.min() == 1.0 and fr.max() == 5.0
    # A block without elements changes nothing.
    m.add_regular_block("QUAD8", np.zeros((0, 8), u64), fields={"t": np.zeros(0)})
    assert fr.mean() == 3.0 and len(fr) == 5


def test_blocks_without_axes_count_as_one_element_each():
    m, fr = with_field(TRI3=2.0, QUAD4=4.0)
    assert (fr.sum(), fr.mean(), fr.min(), fr.max(), fr.var(), fr.std()) == (6.0, 3.0, 2.0, 4.0, 1.0, 1.0)


@pytest.mark.parametrize("tri, quad, shape, total", [
    (np.ones((2, 3)), np.ones((3, 3)), (3,), 5.0),
    (np.ones((2, 3, 3)), np.ones((3, 3, 3)), (3, 3), 5.0),
    (np.ones((2, 3)), np.ones((3, 1)), (3,), 5.0),  # a one-component block repeats over the first's
    (np.ones((2, 3)), np.array(1.0), (3,), 3.0),  # so does a block without axes, one element
])
def test_component_fields_give_arrays_of_the_first_blocks_component_shape(tri, quad, shape, total):
    m, fr = with_field(TRI3=tri, QUAD4=quad)
    for stat in (fr.min, fr.max, fr.sum, fr.mean, fr.var, fr.std):
        got = stat()
        assert type(got) is np.ndarray and got.dtype == np.float64 and got.shape == shape
    assert fr.sum().tolist() == np.full(shape, total).tolist()


@pytest.mark.parametrize("tri, quad", [(np.ones((2, 3)), np.ones((3, 2))), (np.array(1.0), np.ones((3, 3)))])
def test_component_shapes_that_do_not_broadcast_end_the_call(tri, quad):
    m, fr = with_field(TRI3=tri, QUAD4=quad)
    with pytest.raises(FatalCallError):
        fr.sum()


def test_statistics_agree_with_numpy():
    rng = np.random.default_rng(7)
    tri, quad = rng.normal(size=(2, 3)), rng.normal(size=(3, 3))
    m, fr = with_field(TRI3=tri, QUAD4=quad)
    both = np.concatenate([tri, quad])
    for name in ("min", "max", "sum", "mean"):
        np.testing.assert_allclose(getattr(fr, name)(), getattr(both, name)(axis=0), rtol=1e-13, atol=1e-15)
    for ddof in (0, 1, 4):
        np.testing.assert_allclose(fr.var(ddof=ddof), both.var(axis=0, ddof=ddof), rtol=1e-12)
        np.testing.assert_allclose(fr.std(ddof), both.std(axis=0, ddof=ddof), rtol=1e-12)


@pytest.mark.parametrize("name", ["min", "max", "sum", "mean", "var", "std"])
def test_zero_elements_are_a_value_error_naming_the_statistic(name):
    m = UMesh(COORDS)
    m.add_regular_block("TRI3", np.zeros((0, 3), u64), fields={"z": np.zeros(0)})
    m.add_regular_block("QUAD4", np.zeros((0, 4), u64), fields={"z": np.zeros((0, 3))})
    with pytest.raises(ValueError) as err:
        getattr(m.fields["z"], name)()
    assert err.value.args == (f"cannot compute {name} over zero elements",)


@pytest.mark.parametrize("ddof", [3, 4])
@pytest.mark.parametrize("name", ["var", "std"])
def test_ddof_must_stay_below_the_element_count(name, ddof):
    with pytest.raises(ValueError) as err:
        getattr(scalar_field([1, 2, 3]), name)(ddof=ddof)
    assert err.value.args == (f"ddof ({ddof}) must be smaller than the number of elements (3)",)


@pytest.mark.parametrize("ddof, error", [(-1, OverflowError), (2**64, OverflowError), (1.0, TypeError), ("1", TypeError)])
def test_ddof_is_a_non_negative_integer(ddof, error):
    fr = scalar_field([1, 2, 3])
    with pytest.raises(error):
        fr.var(ddof)
    assert fr.var() == fr.var(ddof=0) == fr.var(0) and fr.std(True) == fr.std(ddof=1)


# --- integrals -----------------------------------------------------------------------------------------

def test_integral_of_one_is_the_area_that_shapely_measures():
    rng = np.random.default_rng(3)
    pts = rng.uniform(0.0, 10.0, size=(40, 2))
    tris = np.array([[i, i + 1, i + 2] for i in range(0, 36, 3)], u64)
    m = UMesh(pts)
    m.add_regular_block("TRI3", tris)
    m.fields["one"] = 1.0
    m.fields["w"] = np.arange(len(tris), dtype=float)
    # Areas come with the sign the element's orientation gives them only for volumes: for
    # triangles they are non-negative.
    areas = np.array([shapely.Polygon(pts[t.astype(int)]).area for t in tris])
    assert m.fields["one"].integral() == pytest.approx(areas.sum(), rel=1e-13)
    assert m.fields["w"].integral() == pytest.approx((areas * np.arange(len(tris))).sum(), rel=1e-13)


@pytest.mark.parametrize("component", [(3,), (2, 2)])
def test_integral_of_a_component_field_is_per_component(component):
    rng = np.random.default_rng(5)
    tri, quad = rng.normal(size=(2, *component)), rng.normal(size=(3, *component))
    m, fr = with_field(TRI3=tri, QUAD4=quad)
    areas = np.array([0.5, 0.5, 1.0, 1.5, 1.5]).reshape(-1, *([1] * len(component)))
    got = fr.integral()
    assert type(got) is np.ndarray and got.shape == component
    np.testing.assert_allclose(got, (np.concatenate([tri, quad]) * areas).sum(axis=0), rtol=1e-13)


@pytest.mark.parametrize("elements, arrays, text", [
    (0, {"TRI3": np.zeros(0), "QUAD4": np.zeros(0)}, "cannot compute sum over zero elements"),
    (2, {"TRI3": np.array([1.0, 2.0, 3.0])}, "measure length 2 does not match the 3 elements of the field"),
    (2, {"TRI3": np.array(1.0)}, "cannot integrate a field without an element axis"),
])
def test_integral_refuses_values_it_cannot_weight(elements, arrays, text):
    m = UMesh(COORDS)
    for t in arrays:
        m.add_regular_block(t, CONN[t][:elements])
    m.set_field("f", arrays)
    with pytest.raises(ValueError) as err:
        m.fields["f"].integral()
    assert err.value.args == (text,)


def test_integral_of_a_constant_stored_without_axes_is_refused_on_any_mesh():
    m = mesh()
    m.eval_update("c", Field(3.0))
    m.fields["t"] = 1.0  # another field, stored per element
    with pytest.raises(ValueError) as err:
        m.fields["c"].integral()
    assert err.value.args == ("cannot integrate a field without an element axis",)
    assert m.fields["t"].integral() == 5.0


def test_integral_follows_node_numbers_only_after_checking_them():
    m = UMesh(COORDS)
    m.add_regular_block("TRI3", np.array([[0, 1, 99]], u64), fields={"t": np.ones(1)})
    with pytest.raises(FatalCallError, match="node 99"):
        m.fields["t"].integral()
