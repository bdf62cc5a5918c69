"""FieldsMapping, the live view of a mesh's field names, and the field name resolution under it."""
import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error
from velkranpy import Field, M, sel

UMesh = velkranpy.UMesh
FatalCallError = fatal_call_error()
u64 = np.uint64


def mesh(blocks=("TRI3", "QUAD4", "SEG2")):
    """Two triangles, one quad and two segments, on six nodes."""
    m = UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0], [2.0, 0.0], [2.0, 1.0]]))
    conn = {
        "TRI3": np.array([[0, 1, 2], [0, 2, 3]], u64),
        "QUAD4": np.array([[1, 4, 5, 2]], u64),
        "SEG2": np.array([[0, 1], [1, 4]], u64),
    }
    for t in blocks:
        m.add_regular_block(t, conn[t])
    return m


def field_2d(m, name, tri=(1.0, 2.0), quad=(3.0,)):
    m.set_field(name, {"TRI3": np.array(tri), "QUAD4": np.array(quad)})


def field_1d(m, name, seg=(5.0, 6.0)):
    m.set_field(name, {"SEG2": np.array(seg)})


def plain(d):
    return {k: {t: a.tolist() for t, a in v.items()} for k, v in d.items()}


# --- listing -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("make", [lambda: UMesh(np.zeros((0, 2))), lambda: mesh()])
def test_a_mesh_without_fields(make):
    fields = make().fields
    assert fields.keys() == [] and fields.values() == [] and fields.items() == []
    assert len(fields) == 0 and list(fields) == []
    assert repr(fields) == "FieldsMapping([])"
    assert fields.to_dict() == {}
    with pytest.raises(KeyError):
        fields.rename("a", "b")


def test_names_are_listed_once_in_byte_order():
    m = mesh()
    for name in ("a", "_", "B", "é", "Measure"):
        field_2d(m, name)
    field_1d(m, "a")
    fields = m.fields
    expected = ["B", "Measure", "_", "a", "é"]
    assert fields.keys() == expected and list(fields) == expected and len(fields) == 5
    assert [k for k, _ in fields.items()] == expected
    assert all(type(v) is velkranpy.FieldRef for v in fields.values())
    assert repr(fields) == 'FieldsMapping(["B", "Measure", "_", "a", "é"])'


def test_repr_quotes_names_with_escapes():
    m = mesh()
    field_2d(m, 'q"\\\t\n\0\u0301\'')
    assert repr(m.fields) == 'FieldsMapping(["q\\"\\\\\\t\\n\\0\\u{301}\'"])'


def test_views_are_live_and_distinct():
    m = mesh()
    a, b = m.fields, m.fields
    assert a is not b
    field_2d(m, "T")
    assert a.keys() == b.keys() == ["T"]


def test_to_dict_holds_the_values_of_the_highest_dimension():
    m = mesh()
    field_2d(m, "T")
    field_1d(m, "T")
    field_1d(m, "s")
    d = m.fields.to_dict()
    assert list(d) == ["T", "s"]
    assert list(d["T"]) == ["TRI3", "QUAD4"]  # element-type order
    assert plain(d) == {"T": {"TRI3": [1.0, 2.0], "QUAD4": [3.0]}, "s": {"SEG2": [5.0, 6.0]}}
    d["T"]["TRI3"][0] = 99.0
    assert m.fields.to_dict()["T"]["TRI3"][0] == 1.0


# --- lookup ------------------------------------------------------------------------------------------

def test_membership_and_item_access():
    m = mesh()
    field_2d(m, "T")
    fields = m.fields
    assert "T" in fields and "t" not in fields and "" not in fields
    ref = fields["T"]
    assert type(ref) is velkranpy.FieldRef
    with pytest.raises(KeyError) as err:
        fields["t"]
    assert err.value.args == ("t",)


@pytest.mark.parametrize("call", [
    lambda f: 1 in f, lambda f: f[1], lambda f: f[None], lambda f: f.rename(1, "b"), lambda f: f.rename("T", b"b"),
])
def test_names_must_be_str(call):
    m = mesh()
    field_2d(m, "T")
    with pytest.raises(TypeError):
        call(m.fields)


def test_a_field_on_part_of_a_dimension_only_fails_its_own_lookups():
    m = mesh()
    field_2d(m, "T")
    m.add_poly_block("PGON", np.array([2, 4, 5], u64), np.array([3], u64))  # without "T"
    fields = m.fields
    with pytest.raises(FatalCallError, match='field "T" is not stored on the PGON block'):
        fields["T"]
    with pytest.raises(FatalCallError, match="PGON"):
        "T" in fields
    with pytest.raises(FatalCallError, match="PGON"):
        fields.keys()
    # Another name is unaffected.
    field_1d(m, "s")
    assert "s" in fields and "x" not in fields
    assert type(fields["s"]) is velkranpy.FieldRef
    fields.rename("s", "r")
    assert "r" in fields


# --- rename --------------------------------------------------------------------------------------------

