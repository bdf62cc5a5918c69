"""The sel submodule and the Selection class: constructors, chaining, operators and the printed form."""
import inspect

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error
from velkranpy import sel

FatalCallError = fatal_call_error()
Selection = velkranpy.Selection

SEL_NAMES = ["all", "bbox", "circle", "exclude_group", "group", "ids", "nbbox", "ncircle", "nids",
             "nrect", "nsphere", "rect", "sphere", "types"]
SIGNATURES = {
    "all": "()", "bbox": "(min, max)", "circle": "(center, r)", "exclude_group": "(name)",
    "group": "(name)", "ids": "(eids)", "nbbox": "(min, max, all)", "ncircle": "(center, r, all)",
    "nids": "(ids, all)", "nrect": "(min, max, all)", "nsphere": "(center, r, all)",
    "rect": "(min, max)", "sphere": "(center, r)", "types": "(types_str)",
}
CHAINING = ["bbox", "circle", "exclude_group", "group", "nbbox", "ncircle", "nids", "nrect", "nsphere",
            "rect", "sphere"]


def test_sel_lists_its_fourteen_constructors_in_order():
    assert sel.__all__ == SEL_NAMES
    assert [n for n in vars(sel) if not n.startswith("__")] == SEL_NAMES
    for name in SEL_NAMES:
        f = getattr(sel, name)
        assert f.__module__ == "sel"
        assert f.__text_signature__ == SIGNATURES[name]
        assert f.__doc__ == ("This method filters upon nodes position." if name == "nsphere" else None)


def test_selection_class_surface():
    assert Selection.__name__ == Selection.__qualname__ == "Selection"
    for name in CHAINING:
        method = getattr(Selection, name)
        assert method.__text_signature__ == "($self, " + SIGNATURES[name][1:]
    for absent in ("all", "ids", "types", "__repr__", "__eq__", "__hash__", "__rand__", "__iand__"):
        assert absent not in vars(Selection)
    with pytest.raises(TypeError):
        Selection()
    with pytest.raises(TypeError):
        type("Sub", (Selection,), {})
    assert inspect.signature(sel.nsphere).parameters.keys() == {"center", "r", "all"}


# --- printed form -------------------------------------------------------------------------------

PRINTED = [
    (lambda: sel.all(), "ElementSelection(\n    All,\n)"),
    (lambda: sel.types(["TRI3", "QUAD4"]),
     "ElementSelection(\n    Types(\n        [\n            TRI3,\n            QUAD4,\n        ],\n    ),\n)"),
    (lambda: sel.types([]), "ElementSelection(\n    Types(\n        [],\n    ),\n)"),
    (lambda: sel.ids({"TRI3": [0, 2]}),
     "ElementSelection(\n    InIds(\n        ElementIds(\n            {\n                TRI3: [\n"
     "                    0,\n                    2,\n                ],\n            },\n        ),\n    ),\n)"),
    (lambda: sel.ids({}), "ElementSelection(\n    InIds(\n        ElementIds(\n            {},\n        ),\n    ),\n)"),
    (lambda: sel.group("inlet"), "GroupSelection(\n    IncludeGroup(\n        \"inlet\",\n    ),\n)"),
    (lambda: sel.exclude_group("boundary"), "GroupSelection(\n    ExcludeGroup(\n        \"boundary\",\n    ),\n)"),
    (lambda: sel.circle((0, 0.5), 0.25),
     "CentroidSelection(\n    Circle {\n        center: [\n            0.0,\n            0.5,\n        ],\n"
     "        r: 0.25,\n    },\n)"),
    (lambda: sel.nids([4, 7], False),
     "NodeSelection(\n    Ids {\n        all: false,\n        ids: [\n            4,\n            7,\n        ],\n"
     "    },\n)"),
    (lambda: sel.all() & sel.group("boundary"),
     "BinarayExpr(\n    BinarayExpr {\n        operator: And,\n        left: ElementSelection(\n            All,\n"
     "        ),\n        right: GroupSelection(\n            IncludeGroup(\n                \"boundary\",\n"
     "            ),\n        ),\n    },\n)"),
    (lambda: ~sel.nbbox([0, 0, 0], [1, 1, 1], True),
     "NotExpr(\n    NodeSelection(\n        BBox {\n            all: true,\n            min: [\n"
     "                0.0,\n                0.0,\n                0.0,\n            ],\n            max: [\n"
     "                1.0,\n                1.0,\n                1.0,\n            ],\n        },\n    ),\n)"),
]


@pytest.mark.parametrize("make, text", PRINTED)
def test_str_is_the_indented_text_form(make, text):
    assert str(make()) == text


