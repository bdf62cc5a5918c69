import importlib.machinery
import importlib.util

import pytest

import velkranpy


@pytest.fixture(scope="session")
def probe():
    """The test probe built into test builds of the extension (absent from release builds)."""
    name = "_velkranpy_probe"
    loader = importlib.machinery.ExtensionFileLoader(name, velkranpy.__file__)
    spec = importlib.util.spec_from_loader(name, loader)
    try:
        module = importlib.util.module_from_spec(spec)
        loader.exec_module(module)
    except ImportError:
        pytest.skip("velkranpy was built without the test probe")
    return module


def fatal_call_error():
    """The FatalCallError class, obtained the only way there is: from a failing call."""
    import numpy as np

    try:
        velkranpy.UMesh(np.zeros((1, 2))).add_regular_block("BAD", np.zeros((0, 2), np.uint64))
    except BaseException as err:  # noqa: BLE001
        return type(err)
    raise AssertionError("the call did not fail")
