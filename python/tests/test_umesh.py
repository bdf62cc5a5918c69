"""UMesh: construction, coordinates, blocks, fields and the printed form."""
import inspect

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()

u64 = np.uint64


def square():
    """Four nodes of the unit square."""
    return UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]))


def two_triangles(fields=None):
    m = square()
    m.add_regular_block("TRI3", np.array([[0, 1, 2], [0, 2, 3]], u64), fields)
    return m


# --- construction and coordinates ---------------------------------------------------------------

def test_class_surface():
    assert UMesh.__text_signature__ == "(coords)"
    assert not UMesh.__doc__
    assert "__repr__" not in vars(UMesh) and "__str__" in vars(UMesh)
    assert UMesh.coords.__doc__ == "Returns a copy owned by python of the array coordinates"
    assert UMesh.add_regular_block.__doc__ == "Add a regular block of elements to the mesh."
    assert UMesh.add_poly_block.__doc__ == "Add a poly (variable-size) element block to the mesh."
    assert UMesh.set_field.__doc__ == "Add a field to the mesh."
    assert UMesh.blocks.__doc__ is None
    assert UMesh.add_regular_block.__text_signature__ == "($self, et, block, fields=None)"
    assert str(inspect.signature(UMesh.set_field)) == "(self, /, name, field)"


@pytest.mark.parametrize("coords", [
    np.zeros((3, 2), np.float32), np.zeros((3, 2), np.int64), np.zeros(3), np.zeros((1, 2, 3)),
    [[0.0, 1.0]], None, np.zeros((3, 2), ">f8"),
])
def test_constructor_refuses_anything_but_2d_float64_arrays(coords):
    with pytest.raises(TypeError, match="coords"):
        UMesh(coords)


@pytest.mark.parametrize("make", [
    lambda a: a,
    lambda a: np.asfortranarray(a),
    lambda a: a[::-1],
    lambda a: a[::2, ::-1],
    lambda a: np.ndarray(a.shape, ">f8".replace(">", "="), a.tobytes()),  # fresh buffer
    lambda a: np.frombuffer(b"\0" + a.tobytes(), np.float64, a.size, 1).reshape(a.shape),  # unaligned
])
def test_constructor_copies_any_layout(make):
    base = np.arange(12.0).reshape(6, 2) * 1.5
    given = make(base)
    m = UMesh(coords=given)
    out = m.coords()
    assert out.dtype == np.float64 and out.shape == given.shape
    np.testing.assert_array_equal(out, given)


def test_coords_are_a_new_array_each_time():
    source = np.array([[0.0, 1.0], [2.0, 3.0]])
    m = UMesh(source)
    source[0, 0] = 42.0
    out = m.coords()
    assert out.flags.owndata and out.flags.writeable and out.flags.c_contiguous
    out[:] = -1.0
    np.testing.assert_array_equal(m.coords(), [[0.0, 1.0], [2.0, 3.0]])
    assert m.coords() is not m.coords()


@pytest.mark.parametrize("shape", [(0, 3), (4, 1), (2, 5), (0, 0)])
def test_any_number_of_nodes_and_columns(shape):
    m = UMesh(np.ones(shape))
    assert m.coords().shape == shape
    assert m.num_elements() == 0 and m.block_types() == [] and m.blocks() == {}


def test_constructor_arguments_are_checked_by_the_binding_layer():
    with pytest.raises(TypeError):
        UMesh()
    with pytest.raises(TypeError):
        UMesh(np.zeros((1, 2)), np.zeros((1, 2)))


# --- blocks -------------------------------------------------------------------------------------

def test_regular_block_is_copied_and_listed():
    conn = np.array([[0, 1, 2], [0, 2, 3]], u64)
    m = square()
    assert m.add_regular_block("TRI3", np.asfortranarray(conn)) is None
    conn[0, 0] = 3
    blocks = m.blocks()
    assert list(blocks) == ["TRI3"]
    np.testing.assert_array_equal(blocks["TRI3"], [[0, 1, 2], [0, 2, 3]])
    assert blocks["TRI3"].dtype == np.uint64 and blocks["TRI3"].flags.owndata
    blocks["TRI3"][:] = 0
    np.testing.assert_array_equal(m.blocks()["TRI3"], [[0, 1, 2], [0, 2, 3]])
    assert m.num_elements() == 2


def test_existing_block_wins():
    m = two_triangles({"p": np.array([1.0, 2.0])})
    assert m.add_regular_block("TRI3", np.array([[1, 2, 3]], u64)) is None
    assert m.num_elements() == 2
    np.testing.assert_array_equal(m.blocks()["TRI3"], [[0, 1, 2], [0, 2, 3]])
    assert m.add_poly_block("TRI3", np.array([0, 1, 2], u64), np.array([3], u64)) is None
    assert isinstance(m.blocks()["TRI3"], np.ndarray)


