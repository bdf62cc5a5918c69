import importlib
import sys

import pytest

import velkranpy


def test_submodules_are_attributes_not_loaded_modules():
    assert velkranpy.sel.__name__ == "sel"
    assert velkranpy.transfer.__name__ == "transfer"
    assert "sel" not in sys.modules and "transfer" not in sys.modules
    assert "velkranpy.sel" not in sys.modules


def test_all_lists_names_in_the_order_they_were_added():
    names = velkranpy.__all__
    assert names[:2] == ["sel", "transfer"]
    for name in names:
        assert hasattr(velkranpy, name)


def test_fatal_call_error_is_not_a_module_attribute():
    assert not hasattr(velkranpy, "FatalCallError")
    assert not hasattr(velkranpy.sel, "FatalCallError")


def test_reimport_reuses_the_submodules():
    sel, transfer = velkranpy.sel, velkranpy.transfer
    saved = sys.modules.pop("velkranpy")
    try:
        fresh = importlib.import_module("velkranpy")
        assert fresh is not saved
        assert fresh.sel is sel and fresh.transfer is transfer
    finally:
        sys.modules["velkranpy"] = saved
