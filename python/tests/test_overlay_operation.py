"""OverlayOperation: five singleton members that compare with each other and with integers, and
a class that can be neither constructed, subclassed nor hashed."""
import copy

import numpy as np
import pytest

import velkranpy

OverlayOperation = velkranpy.OverlayOperation
NAMES = ["IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"]


@pytest.mark.parametrize("value, name", list(enumerate(NAMES)))
def test_members_carry_their_value_and_name(value, name):
    op = getattr(OverlayOperation, name)
    assert op is getattr(OverlayOperation, name)
    assert type(op) is OverlayOperation
    assert int(op) == value
    assert repr(op) == f"OverlayOperation.{name}" == str(op)
    for other_value, other_name in enumerate(NAMES):
        other = getattr(OverlayOperation, other_name)
        assert (op == other) is (value == other_value)
        assert (op != other) is (value != other_value)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class BrokenIndex:
    def __index__(self):
        raise ValueError("no index")


@pytest.mark.parametrize("other, equal", [
    (1, True),
    (True, True),
    (np.int64(1), True),
    (Index(1), True),
    (2, False),
    (-1, False),
    (2 ** 80, False),        # too large for a machine integer: not comparable
    (1.0, False),            # floats are not read through the integer protocol
    ("UNION", False),
    (None, False),
    (BrokenIndex(), False),
])
def test_union_compares_with_what_reads_as_an_integer(other, equal):
    op = OverlayOperation.UNION
    assert (op == other) is equal and (other == op) is equal
    assert (op != other) is not equal and (other != op) is not equal


def test_difference_is_not_equal_to_three_point_zero():
    assert OverlayOperation.DIFFERENCE.__eq__(3.0) is NotImplemented
    assert (OverlayOperation.DIFFERENCE == 3.0) is False
    assert OverlayOperation.DIFFERENCE == 3


def test_only_equality_is_defined():
    with pytest.raises(TypeError, match="'<' not supported"):
        OverlayOperation.IMPRINT < OverlayOperation.UNION  # noqa: B015
    assert OverlayOperation.UNION.__lt__(2) is NotImplemented


def test_members_are_unhashable():
    assert OverlayOperation.__hash__ is None
    with pytest.raises(TypeError, match="unhashable"):
        hash(OverlayOperation.UNION)
    with pytest.raises(TypeError):
        {OverlayOperation.UNION}


@pytest.mark.parametrize("make", [
    lambda: OverlayOperation(),
    lambda: OverlayOperation(1),
    lambda: OverlayOperation(OverlayOperation.UNION),
    # An object made without its value would be read by its first method call.
    lambda: OverlayOperation.__new__(OverlayOperation),
    lambda: object.__new__(OverlayOperation),
    lambda: copy.copy(OverlayOperation.UNION),
])
def test_no_member_can_be_made_from_python(make):
    with pytest.raises(TypeError):
        make()


def test_the_class_is_final_and_documented():
    with pytest.raises(TypeError):
        type("Sub", (OverlayOperation,), {})
    assert OverlayOperation.__doc__ == "Boolean-like operation to perform on two 2D meshes."
    assert OverlayOperation.__name__ == OverlayOperation.__qualname__ == "OverlayOperation"
    assert OverlayOperation.__module__ == "velkranpy"
    assert velkranpy.__all__.index("OverlayOperation") == 2