def test_poly_block_is_a_tuple_of_data_and_offsets():
    m = UMesh(np.zeros((5, 2)))
    m.add_poly_block("PGON", np.array([0, 1, 2, 3, 1, 2, 4], u64), np.array([4, 7], u64))
    data, offsets = m.blocks()["PGON"]
    np.testing.assert_array_equal(data, [0, 1, 2, 3, 1, 2, 4])
    np.testing.assert_array_equal(offsets, [4, 7])
    assert data.dtype == offsets.dtype == np.uint64
    assert m.num_elements() == 2


def test_block_types_in_type_order_and_blocks_in_name_order():
    m = UMesh(np.zeros((4, 3)))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    m.add_regular_block("VERTEX", np.array([[0], [1], [3]], u64))
    m.add_regular_block("SEG2", np.array([[0, 1]], u64))
    m.add_regular_block("HEX8", np.zeros((0, 8), u64))
    m.add_poly_block("PGON", np.zeros(0, u64), np.zeros(0, u64))
    m.add_regular_block("QUAD4", np.array([[0, 1, 2, 3]], u64))
    assert m.block_types() == ["VERTEX", "SEG2", "TRI3", "QUAD4", "PGON", "HEX8"]
    assert list(m.blocks()) == ["HEX8", "PGON", "QUAD4", "SEG2", "TRI3", "VERTEX"]
    assert m.num_elements() == 6


@pytest.mark.parametrize("call, param", [
    (lambda m: m.add_regular_block(3, np.zeros((1, 3), u64)), "et"),
    (lambda m: m.add_regular_block("TRI3", np.zeros((1, 3), np.int64)), "block"),
    (lambda m: m.add_regular_block("TRI3", np.zeros(3, u64)), "block"),
    (lambda m: m.add_regular_block("TRI3", [[0, 1, 2]]), "block"),
    (lambda m: m.add_regular_block("TRI3", np.zeros((1, 3), u64), {"p": [1.0]}), "fields"),
    (lambda m: m.add_regular_block("TRI3", np.zeros((1, 3), u64), {1: np.zeros(1)}), "fields"),
    (lambda m: m.add_regular_block("TRI3", np.zeros((1, 3), u64), [("p", np.zeros(1))]), "fields"),
    (lambda m: m.add_regular_block("BAD", np.zeros((1, 3), u64), {"p": np.zeros(1, np.float32)}), "fields"),
    (lambda m: m.add_poly_block("PGON", np.zeros(3, np.int64), np.zeros(1, u64)), "conn"),
    (lambda m: m.add_poly_block("PGON", np.zeros(3, u64), np.zeros((1, 1), u64)), "offsets"),
    (lambda m: m.add_poly_block("PGON", np.zeros(3, u64), np.zeros(1, u64), {"p": 1.0}), "fields"),
    (lambda m: m.set_field(b"p", {"TRI3": np.zeros(2)}), "name"),
    (lambda m: m.set_field("p", {"TRI3": np.zeros(2, np.int64)}), "field"),
    (lambda m: m.set_field("p", None), "field"),
])
def test_argument_type_errors_name_the_parameter_and_change_nothing(call, param):
    m = two_triangles()
    before = str(m)
    with pytest.raises(TypeError, match=f"argument '{param}'"):
        call(m)
    assert str(m) == before


@pytest.mark.parametrize("call", [
    lambda m: m.add_regular_block("SPLINE", np.zeros((1, 2), u64), {"p": np.zeros(1)}),
    lambda m: m.add_poly_block("SPLINE", np.zeros(2, u64), np.array([2], u64)),
    lambda m: m.add_regular_block("tri3", np.zeros((1, 3), u64)),
])
def test_unknown_types_end_the_call_after_every_argument_was_read(call):
    m = two_triangles()
    before = str(m)
    with pytest.raises(FatalCallError) as err:
        call(m)
    assert str(err.value).startswith("Unsupported element type: ")
    assert str(m) == before


def test_blocks_are_accepted_unchecked():
    # Nothing is checked when a block is added; what reads the nodes checks first.
    m = square()
    m.add_regular_block("TRI3", np.array([[0, 1, 99]], u64))
    m.add_poly_block("QUAD4", np.array([0, 1], u64), np.array([5], u64))
    assert m.block_types() == ["TRI3", "QUAD4"]
    assert m.num_elements() == 2


@pytest.mark.parametrize("add, text", [
    (lambda m: m.add_regular_block("TRI3", np.array([[0, 1, 99]], u64)), "node 99"),
    (lambda m: m.add_regular_block("TRI3", np.array([[0, 1, 2, 3]], u64)), "columns"),
    (lambda m: m.add_regular_block("PGON", np.array([[0, 1, 2]], u64)), "poly"),
    (lambda m: m.add_poly_block("PGON", np.array([0, 1, 2], u64), np.array([2, 5], u64)), "offsets"),
    (lambda m: m.add_poly_block("PGON", np.array([0, 1, 2], u64), np.array([2, 1], u64)), "offsets"),
    (lambda m: m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64), {"p": np.zeros(2)}), "field"),
])
def test_bad_outside_data_is_reported_before_it_is_followed(probe, add, text):
    m = square()
    add(m)
    with pytest.raises(FatalCallError, match=text):
        probe.check(m)