@pytest.mark.parametrize("value, text", [
    (1.0, "1.0"), (0.5, "0.5"), (-2.25, "-2.25"), (0.0001, "0.0001"), (1e-5, "1e-5"), (1.5e-7, "1.5e-7"),
    (1e16, "1e16"), (100.0, "100.0"), (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"),
    (-0.0, "-0.0"), (2, "2.0"), (1e20, "1e20"),
])
def test_floats_print_in_their_shortest_round_trip_form(value, text):
    assert str(sel.sphere([0, 0, 0], value)).splitlines()[-3] == f"        r: {text},"


@pytest.mark.parametrize("name, quoted", [
    ('say "hi"', '"say \\"hi\\""'),
    ("back\\slash", '"back\\\\slash"'),
    ("two\nlines", '"two\\nlines"'),
    ("t\tr\r0\0", '"t\\tr\\r0\\0"'),
    ("bell\x07", '"bell\\u{7}"'),
    ("e\u0301", '"e\\u{301}"'),
    ("it's \u00e9t\u00e9", "\"it's \u00e9t\u00e9\""),
    ("", '""'),
])
def test_group_names_print_escaped_on_one_line(name, quoted):
    assert str(sel.group(name)).splitlines()[2] == "        " + quoted + ","


def test_chaining_nests_to_the_left_and_leaves_the_receiver_alone():
    s = sel.all()
    before = str(s)
    t = s.group("g").bbox([0, 0, 0], [1, 1, 1])
    assert str(s) == before
    lines = str(t).splitlines()
    assert lines[:4] == ["BinarayExpr(", "    BinarayExpr {", "        operator: And,", "        left: BinarayExpr("]
    inner = str(sel.all() & sel.group("g")).splitlines()
    assert lines[3:3 + len(inner)] == ["        left: " + inner[0]] + ["        " + x for x in inner[1:-1]] + ["        ),"]
    assert "        right: CentroidSelection(" in lines


@pytest.mark.parametrize("op, name", [
    (lambda a, b: a & b, "And"), (lambda a, b: a | b, "Or"), (lambda a, b: a ^ b, "Xor"), (lambda a, b: a - b, "Diff"),
])
def test_operators_build_new_nodes_and_leave_operands_unchanged(op, name):
    a, b = sel.group("a"), sel.types(["TRI3"])
    ta, tb = str(a), str(b)
    c = op(a, b)
    assert c is not a and c is not b
    assert str(a) == ta and str(b) == tb
    assert str(c).splitlines()[2] == f"        operator: {name},"
    assert str(op(a, a)).count("IncludeGroup") == 2  # no simplification


def test_inversion_nests_without_simplifying():
    s = sel.all()
    twice = ~~s
    assert str(twice).splitlines()[:2] == ["NotExpr(", "    NotExpr("]
    assert str(s) == "ElementSelection(\n    All,\n)"


@pytest.mark.parametrize("other", ["g", {"TRI3": [0]}, None, Ellipsis, 1, 1.5])
@pytest.mark.parametrize("op", [
    lambda a, b: a & b, lambda a, b: a | b, lambda a, b: a ^ b, lambda a, b: a - b,
    lambda a, b: b & a, lambda a, b: b | a,
])
def test_operators_refuse_anything_but_selections(op, other):
    with pytest.raises(TypeError):
        op(sel.all(), other)


def test_in_place_operators_rebind_to_a_new_object():
    s = original = sel.all()
    s &= sel.group("g")
    assert s is not original and str(original) == "ElementSelection(\n    All,\n)"


def test_long_chains_build_and_drop_without_recursion():
    s = sel.all()
    for _ in range(100_000):
        s = ~s
    a = sel.all()
    for _ in range(100_000):
        a = a & sel.types([])
    del s, a
    deep = sel.group("g")
    for _ in range(1000):
        deep = ~deep
    lines = str(deep).splitlines()
    assert len(lines) == 2 * 1000 + 5
    assert lines[1000 + 2] == " " * 4 * 1002 + '"g",'


# --- arguments ----------------------------------------------------------------------------------

@pytest.mark.parametrize("call, error, match", [
    (lambda: sel.bbox([0, 0], [1, 1]), ValueError, "3.*2|2.*3"),
    (lambda: sel.rect([0, 0, 0], [1, 1, 1]), ValueError, "2.*3|3.*2"),
    (lambda: sel.sphere((0, 0), 1.0), ValueError, None),
    (lambda: sel.ncircle(np.zeros(3), 1.0, True), ValueError, None),
    (lambda: sel.bbox([0, 0, 0], [1, 1, 1, 1]), ValueError, None),
    (lambda: sel.bbox(5, [1, 1, 1]), TypeError, "min"),
    (lambda: sel.bbox([0, 0, 0], ["a", 1, 1]), TypeError, "max"),
    (lambda: sel.circle([0, 0], "1"), TypeError, "'r'"),
    (lambda: sel.circle([0, 0], None), TypeError, "'r'"),
    (lambda: sel.nbbox([0, 0, 0], [1, 1, 1], 1), TypeError, "all"),
    (lambda: sel.nbbox([0, 0, 0], [1, 1, 1]), TypeError, None),
    (lambda: sel.nrect([0, 0], [1, 1], None), TypeError, "all"),
    (lambda: sel.nids([-1], True), OverflowError, None),
    (lambda: sel.nids([2**64], True), OverflowError, None),
    (lambda: sel.nids(np.array([1, -1]), True), OverflowError, None),
    (lambda: sel.nids("12", True), TypeError, "ids"),
    (lambda: sel.nids(3, True), TypeError, "ids"),
    (lambda: sel.nids([1.0], True), TypeError, "ids"),
    (lambda: sel.group(3), TypeError, "name"),
    (lambda: sel.exclude_group(b"g"), TypeError, "name"),
    (lambda: sel.group("\ud800"), TypeError, "name"),
    (lambda: sel.types("TRI3"), TypeError, "types_str"),
    (lambda: sel.types(["TRI3", 3]), TypeError, "types_str"),
    (lambda: sel.types(["BAD", 3]), TypeError, "types_str"),  # every item is read before any lookup
    (lambda: sel.types(5), TypeError, "types_str"),
    (lambda: sel.types(["TRI3", "BAD"]), FatalCallError, "^Unsupported element type: BAD$"),
    (lambda: sel.types(["SPLINE"]), FatalCallError, "^Unsupported element type: SPLINE$"),
    (lambda: sel.types(["tri3"]), FatalCallError, "^Unsupported element type: tri3$"),
    (lambda: sel.ids([0]), TypeError, "eids"),
    (lambda: sel.ids({"BAD": [0]}), FatalCallError, "^Unsupported element type: BAD$"),
    (lambda: sel.ids({"TRI3": "0"}), FatalCallError, "Expected a numpy array, a list, or a sequence of integers"),
    (lambda: sel.all(1), TypeError, None),
    (lambda: sel.group(nam="g"), TypeError, None),
    (lambda: sel.all().bbox([0, 0], [1, 1]), ValueError, None),
    (lambda: sel.all().nsphere([0, 0, 0], 1.0, 0), TypeError, "all"),
    (lambda: sel.all().group(None), TypeError, "name"),
])
def test_argument_errors(call, error, match):
    with pytest.raises(error, match=match):
        call()


@pytest.mark.parametrize("point", [(1, 2, 3), [1, 2, 3], np.array([1.0, 2.0, 3.0]), np.arange(1, 4),
                                   [np.float32(1), np.int64(2), 3.0]])
def test_coordinates_come_from_any_sequence_of_numbers(point):
    assert str(sel.bbox(point, point)) == str(sel.bbox([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]))


def test_values_are_kept_as_given():
    # No relation between the numbers is required: min above max, a negative radius.
    assert "min: [\n            2.0," in str(sel.bbox([2, 0, 0], [1, 0, 0]))
    assert "r: -1.0," in str(sel.circle([0, 0], -1))
    assert str(sel.nids([3, 3, 1], np.True_)) == (
        "NodeSelection(\n    Ids {\n        all: true,\n        ids: [\n            3,\n            3,\n"
        "            1,\n        ],\n    },\n)")
    for ids in (np.array([3, 3, 1], np.uint64), np.array([3, 3, 1]), (3, 3, 1), range(3, 0, -1)):
        assert str(sel.nids(ids, False)).count("\n            3,") == (1 if isinstance(ids, range) else 2)
    assert str(sel.types(["QUAD4", "TRI3", "QUAD4"])).count("QUAD4") == 2
    ids_text = str(sel.ids({"QUAD4": [], "TRI3": [2, 0, 2]}))
    assert ids_text.index("TRI3: [\n") < ids_text.index("QUAD4: [],")  # element-type order, empty list kept
    assert "[\n                    2,\n                    0,\n                    2,\n" in ids_text
    assert '"",' in str(sel.group(""))
    assert '"np",' in str(sel.group(np.str_("np")))
    assert "all: false," in str(sel.nsphere(center=[0, 0, 0], r=1, all=np.bool_(False)))
