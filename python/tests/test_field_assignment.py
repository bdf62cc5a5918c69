"""Storing and deleting whole fields through FieldsMapping, and the conversion of assigned values."""
import numpy as np
import pytest

from conftest import fatal_call_error
from field_meshes import COORDS, mesh, stored
from velkranpy import Field, M, UMesh

FatalCallError = fatal_call_error()


def shapes(m, name):
    return {t: a.shape for t, a in m.fields[name].values().items()}


# --- value conversion ------------------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    (5, 5.0), (True, 1.0), (np.float64(2.5), 2.5), (np.int64(-1), -1.0), (-1.0, -1.0), (np.array(4.0), 4.0),
])
def test_numbers_fill_every_element(value, expected):
    m = mesh()
    m.fields["n"] = value
    assert m.fields["n"].values()["TRI3"].tolist() == [expected] * 2
    assert shapes(m, "n") == {"TRI3": (2,), "QUAD4": (3,)}


@pytest.mark.parametrize("value", [
    [1.0, 2.0], (1.0,), np.array([1, 2], np.int64), None, object(), b"T", Field,
])
def test_values_of_no_accepted_kind_are_refused(value):
    m = mesh()
    with pytest.raises(TypeError) as err:
        m.fields["x"] = value
    assert err.value.args == ('expected a Field expression, a float, a numpy array or a dict {"ETYPE": array}',)


def test_a_field_ref_is_not_a_value_but_its_name_is():
    m = mesh()
    m.fields["t"] = np.arange(5.0)
    with pytest.raises(TypeError, match="expected a Field expression"):
        m.fields["u"] = m.fields["t"]
    m.fields["u"] = "t"
    assert m.fields["u"].numpy().tolist() == [0.0, 1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize("value, error, text", [
    ({}, ValueError, "empty per-block field dict"),
    ({"tri3": np.zeros(2)}, ValueError, "Unsupported element type: tri3"),
    ({"SPLINE": np.zeros(2)}, ValueError, "Unsupported element type: SPLINE"),
    ({"TRI3": [1.0, 2.0]}, TypeError, None),
    ({"TRI3": np.zeros(2, np.int64)}, TypeError, None),
    ({1: np.zeros(2)}, TypeError, None),
])
def test_dict_values_are_checked_entry_by_entry(value, error, text):
    m = mesh()
    with pytest.raises(error) as err:
        m.fields["x"] = value
    if text:
        assert err.value.args == (text,)
    assert "x" not in m.fields


def test_assigned_arrays_are_copies():
    m = mesh()
    a, per_block = np.arange(5.0), {"QUAD4": np.ones(3), "TRI3": np.ones(2)}
    m.fields["a"] = a
    m.fields["b"] = per_block
    a[:] = -1.0
    per_block["TRI3"][:] = -1.0
    assert m.fields["a"].numpy().tolist() == [0.0, 1.0, 2.0, 3.0, 4.0]
    assert m.fields["b"].values()["TRI3"].tolist() == [1.0, 1.0]


@pytest.mark.parametrize("n, shape", [(3, (2,)), (3, (3, 2)), (0, (2,)), (0, ())])
def test_broadcast_fill_repeats_a_value_along_a_new_axis(probe, n, shape):
    value = np.arange(float(np.prod(shape))).reshape(shape)
    got = probe.broadcast_fill(value, n)
    assert got.shape == (n, *shape)
    assert all(row.tolist() == value.tolist() for row in got)


@pytest.mark.parametrize("n, shape", [(2**62, (4,)), (2**64 - 1, (2,)), (2**61, ())])
def test_broadcast_fill_refuses_sizes_no_memory_holds(probe, n, shape):
    with pytest.raises(ValueError) as err:
        probe.broadcast_fill(np.ones(shape), n)
    assert err.value.args == ("cannot broadcast the provided array",)


# --- arrays ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    (np.arange(5.0), {"TRI3": [0.0, 1.0], "QUAD4": [2.0, 3.0, 4.0]}),  # one value per element: split
    (np.array([7.0, 8.0, 9.0]), {"TRI3": [[7.0, 8.0, 9.0]] * 2, "QUAD4": [[7.0, 8.0, 9.0]] * 3}),  # repeated
    (1.5, {"TRI3": [1.5] * 2, "QUAD4": [1.5] * 3}),
    (np.ones((5, 2)), {"TRI3": [[1.0, 1.0]] * 2, "QUAD4": [[1.0, 1.0]] * 3}),
    (np.ones((4, 2)), {"TRI3": [[[1.0, 1.0]] * 4] * 2, "QUAD4": [[[1.0, 1.0]] * 4] * 3}),
])
def test_a_new_field_goes_to_the_topological_dimension(value, expected):
    m = mesh()
    m.fields["f"] = value
    assert m.fields["f"].dimension() == 2
    assert {t: a.tolist() for t, a in m.fields["f"].values().items()} == expected


