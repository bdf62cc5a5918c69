"""The selector conversion shared by every operation that acts on chosen elements."""
from collections import OrderedDict

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error
from velkranpy import sel

FatalCallError = fatal_call_error()
SELECTOR_ERROR = 'expected a Selection expression, a group name, or a dict of element ids {"ETYPE": [indices]}'
ALL = "ElementSelection(All)"


def nested(depth, leaf):
    for _ in range(depth):
        leaf = (leaf,)
    return leaf


WILDCARDS = [None, Ellipsis, slice(None), slice(None, None, 2), slice(None, None, -1), (slice(None), Ellipsis),
             ((None,), None), (slice(None), slice(None)), (Ellipsis, slice(None, None, 2)),
             ((slice(None), Ellipsis), None), nested(100_000, None)]
NOT_SELECTORS = [slice(0, None), slice(None, 3), (), (None, 1), (slice(None), 0), [None], b"g", 1, 1.5,
                 np.array([0, 1]), [0, 1], range(2), {1: 2}.keys(), nested(100_000, 1), ((),), object()]


@pytest.mark.parametrize("value", WILDCARDS, ids=range(len(WILDCARDS)))
def test_wildcards_select_all_elements(probe, value):
    assert probe.is_wildcard(value)
    assert probe.selector(value) == ("selection", ALL)


@pytest.mark.parametrize("value", NOT_SELECTORS, ids=range(len(NOT_SELECTORS)))
def test_anything_else_is_refused(probe, value):
    assert not probe.is_wildcard(value)
    with pytest.raises(TypeError) as info:
        probe.selector(value)
    assert str(info.value) == SELECTOR_ERROR and len(SELECTOR_ERROR) == 92


@pytest.mark.parametrize("name, literal", [
    ("", '""'), ("inlet", '"inlet"'), ('say "hi"', '"say \\"hi\\""'), (np.str_("np"), '"np"'),
])
def test_strings_name_a_group(probe, name, literal):
    assert probe.selector(name) == ("selection", f"GroupSelection(IncludeGroup({literal}))")


def test_a_string_that_cannot_be_utf8_is_refused(probe):
    with pytest.raises(TypeError, match="Selection expression"):
        probe.selector("\ud800")


def test_selections_convert_as_they_are(probe):
    s = sel.all().group("g")
    kind, text = probe.selector(s)
    assert kind == "selection" and text.startswith("BinarayExpr(BinarayExpr { operator: And")
    assert str(s).startswith("BinarayExpr(")  # still usable


@pytest.mark.parametrize("value, want", [
    ({}, {}),
    (OrderedDict([("QUAD4", []), ("TRI3", [2, 0, 2])]), {"TRI3": [2, 0, 2], "QUAD4": []}),
    ({"TRI3": np.array([5, 99], np.uint64)}, {"TRI3": [5, 99]}),
])
def test_dictionaries_give_element_ids_unevaluated(probe, value, want):
    kind, ids = probe.selector(value)
    assert kind == "ids"
    assert list(ids) == list(want) and {k: v.tolist() for k, v in ids.items()} == want


@pytest.mark.parametrize("value", [{"tri3": [0]}, {"TRI3": ["a"]}, {3: [0]}])
def test_dictionary_failures_end_the_call(probe, value):
    with pytest.raises(FatalCallError):
        probe.selector(value)


def test_a_mapping_that_is_not_a_dict_is_refused(probe):
    class Mapping:
        def keys(self):
            return ["TRI3"]

        def __getitem__(self, key):
            return [0]

    with pytest.raises(TypeError, match="Selection expression"):
        probe.selector(Mapping())