def test_block_fields_are_copied_and_named(probe):
    p = np.array([1.0, 2.0])
    v = np.arange(6.0).reshape(2, 3)
    m = two_triangles({"p": p, "v": np.asfortranarray(v)})
    p[0] = -1.0
    fields = probe.fields(m)
    assert sorted(fields) == [("p", 2), ("v", 2)]
    np.testing.assert_array_equal(fields[("p", 2)]["TRI3"], [1.0, 2.0])
    np.testing.assert_array_equal(fields[("v", 2)]["TRI3"], v)


# --- set_field ----------------------------------------------------------------------------------

def mixed():
    """A TRI3 and a QUAD4 block (dimension 2) and a SEG2 block (dimension 1)."""
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0], [2.0, 0.0]]))
    m.add_regular_block("TRI3", np.array([[0, 1, 2]], u64))
    m.add_regular_block("QUAD4", np.array([[1, 4, 2, 3], [0, 1, 2, 3]], u64))
    m.add_regular_block("SEG2", np.array([[0, 1]], u64))
    return m


def test_set_field_stores_copies_and_replaces(probe):
    m = mixed()
    tri, quad = np.array([1.0]), np.array([[2.0, 3.0], [4.0, 5.0]])[:, ::-1]
    assert m.set_field("p", {"QUAD4": quad, "TRI3": tri}) is None
    tri[0] = 0.0
    stored = probe.fields(m)[("p", 2)]
    assert list(stored) == ["TRI3", "QUAD4"]
    np.testing.assert_array_equal(stored["TRI3"], [1.0])
    np.testing.assert_array_equal(stored["QUAD4"], [[3.0, 2.0], [5.0, 4.0]])
    m.set_field("p", {"TRI3": np.array([7.0]), "QUAD4": np.array([8.0, 9.0])})
    np.testing.assert_array_equal(probe.fields(m)[("p", 2)]["QUAD4"], [8.0, 9.0])
    m.set_field("p", {"SEG2": np.array([6.0])})
    assert sorted(probe.fields(m)) == [("p", 1), ("p", 2)]


@pytest.mark.parametrize("field, text", [
    ({}, "A field should not be empty."),
    ({"TRI3": np.zeros(1), "BAD": np.zeros(1)}, "Unsupported element type: BAD"),
    ({"TRI3": np.zeros(1), "ZZZ": np.zeros(1), "AAA": np.zeros(1)}, "Unsupported element type: AAA"),
    ({"SPLINE": np.zeros(1)}, "Unsupported element type: SPLINE"),
    ({"TRI3": np.zeros(1), "QUAD4": np.zeros(2), "SEG2": np.zeros(1)}, "one dimension"),
    ({"TRI3": np.zeros(1), "QUAD4": np.zeros(2), "PGON": np.zeros(1)}, "no entry found for key"),
    ({"HEX8": np.zeros(1)}, "no entry found for key"),
    ({"TRI3": np.zeros(1)}, "QUAD4"),
])
def test_set_field_stores_everything_or_nothing(probe, field, text):
    m = mixed()
    m.set_field("q", {"SEG2": np.zeros(1)})
    before = str(m)
    with pytest.raises(FatalCallError, match=text):
        m.set_field("p", field)
    assert str(m) == before
    assert sorted(probe.fields(m)) == [("q", 1)]


def test_set_field_with_an_uncovered_block_where_the_name_exists(probe):
    m = mixed()
    m.set_field("p", {"TRI3": np.zeros(1), "QUAD4": np.zeros(2)})
    before = str(m)
    with pytest.raises(FatalCallError):
        m.set_field("p", {"QUAD4": np.ones(2)})
    assert str(m) == before


# --- printed form -------------------------------------------------------------------------------

def test_str_is_the_indented_mesh_record():
    m = two_triangles({"p": np.array([1.0, 2.0])})
    text = str(m)
    assert text.startswith("UMeshBase {\n    coords: ")
    assert "\n    element_blocks: {\n        TRI3: ElementBlockBase {\n            cell_type: TRI3,\n" in text
    for name in ["connectivity: Regular(", "fields: {", '"p": ', "families: ", "groups: ArcGroups("]:
        assert name in text
    assert text.endswith("\n}")
    assert repr(m).startswith("<") and repr(m) != text


def test_str_of_a_poly_block():
    m = UMesh(np.zeros((5, 2)))
    m.add_poly_block("PGON", np.array([0, 1, 2, 3, 1, 2, 4], u64), np.array([4, 7], u64))
    text = str(m)
    assert "connectivity: Poly(\n" in text and "IndirectIndex {\n" in text
    assert "data: " in text and "offsets: " in text
