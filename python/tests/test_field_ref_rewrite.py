"""Rewriting the values of chosen elements of a field through its FieldRef (fr[sel] = value)."""
import numpy as np
import pytest

from conftest import fatal_call_error
from field_meshes import mesh as base_mesh, stored
from velkranpy import Field, M, sel

FatalCallError = fatal_call_error()


def mesh(t=(0.0, 1.0, 2.0, 3.0, 4.0)):
    """Field "t" on the five 2-D elements of the shared mesh, field "s" on its two segments."""
    m = base_mesh()
    m.fields["t"] = np.array(t, dtype=float)
    m.set_field("s", {"SEG2": np.array([5.0, 6.0])})
    return m


def values(m, name="t"):
    return {t: a.tolist() for t, a in m.fields[name].values().items()}


# --- what is written ---------------------------------------------------------------------------------

def test_a_number_changes_exactly_the_selected_elements_of_the_fields_blocks():
    m = mesh()
    m.fields["t"][{"TRI3": [1], "QUAD4": [0, 2], "SEG2": [0]}] = 2.0
    assert values(m) == {"TRI3": [0.0, 2.0], "QUAD4": [2.0, 3.0, 2.0]}
    assert values(m, "s") == {"SEG2": [5.0, 6.0]}


def test_ids_are_written_in_their_own_order_and_the_last_repeat_wins():
    m = mesh()
    fr = m.fields["t"]
    fr[{"TRI3": [1, 0]}] = np.array([10.0, 20.0])
    assert values(m)["TRI3"] == [20.0, 10.0]
    fr[{"QUAD4": [2, 2]}] = np.array([7.0, 8.0])
    assert values(m)["QUAD4"] == [2.0, 3.0, 8.0]


@pytest.mark.parametrize("selector", [slice(None), None, ..., sel.all()])
def test_selecting_everything(selector):
    m = mesh()
    fr = m.fields["t"]
    with pytest.raises(ValueError, match=r"provide a dict"):
        fr[selector] = np.arange(5.0)  # two blocks: the rows cannot be told apart
    fr[selector] = 1.5
    assert values(m) == {"TRI3": [1.5, 1.5], "QUAD4": [1.5, 1.5, 1.5]}
    fr[selector] = {"QUAD4": np.array([3.0, 4.0, 5.0]), "TRI3": np.array([1.0, 2.0])}
    assert values(m) == {"TRI3": [1.0, 2.0], "QUAD4": [3.0, 4.0, 5.0]}


def test_a_selection_across_two_blocks_takes_a_dict():
    m = mesh()
    fr = m.fields["t"]
    chosen = {"TRI3": [1], "QUAD4": [0, 2]}
    with pytest.raises(ValueError) as err:
        fr[chosen] = np.array([1.0, 2.0, 3.0])
    assert err.value.args == (
        'array of shape [3] cannot be written onto components of shape []; provide a dict {"ETYPE": array} '
        "of shape (n_selected, []) for multi-block selections",)
    fr[chosen] = {"TRI3": np.array([10.0]), "QUAD4": np.array([20.0, 30.0])}
    assert values(m) == {"TRI3": [0.0, 10.0], "QUAD4": [20.0, 3.0, 30.0]}


def test_a_selection_within_one_block_takes_its_rows_as_an_array():
    m = mesh()
    m.fields["v"] = np.arange(15.0).reshape(5, 3)
    fr = m.fields["v"]
    fr[{"QUAD4": [2, 0]}] = np.array([[1.0, 1.0, 1.0], [2.0, 2.0, 2.0]])
    assert values(m, "v")["QUAD4"] == [[2.0, 2.0, 2.0], [9.0, 10.0, 11.0], [1.0, 1.0, 1.0]]


def test_a_single_value_or_component_fills_whole_rows():
    m = mesh()
    m.fields["v"] = np.zeros((5, 3))
    fr = m.fields["v"]
    fr[{"TRI3": [0]}] = 7.0
    fr[{"TRI3": [1], "QUAD4": [1]}] = np.array([1.0, 2.0, 3.0])
    assert values(m, "v")["TRI3"] == [[7.0, 7.0, 7.0], [1.0, 2.0, 3.0]]
    assert values(m, "v")["QUAD4"][1] == [1.0, 2.0, 3.0]