def test_rename_moves_every_instance(probe):
    m = mesh()
    field_2d(m, "a")
    field_1d(m, "a")
    field_2d(m, "z", tri=(7.0, 8.0))
    before = probe.fields(m)
    it = iter(m.fields)
    assert m.fields.rename("a", "b") is None
    after = probe.fields(m)
    assert set(after) == {("b", 2), ("b", 1), ("z", 2)}
    for dim in (1, 2):
        assert plain({0: after[("b", dim)]}) == plain({0: before[("a", dim)]})
    assert list(it) == ["a", "z"]  # the iterator walks a snapshot
    with pytest.raises(KeyError):
        m.fields["a"]
    assert "b" in m.fields


@pytest.mark.parametrize("old, new, error, args", [
    ("a", "a", ValueError, ("field 'a' already exists",)),
    ("a", "z", ValueError, ("field 'z' already exists",)),
    ("q", "r", KeyError, ("q",)),
])
def test_refused_renames_change_nothing(probe, old, new, error, args):
    m = mesh()
    field_2d(m, "a")
    field_1d(m, "z")
    before = plain(probe.fields(m))
    with pytest.raises(error) as err:
        m.fields.rename(old, new)
    assert err.value.args == args
    assert plain(probe.fields(m)) == before


def test_rename_is_case_sensitive():
    m = mesh()
    field_2d(m, "t")
    m.fields.rename("t", "T")
    assert m.fields.keys() == ["T"]


# --- borrows ---------------------------------------------------------------------------------------------

READERS = [
    lambda f: f.keys(), lambda f: f.values(), lambda f: f.items(), lambda f: len(f), lambda f: iter(f),
    lambda f: "T" in f, lambda f: f["T"], lambda f: repr(f), lambda f: f.to_dict(),
]


@pytest.mark.parametrize("read", READERS)
def test_readers_through_the_view_meet_a_writer(probe, read):
    m = mesh()
    field_2d(m, "T")
    fields = m.fields
    with pytest.raises(FatalCallError) as err:
        probe.hold(m, True, lambda: read(fields))
    assert str(err.value).startswith("Already mutably borrowed")
    assert probe.hold(m, False, lambda: read(fields)) is not None


def test_rename_needs_the_mesh_alone(probe):
    m = mesh()
    field_2d(m, "T")
    with pytest.raises(FatalCallError) as err:
        probe.hold(m, False, lambda: m.fields.rename("T", "U"))
    assert str(err.value).startswith("Already borrowed")
    assert m.fields.keys() == ["T"]


def test_the_classes_are_final_and_field_ref_has_no_constructor():
    for cls in (velkranpy.FieldsMapping, velkranpy.FieldRef):
        assert cls.__module__ == "velkranpy"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        for make in (cls, lambda: cls.__new__(cls), lambda: object.__new__(cls)):
            with pytest.raises(TypeError):
                make()


# --- name resolution ------------------------------------------------------------------------------------

def test_a_bare_name_resolves_to_its_highest_dimension(probe):
    m = mesh()
    field_2d(m, "T")
    field_1d(m, "T")
    assert [dim for dim, _ in probe.find_instances(m, "T")] == [1, 2]
    dim, arrays = probe.resolve_field(m, "T")
    assert dim == 2 and list(arrays) == ["TRI3", "QUAD4"]
    # Moving the 2-D field away leaves the 1-D one.
    m.fields.rename("T", "U")
    field_1d(m, "T", seg=(9.0, 9.0))
    assert probe.resolve_field(m, "T")[0] == 1
    assert probe.find_instances(m, "t") == []


@pytest.mark.parametrize("name", ["t", "T ", "no such", "it's"])
def test_a_missing_name_is_a_key_error_quoting_it(probe, name):
    m = mesh()
    field_2d(m, "T")
    with pytest.raises(KeyError) as err:
        probe.resolve_field(m, name)
    assert err.value.args == (f"no field named '{name}' available on this mesh",)


def test_expression_references_come_left_to_right(probe):
    f, g = Field("f"), Field("g")
    assert probe.expr_references(f + g * f) == ["f", "g", "f"]
    assert probe.expr_references((M * 2.0).sqrt()[0] @ "h") == ["h"]
    assert probe.expr_references(M + 1.0) == []


def test_selection_references_walk_every_comparison(probe):
    s = (Field("f") > 1.0) & ~(Field("g") > 0.0)
    assert probe.selection_references(s) == ["f", "g"]
    assert probe.selection_references((Field("a") < "b") - sel.group("x") ^ (M >= "c")) == ["a", "b", "c"]
    assert probe.selection_references(sel.all() | sel.types(["TRI3"])) == []


def test_validation_names_the_first_missing_field(probe):
    m = mesh()
    field_2d(m, "f")
    field_1d(m, "g")
    expr = Field("f") + Field("g") * Field("f")
    with pytest.raises(ValueError) as err:
        probe.validate_expr(m, expr, 2)
    assert err.value.args == ("expression references field 'g' which is not available on dimension 2 elements",)
    field_2d(m, "g")
    assert probe.validate_expr(m, expr, 2) is None
    assert probe.validate_expr(m, M * 2.0, 1) is None


@pytest.mark.parametrize("shared", [False, True])
def test_block_rows_take_over_only_unshared_arrays(probe, shared):
    count, taken_over, same_values = probe.block_rows(shared)
    assert count == 1 and same_values
    assert taken_over is not shared
