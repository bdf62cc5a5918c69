"""The Field expression class: operand conversion, operators, methods, comparisons, text form."""
import sys

import numpy as np
import pytest

import velkranpy
from velkranpy import C, Field, M, Normal, Nx, Ny, Nz, X, Y, Z

NOT_CONVERTIBLE = "^Could not convert to PyField$"


def scalar(v):
    return f"Array(\n    {v}, shape=[], strides=[], layout=CFcf (0xf), dynamic ndim=0,\n)"


def vector(items):
    inner = ", ".join(items)
    return (f"Array(\n    [{inner}], shape=[{len(items)}], strides=[{1 if items else 0}], "
            f"layout=CFcf (0xf), dynamic ndim=1,\n)")


def field_text(name):
    return f'Field(\n    "{name}",\n)'


def node(op, left, right):
    shift = lambda text: text.replace("\n", "\n    ")  # noqa: E731
    return f"BinaryExpr {{\n    operator: {op},\n    left: {shift(left)},\n    right: {shift(right)},\n}}"


# --- conversion ------------------------------------------------------------------------------------

@pytest.mark.parametrize("value, text", [
    ("T", field_text("T")),
    (2, scalar("2.0")),
    (True, scalar("1.0")),
    (-1.0, scalar("-1.0")),
    (np.float32(2.0), scalar("2.0")),
    (np.array(2.5), scalar("2.5")),
    (np.array(3, dtype=np.int64), scalar("3.0")),
    ([1, 2, 3], vector(["1.0", "2.0", "3.0"])),
    ((1.0, 2.0, 3.0), vector(["1.0", "2.0", "3.0"])),
    (np.array([1.0, 2.0, 3.0]), vector(["1.0", "2.0", "3.0"])),
    (np.arange(6.0)[::-2], vector(["5.0", "3.0", "1.0"])),
    (np.array([1, 2], dtype=np.int64), vector(["1.0", "2.0"])),
    (range(2), vector(["0.0", "1.0"])),
    ([], vector([])),
    (b"AB", vector(["65.0", "66.0"])),
    ([1.0], vector(["1.0"])),
    ([np.float32(0.5), 2], vector(["0.5", "2.0"])),
])
def test_operands_convert_to_constants_and_names(value, text):
    assert str(Field(value)) == text


def test_a_field_converts_to_an_equal_new_field():
    f = Field("T") * M
    g = Field(f)
    assert g is not f and str(g) == str(f)
    assert type(g) is Field


@pytest.mark.parametrize("value", [
    [[1.0, 2.0]], {"a": 1.0}, {1.0}, None, 10**400, object(), iter([1.0]), np.zeros((2, 2)),
    ["1.0"], np.array(["a"]),
])
def test_other_operands_are_refused(value):
    with pytest.raises(TypeError, match=NOT_CONVERTIBLE):
        Field(value)


def test_conversion_copies_arrays_and_sequences():
    a = np.array([1.0, 2.0])
    items = [1.0, 2.0]
    f, g = Field(a), Field(items)
    a[0] = items[0] = 9.0
    assert str(f) == str(g) == vector(["1.0", "2.0"])


def test_lone_surrogate_names_are_refused():
    with pytest.raises(TypeError, match=NOT_CONVERTIBLE):
        Field("\udcff")


class Interrupting:
    def __float__(self):
        raise KeyboardInterrupt


class Exiting:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise SystemExit(3)


class Failing:
    def __float__(self):
        raise ValueError("no")


@pytest.mark.parametrize("value, error", [
    (Interrupting(), KeyboardInterrupt),
    ([1.0, Interrupting()], KeyboardInterrupt),
    (Exiting(), SystemExit),
    (Failing(), TypeError),
])
def test_a_number_conversion_never_swallows_interrupts(value, error):
    with pytest.raises(error):
        Field(value)


class Endless:
    """A sequence that claims a length but whose items never end."""

    def __len__(self):
        return 3

    def __getitem__(self, i):
        return float(i)


class Unbounded:
    def __getitem__(self, i):
        return 1.0


def test_sequences_are_read_up_to_their_length():
    assert str(Field(Endless())) == vector(["0.0", "1.0", "2.0"])
    with pytest.raises(TypeError, match=NOT_CONVERTIBLE):
        Field(Unbounded())


def test_constructor_arguments():
    assert str(Field(any="T")) == field_text("T")
    with pytest.raises(TypeError):
        Field()
    with pytest.raises(TypeError):
        Field(1.0, 2.0)


def test_conversion_does_not_load_numpy():
    import subprocess

    code = ("import sys, velkranpy as v\n"
            "v.Field(2.0); v.Field([1, 2]); v.Field('T') + 1\n"
            "print('numpy' in sys.modules)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False"]


# --- operators and methods ----------------------------------------------------------------------

T = Field("T")


@pytest.mark.parametrize("build, op, left, right", [
    (lambda: T + 1, "Add", field_text("T"), scalar("1.0")),
    (lambda: 1 + T, "Add", scalar("1.0"), field_text("T")),
    (lambda: T - 1, "Sub", field_text("T"), scalar("1.0")),
    (lambda: 1 - T, "Sub", scalar("1.0"), field_text("T")),
    (lambda: T * -1.0, "Mul", field_text("T"), scalar("-1.0")),
    (lambda: "T" * M, "Mul", field_text("T"), "Measure"),
    (lambda: T / 2, "Div", field_text("T"), scalar("2.0")),
    (lambda: 2 / T, "Div", scalar("2.0"), field_text("T")),
    (lambda: T ** 2, "Pow", field_text("T"), scalar("2.0")),
    (lambda: pow(T, 2, 7), "Pow", field_text("T"), scalar("2.0")),
    (lambda: T @ [1.0, 0.0], "MatMul", field_text("T"), vector(["1.0", "0.0"])),
    (lambda: T.dot(C), "MatMul", field_text("T"), "Centroid"),
    (lambda: T + M, "Add", field_text("T"), "Measure"),
])
def test_binary_operators_build_their_node(build, op, left, right):
    assert str(build()) == node(op, left, right)