def test_an_expression_is_written_at_the_selected_elements():
    m = mesh()
    m.fields["t"][{"QUAD4": [1], "TRI3": [0]}] = Field("t") * 10.0 + M
    assert values(m) == {"TRI3": [0.5, 1.0], "QUAD4": [2.0, 31.5, 4.0]}


def test_a_selection_is_evaluated_at_the_fields_dimension():
    m = mesh()
    fr = m.fields["t"]
    fr[Field("t") > 2.5] = -1.0
    assert values(m) == {"TRI3": [0.0, 1.0], "QUAD4": [2.0, -1.0, -1.0]}
    m.groups["g"] = {"TRI3": [0], "SEG2": [1]}
    fr["g"] = 9.0
    assert values(m)["TRI3"] == [9.0, 1.0] and values(m, "s") == {"SEG2": [5.0, 6.0]}


def test_a_rewrite_follows_the_field_to_its_highest_dimension():
    m = mesh()
    m.set_field("t", {"SEG2": np.array([7.0, 8.0])})
    m.fields["t"][{"SEG2": [0], "TRI3": [0]}] = 5.0
    assert values(m)["TRI3"] == [5.0, 1.0]
    del m.fields["t"]
    m.set_field("t", {"SEG2": np.array([7.0, 8.0])})
    m.fields["t"][{"SEG2": [1]}] = 5.0
    assert values(m) == {"SEG2": [7.0, 5.0]}


def test_arrays_shared_with_another_mesh_keep_their_values():
    m = mesh()
    other = m.merge_nodes()  # a copy sharing the field arrays
    m.fields["t"][{"TRI3": [0]}] = 100.0
    assert values(m)["TRI3"] == [100.0, 1.0]
    assert values(other)["TRI3"] == [0.0, 1.0]


# --- refusals --------------------------------------------------------------------------------------

def vector_mesh():
    m = mesh()
    m.fields["v"] = np.zeros((5, 3))
    return m


REFUSALS = [
    # (make the mesh, field, selector, value, exception, text or None)
    (mesh, "t", {"SEG2": [0, 1]}, 1.0, ValueError, "the selection does not intersect any element carrying this field"),
    (mesh, "t", {"TET4": [0], "SEG2": [0]}, 1.0, ValueError, "the selection does not intersect any element carrying this field"),
    (mesh, "t", sel.types(["SEG2"]), 1.0, ValueError, "the selection does not intersect any element carrying this field"),
    (mesh, "t", {"TRI3": [1], "QUAD4": [0, 2]}, {"TRI3": np.zeros(2), "QUAD4": np.zeros(2)}, ValueError,
     "block 'TRI3' expects 1 selected values, got 2"),
    (mesh, "t", {"TRI3": [1], "QUAD4": [0, 2]}, {"TRI3": np.zeros(1)}, ValueError, None),
    (mesh, "t", {"TRI3": [1], "QUAD4": [0, 2]}, {"TRI3": np.array(1.0), "QUAD4": np.zeros(2)}, ValueError, None),
    (mesh, "t", {"TRI3": [1]}, {"TRI3": np.zeros(1), "QUAD4": np.zeros(1)}, ValueError,
     "block 'QUAD4' does not intersect the selection"),
    (mesh, "t", {"TRI3": [0, 2]}, 1.0, FatalCallError, None),
    (mesh, "t", {"TRI3": [0], "QUAD4": [3]}, 1.0, FatalCallError, None),
    (mesh, "t", Field("nope") > 1.0, 1.0, ValueError,
     "selection references field 'nope' which is not available on dimension 2 elements"),
    (mesh, "t", Field("s") > 1.0, 1.0, ValueError,
     "selection references field 's' which is not available on dimension 2 elements"),
    (mesh, "t", {"TRI3": [0]}, Field("t") + Field("s"), ValueError,
     "expression references field 's' which is not available on dimension 2 elements"),
    (mesh, "t", {"TRI3": [0]}, "nope", ValueError,
     "expression references field 'nope' which is not available on dimension 2 elements"),
    (mesh, "t", {"TRI3": [0]}, np.zeros(2), ValueError, None),
    (vector_mesh, "v", {"TRI3": [0]}, np.zeros(2), ValueError, None),
    # rows that would fill only part of a vector row
    (vector_mesh, "v", {"TRI3": [0]}, {"TRI3": np.zeros(1)}, ValueError, None),
    (vector_mesh, "v", {"TRI3": [0, 1]}, {"TRI3": np.zeros((2, 2))}, ValueError, None),
    (vector_mesh, "v", {"TRI3": [0]}, Field("t"), ValueError, None),
    (vector_mesh, "v", {"TRI3": [0]}, Field(1.0), FatalCallError, None),  # a constant has no rows
]