def test_a_new_field_on_as_many_elements_as_components_is_split():
    m = mesh(("QUAD4", "SEG2"))
    m.fields["f"] = np.array([1.0, 2.0, 3.0])
    assert m.fields["f"].values()["QUAD4"].tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize("value, expected", [
    (np.array([1.0, 2.0, 3.0]), {"TRI3": (2, 3), "QUAD4": (3, 3)}),
    (np.arange(15.0).reshape(5, 3), {"TRI3": (2, 3), "QUAD4": (3, 3)}),
    (0.0, {"TRI3": (2,), "QUAD4": (3,)}),
])
def test_an_existing_vector_field_takes_a_component_or_element_rows(value, expected):
    m = mesh()
    m.fields["v"] = np.zeros((5, 3)) + 9.0
    m.fields["v"] = value
    assert shapes(m, "v") == expected
    got = m.fields["v"].numpy()
    assert got.tolist() == np.broadcast_to(value, got.shape).tolist()


def test_an_array_replaces_only_the_highest_instance(probe):
    m = mesh()
    m.fields["t"] = np.arange(5.0)
    m.set_field("t", {"SEG2": np.array([8.0, 9.0])})
    m.fields["t"] = np.arange(5.0) * 10.0
    fields = stored(probe, m)
    assert fields[("t", 1)] == {"SEG2": ((2,), [8.0, 9.0])}
    assert fields[("t", 2)]["QUAD4"] == ((3,), [20.0, 30.0, 40.0])


def test_a_field_stored_without_axes_takes_no_array():
    m = mesh()
    m.eval_update("c", Field(2.0))
    with pytest.raises(ValueError) as err:
        m.fields["c"] = np.ones(5)
    assert err.value.args == ("cannot reassign a degenerate 0-dimensional field with an array",)


def test_a_mesh_without_blocks_has_no_dimension_for_a_new_field():
    m = UMesh(COORDS)
    with pytest.raises(ValueError) as err:
        m.fields["x"] = 1.0
    assert err.value.args == ("cannot infer a target dimension: the mesh has no elements",)


# --- dictionaries ------------------------------------------------------------------------------------

def test_a_dict_covers_every_block_of_its_dimension():
    m = mesh()
    m.fields["d"] = {"QUAD4": np.ones((3, 2)), "TRI3": np.zeros((2, 2))}
    assert list(m.fields["d"].values()) == ["TRI3", "QUAD4"] and m.fields["d"].shape == (2,)
    # A stored field of another shape is replaced whatever its shape.
    m.fields["d"] = {"QUAD4": np.ones(3), "TRI3": np.zeros(2)}
    assert shapes(m, "d") == {"TRI3": (2,), "QUAD4": (3,)}
    m.fields["d"] = {"SEG2": np.ones(2)}
    assert m.fields["d"].dimension() == 2 and len(m.fields) == 1


# --- expressions -------------------------------------------------------------------------------------

def test_expressions_are_evaluated_on_the_mesh():
    m = mesh()
    m.fields["t"] = np.arange(5.0)
    m.fields["e"] = Field("t") * 2.0 + M
    assert m.fields["e"].numpy().tolist() == [0.5, 2.5, 5.0, 7.5, 9.5]
    m.set_field("s", {"SEG2": np.array([1.0, 2.0])})
    m.fields["s2"] = Field("s") * 3.0  # the dimension is the one its fields are stored at
    assert m.fields["s2"].dimension() == 1 and m.fields["s2"].numpy().tolist() == [3.0, 6.0]