def test_in_place_operators_rebind_to_a_new_expression():
    f = g = Field("T")
    f += 1
    assert str(g) == field_text("T")
    assert str(f) == node("Add", field_text("T"), scalar("1.0"))


@pytest.mark.parametrize("build", [
    lambda: T + None, lambda: None + T, lambda: T - {}, lambda: [[1.0]] * T, lambda: T / None,
    lambda: T ** None, lambda: T @ None, lambda: T.dot(None),
    lambda: T < None, lambda: T >= [[1.0]],
])
def test_operators_raise_the_conversion_error(build):
    with pytest.raises(TypeError, match=NOT_CONVERTIBLE):
        build()


@pytest.mark.parametrize("build", [
    lambda: 2 ** T, lambda: [1.0] @ T, lambda: -T, lambda: +T, lambda: abs(T), lambda: len(T),
    lambda: iter(T), lambda: hash(T), lambda: list(T), lambda: 1.0 in T,
])
def test_operations_a_field_does_not_have(build):
    with pytest.raises(TypeError) as err:
        build()
    assert "Could not convert" not in str(err.value)


@pytest.mark.parametrize("method, op", [
    ("abs", "Abs"), ("cos", "Cos"), ("exp", "Exp"), ("ln", "Ln"), ("log10", "Log10"),
    ("sin", "Sin"), ("sqrt", "Sqrt"), ("square", "Square"), ("tan", "Tan"),
])
def test_unary_methods(method, op):
    f = getattr(Field("T"), method)()
    assert str(f) == f'UnaryExpr {{\n    operator: {op},\n    expr: Field(\n        "T",\n    ),\n}}'


def test_item_access_selects_one_component_unchecked():
    assert str(Normal[0]) == "Index(\n    Normal,\n    [\n        0,\n    ],\n)"
    assert str(T[100]) == "Index(\n    Field(\n        \"T\",\n    ),\n    [\n        100,\n    ],\n)"
    assert str(T[True]) == str(T[1])
    with pytest.raises(OverflowError):
        T[-1]
    with pytest.raises(TypeError, match="index"):
        T[1.5]
    with pytest.raises(TypeError):
        T[0:1]


# --- comparisons ----------------------------------------------------------------------------------

def comparison(kind, left, right):
    shift = lambda text: text.replace("\n", "\n        ")  # noqa: E731
    return (f"FieldSelection(\n    {kind}(\n        {shift(left)},\n        {shift(right)},\n    ),\n)")


@pytest.mark.parametrize("build, kind, right", [
    (lambda: T < 0.5, "Lt", scalar("0.5")),
    (lambda: T <= 0.5, "Leq", scalar("0.5")),
    (lambda: T > 0.5, "Gt", scalar("0.5")),
    (lambda: T >= 0.5, "Geq", scalar("0.5")),
    (lambda: 0.5 < T, "Gt", scalar("0.5")),
    (lambda: 0.5 >= T, "Leq", scalar("0.5")),
    (lambda: T < "U", "Lt", field_text("U")),
])
def test_comparisons_build_selections(build, kind, right):
    s = build()
    assert isinstance(s, velkranpy.Selection)
    assert str(s) == comparison(kind, field_text("T"), right)


def test_comparisons_combine_with_other_selections():
    s = (T > 0.5) & velkranpy.sel.types(["TRI3"])
    assert isinstance(s, velkranpy.Selection)


def test_equality_is_identity():
    f = Field("T")
    assert (f == 0.5) is False
    assert (f != 0.5) is True
    assert (f == f) is True
    assert (f == Field("T")) is False


# --- the class and the module constants ---------------------------------------------------------------

@pytest.mark.parametrize("constant, text", [
    (C, "Centroid"), (X, "X"), (Y, "Y"), (Z, "Z"), (M, "Measure"),
    (Normal, "Normal"), (Nx, "Nx"), (Ny, "Ny"), (Nz, "Nz"),
])
def test_module_constants_are_geometric_leaves(constant, text):
    assert type(constant) is Field
    assert str(constant) == text


def test_text_form_matches_the_worked_example():
    assert str(Field("T") * M) == (
        "BinaryExpr {\n"
        "    operator: Mul,\n"
        "    left: Field(\n"
        '        "T",\n'
        "    ),\n"
        "    right: Measure,\n"
        "}"
    )
    assert str(Field(2)) == "Array(\n    2.0, shape=[], strides=[], layout=CFcf (0xf), dynamic ndim=0,\n)"
    assert str(Field('a"b\n')) == 'Field(\n    "a\\"b\\n",\n)'


def test_the_class_is_final_with_the_default_repr():
    with pytest.raises(TypeError):
        type("Sub", (Field,), {})
    assert Field.__name__ == "Field" and Field.__module__ == "velkranpy"
    assert repr(M).startswith("<velkranpy.Field object at ")
    assert bool(M) is True


def test_no_call_sequence_makes_a_half_built_or_changed_field():
    with pytest.raises(TypeError):
        Field.__new__(Field)
    with pytest.raises(TypeError):
        Field.__new__(velkranpy.UMesh, 1.0)
    f = Field.__new__(Field, 2.0)
    f.__init__("T")
    assert str(f) == scalar("2.0")


def test_deep_trees_build_print_and_free():
    f = Field("T")
    for _ in range(1000):
        f = f + 1.0
    assert str(f).count("Add") == 1000
    for _ in range(200_000):
        f = f * 2.0
    del f