@pytest.mark.parametrize("make, name, selector, value, error, text", REFUSALS)
def test_refused_rewrites_change_nothing(probe, make, name, selector, value, error, text):
    m = make()
    before = stored(probe, m)
    with pytest.raises(error) as err:
        m.fields[name][selector] = value
    if text:
        assert err.value.args == (text,)
    assert stored(probe, m) == before


def test_blocks_of_different_component_shapes_refuse_a_component_that_fits_only_the_first(probe):
    m = mesh()
    m.set_field("w", {"TRI3": np.zeros((2, 3)), "QUAD4": np.zeros((3, 2))})
    before = stored(probe, m)
    with pytest.raises(ValueError, match="QUAD4"):
        m.fields["w"][{"TRI3": [0], "QUAD4": [0]}] = np.ones(3)
    assert stored(probe, m) == before
    m.fields["w"][{"TRI3": [0], "QUAD4": [0]}] = 4.0
    assert values(m, "w") == {"TRI3": [[4.0] * 3, [0.0] * 3], "QUAD4": [[4.0] * 2, [0.0] * 2, [0.0] * 2]}


def test_a_field_stored_without_axes_is_not_rewritten():
    m = mesh()
    m.eval_update("c", Field(2.0))
    with pytest.raises(ValueError) as err:
        m.fields["c"][{"TRI3": [0]}] = 1.0
    assert err.value.args == ("cannot partially rewrite a degenerate 0-dimensional field",)


def test_a_handle_whose_field_is_gone_raises_key_error():
    m = mesh()
    fr = m.fields["t"]
    del m.fields["t"]
    with pytest.raises(KeyError) as err:
        fr[{"TRI3": [0]}] = 1.0
    assert err.value.args == ("no field named 't' available on this mesh",)


@pytest.mark.parametrize("key", [{"TRI3": [0]}, object(), 3])
def test_deleting_an_item_is_refused_before_the_key_is_read(key):
    m = mesh()
    with pytest.raises(NotImplementedError) as err:
        del m.fields["t"][key]
    assert err.value.args == ("can't delete item",)


@pytest.mark.parametrize("selector, value, error", [
    (3, 1.0, TypeError), ({"TRI3": [0]}, [1.0], TypeError), ({"BAD": [0]}, 1.0, FatalCallError),
])
def test_arguments_are_converted_first(probe, selector, value, error):
    m = mesh()
    fr = m.fields["t"]
    # Conversion errors come before the mesh is borrowed: a held mesh is not met.
    with pytest.raises(error):
        probe.hold(m, False, lambda: fr.__setitem__(selector, value))


def test_a_rewrite_needs_the_mesh_alone(probe):
    m = mesh()
    fr = m.fields["t"]
    with pytest.raises(FatalCallError) as err:
        probe.hold(m, False, lambda: fr.__setitem__({"TRI3": [0]}, 1.0))
    assert str(err.value).startswith("Already borrowed")
    assert values(m)["TRI3"] == [0.0, 1.0]


def test_the_value_is_converted_before_the_mesh_is_borrowed():
    m = mesh()
    fr = m.fields["t"]

    class ReadsTheMesh:
        def __float__(self):
            return fr.max()

    fr[{"TRI3": [0]}] = ReadsTheMesh()
    assert values(m)["TRI3"] == [4.0, 1.0]