# --- refusals ---------------------------------------------------------------------------------------

REFUSALS = [
    # (the field "d" already stored, the value, the ValueError's text)
    (np.zeros((5, 3)), np.zeros((4, 3)),
     "array of shape [4, 3] matches neither a component of shape [3] nor an element array of shape (n, [3])"),
    (np.zeros(5), np.zeros(4), "array of shape [4] matches neither a component of shape [] nor an element array of shape (n, [])"),
    (np.zeros(5), np.zeros((5, 1)),
     "array of shape [5, 1] matches neither a component of shape [] nor an element array of shape (n, [])"),
    (np.zeros(5), {"TRI3": np.zeros(2), "TET4": np.zeros(1)},
     "all element types in a per-block field must share the same dimension"),
    (np.zeros(5), {"TRI3": np.zeros(2)}, "per-block assignment must cover all 'QUAD4' blocks at this dimension"),
    (np.zeros(5), {"TRI3": np.zeros((2, 3)), "QUAD4": np.zeros((3, 2))},
     "all arrays in a per-block field must share the same trailing shape"),
    (np.zeros(5), {"TRI3": np.zeros(3), "QUAD4": np.zeros(3)},
     "block 'TRI3' expects an array with 2 elements along its first axis, got shape [3]"),
    (np.zeros(5), {"TRI3": np.zeros(2), "QUAD4": np.array(1.0)},
     "block 'QUAD4' expects an array with 3 elements along its first axis, got shape []"),
    (np.zeros(5), {"TRI3": np.zeros(2), "QUAD4": np.zeros(3), "TRI6": np.zeros(1)}, "block 'TRI6' is not in this mesh"),
    (np.zeros(5), "nope", "expression references unknown field 'nope'"),
    (np.zeros(5), Field("d") + Field("nope") * "other", "expression references unknown field 'nope'"),
]


@pytest.mark.parametrize("existing, value, text", REFUSALS)
def test_refused_assignments_change_nothing(probe, existing, value, text):
    m = mesh()
    m.fields["d"] = existing
    before = stored(probe, m)
    with pytest.raises(ValueError) as err:
        m.fields["d"] = value
    assert err.value.args == (text,)
    assert stored(probe, m) == before


# --- deletion ------------------------------------------------------------------------------------------

def test_deleting_removes_every_instance(probe):
    m = mesh()
    m.fields["t"] = np.arange(5.0)
    m.set_field("t", {"SEG2": np.array([8.0, 9.0])})
    m.fields["u"] = 1.0
    del m.fields["t"]
    assert set(probe.fields(m)) == {("u", 2)}
    with pytest.raises(KeyError) as err:
        del m.fields["t"]
    assert err.value.args == ("t",)
    with pytest.raises(TypeError):
        del m.fields[1]


# --- borrows and order ---------------------------------------------------------------------------------

@pytest.mark.parametrize("change", [
    lambda f: f.__setitem__("t", 1.0), lambda f: f.__setitem__("t", "t"), lambda f: f.__delitem__("t"),
])
def test_changes_need_the_mesh_alone(probe, change):
    m = mesh()
    m.fields["t"] = np.arange(5.0)
    before = stored(probe, m)
    with pytest.raises(FatalCallError) as err:
        probe.hold(m, False, lambda: change(m.fields))
    assert str(err.value).startswith("Already borrowed")
    assert stored(probe, m) == before


def test_the_value_is_converted_before_the_mesh_is_borrowed():
    m = mesh()
    m.fields["t"] = np.arange(5.0)

    class ReadsTheMesh:
        def __float__(self):
            return float(m.fields["t"].sum())

    m.fields["total"] = ReadsTheMesh()
    assert m.fields["total"].numpy().tolist() == [10.0] * 5


def test_the_name_is_checked_before_the_value():
    m = mesh()
    with pytest.raises(TypeError, match="name"):
        m.fields[1] = object()
