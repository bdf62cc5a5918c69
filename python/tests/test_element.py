"""Element-type names, dimension arguments and element-id dicts at the Python boundary."""
import numpy as np
import pytest

from conftest import fatal_call_error

FatalCallError = fatal_call_error()

ACCEPTED = ["VERTEX", "SEG2", "SEG3", "SEG4", "TRI3", "TRI6", "TRI7", "QUAD4", "QUAD8", "QUAD9",
            "PGON", "TET4", "TET10", "HEX8", "HEX21", "PHED"]


@pytest.mark.parametrize("name", ACCEPTED)
def test_accepted_names_round_trip(probe, name):
    assert probe.etype(name) == name


@pytest.mark.parametrize("name", ["SPLINE", "quad4", "QUAD4 ", " TRI3", "", "Tri3", "TRI3\n"])
def test_other_names_are_refused_with_the_given_text(probe, name):
    with pytest.raises(FatalCallError) as err:
        probe.etype(name)
    assert str(err.value) == "Unsupported element type: " + name


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize("value, expected", [
    (None, None), (0, 0), (3, 3), (True, 1), (np.uint8(2), 2), (np.int64(1), 1), (Index(2), 2),
])
def test_dimension_argument(probe, value, expected):
    assert probe.dimension(value) == expected


@pytest.mark.parametrize("value, error", [
    (3.0, TypeError), ("1", TypeError), ([1], TypeError), (-1, OverflowError), (2**64, OverflowError),
])
def test_dimension_argument_errors(probe, value, error):
    with pytest.raises(error) as err:
        probe.dimension(value)
    if error is TypeError:
        assert str(err.value).startswith("argument 'dim': ")


@pytest.mark.parametrize("own_context, prefix", [(True, "invalid dimension: "), (False, "velkranpy call failed: ")])
@pytest.mark.parametrize("value", [4, 2**64 - 1])
def test_dimension_of_four_or_more_ends_the_call(probe, value, own_context, prefix):
    with pytest.raises(FatalCallError) as err:
        probe.dimension(value, own_context)
    assert str(err.value) == prefix + '"i is higher than 3, could not convert into a dimension"'


def ids_as_lists(d):
    assert all(isinstance(v, np.ndarray) and v.dtype == np.uint64 and v.ndim == 1 for v in d.values())
    return {k: v.tolist() for k, v in d.items()}


@pytest.mark.parametrize("given, expected", [
    ({}, {}),
    ({"TRI3": [2, 0, 2]}, {"TRI3": [2, 0, 2]}),
    ({"QUAD4": [], "TRI3": [1]}, {"TRI3": [1], "QUAD4": []}),
    ({"HEX8": np.array([5, 1], np.uint64), "VERTEX": (3,)}, {"VERTEX": [3], "HEX8": [5, 1]}),
    ({"SEG2": np.array([7, 9, 8], np.uint64)[::-2]}, {"SEG2": [8, 7]}),
    ({"TRI3": np.array([0, 4], np.int64)}, {"TRI3": [0, 4]}),
    ({"TRI3": range(3)}, {"TRI3": [0, 1, 2]}),
    ({"TRI3": [True, np.uint64(2**64 - 1)]}, {"TRI3": [1, 2**64 - 1]}),
])
def test_ids_from_dict(probe, given, expected):
    out = probe.ids(given)
    assert list(out) == list(expected)
    assert ids_as_lists(out) == expected


def test_ids_from_a_dict_subclass_and_list_subclass(probe):
    class D(dict):
        pass

    class L(list):
        pass

    assert ids_as_lists(probe.ids(D(TET4=L([3, 1])))) == {"TET4": [3, 1]}


@pytest.mark.parametrize("given, text", [
    ({"SPLINE": [1]}, "Unsupported element type: SPLINE"),
    ({"BAD": "not ids"}, "Unsupported element type: BAD"),
    ({"TRI3": np.array([1, -1], np.int64)}, "Expected a numpy array, a list, or a sequence of integers"),
    ({"TRI3": np.array([1.0])}, "Expected a numpy array, a list, or a sequence of integers"),
    ({"TRI3": np.zeros((1, 2), np.uint64)}, "Expected a numpy array, a list, or a sequence of integers"),
    ({"TRI3": "012"}, "Expected a numpy array, a list, or a sequence of integers"),
    ({"TRI3": 3}, "Expected a numpy array, a list, or a sequence of integers"),
    ({"TRI3": (1, "a")}, "Expected a numpy array, a list, or a sequence of integers"),
])
def test_ids_from_dict_failures(probe, given, text):
    with pytest.raises(FatalCallError) as err:
        probe.ids(given)
    assert str(err.value) == text


@pytest.mark.parametrize("given, words", [
    ({1: [0]}, "TypeError"),
    ({"TRI3": [0, -1]}, "OverflowError"),
    ({"TRI3": [0, 1.5]}, "TypeError"),
])
def test_ids_list_items_and_keys_carry_their_conversion_error(probe, given, words):
    with pytest.raises(FatalCallError) as err:
        probe.ids(given)
    assert words in str(err.value)


def test_dict_changed_while_read_ends_the_call(probe):
    d = {}

    class Grow:
        def __index__(self):
            d["QUAD4"] = []
            return 0

    d["TRI3"] = [Grow()]
    with pytest.raises(FatalCallError, match="changed"):
        probe.ids(d)


def test_list_shrinking_while_read_is_safe(probe):
    values = []

    class Shrink:
        def __index__(self):
            values.clear()
            return 4

    values.extend([Shrink(), 1, 2])
    assert ids_as_lists(probe.ids({"TRI3": values})) == {"TRI3": [4]}


def test_returned_arrays_are_new_and_writeable(probe):
    source = np.array([1, 2], np.uint64)
    out = probe.ids({"TRI3": source})["TRI3"]
    assert out.flags.writeable and out.flags.owndata
    out[0] = 9
    assert source[0] == 1
