import importlib
import sys

import numpy as np
import pytest

import velkranpy
from conftest import fatal_call_error

# The public names in the order the module adds them; the classes and functions that are not
# built yet are left out, so this is the order of those that exist.
EXPECTED_ORDER = [
    "sel", "transfer", "OverlayOperation", "UMesh", "Field", "FieldRef", "FieldsMapping",
    "GroupRef", "GroupsMapping", "Selection", "SelectionResult", "build_cmesh",
    "C", "X", "Y", "Z", "M", "Normal", "Nx", "Ny", "Nz",
]


def test_all_lists_the_public_names_in_order():
    names = velkranpy.__all__
    assert names == [n for n in EXPECTED_ORDER if n in names]
    assert names[:2] == ["sel", "transfer"]
    assert "UMesh" in names
    for name in names:
        assert hasattr(velkranpy, name)
    public = [n for n in vars(velkranpy) if not n.startswith("__")]
    assert public == names


def test_submodules_are_attributes_not_loaded_modules():
    assert velkranpy.sel.__name__ == "sel"
    assert velkranpy.transfer.__name__ == "transfer"
    assert "sel" not in sys.modules and "transfer" not in sys.modules
    assert "velkranpy.sel" not in sys.modules


def test_fatal_call_error_is_not_a_module_attribute():
    assert not hasattr(velkranpy, "FatalCallError")
    assert not hasattr(velkranpy.sel, "FatalCallError")
    assert not hasattr(velkranpy.transfer, "FatalCallError")


def test_fatal_call_error_is_not_an_exception():
    error = fatal_call_error()
    assert issubclass(error, BaseException)
    assert not issubclass(error, Exception)
    assert error.__name__ == "FatalCallError"
    assert fatal_call_error() is error  # created once


def test_fatal_call_error_writes_a_failure_report(capfd):
    fatal_call_error()
    assert "Unsupported element type: BAD" in capfd.readouterr().err


def test_classes_are_final_and_carry_bare_names():
    with pytest.raises(TypeError):
        type("Sub", (velkranpy.UMesh,), {})
    assert velkranpy.UMesh.__name__ == "UMesh"
    assert velkranpy.UMesh.__qualname__ == "UMesh"
    with pytest.raises(TypeError, match="'UMesh' object is not subscriptable"):
        velkranpy.UMesh(np.zeros((0, 3)))[0]


def test_reimport_reuses_submodules_and_classes():
    sel, transfer, umesh = velkranpy.sel, velkranpy.transfer, velkranpy.UMesh
    saved = sys.modules.pop("velkranpy")
    try:
        fresh = importlib.import_module("velkranpy")
        assert fresh is not saved
        assert fresh.sel is sel and fresh.transfer is transfer
        assert fresh.UMesh is umesh
        assert fresh.__all__ == saved.__all__ and fresh.__all__ is not saved.__all__
    finally:
        sys.modules["velkranpy"] = saved


@pytest.mark.parametrize("name", ["sel", "transfer"])
def test_submodules_load_as_modules_of_their_own(name):
    import importlib.machinery
    import importlib.util

    loader = importlib.machinery.ExtensionFileLoader(name, velkranpy.__file__)
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    assert module.__name__ == name
    assert module is not getattr(velkranpy, name)
    assert name not in sys.modules


def run_fresh(code):
    import subprocess

    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_numpy_is_loaded_by_the_first_call_that_needs_it():
    out = run_fresh(
        "import sys, velkranpy\n"
        "print('numpy' in sys.modules)\n"
        "velkranpy.UMesh.__str__\n"
        "print('numpy' in sys.modules)\n"
        "import numpy\n"
        "velkranpy.UMesh(numpy.zeros((1, 2)))\n"
        "print('ok')\n"
    )
    assert out.split() == ["False", "False", "ok"]


def test_a_missing_numpy_ends_the_call_that_needs_it():
    out = run_fresh(
        "import sys\n"
        "sys.modules['numpy'] = None\n"
        "import velkranpy\n"
        "try:\n"
        "    velkranpy.UMesh([[0.0]])\n"
        "except BaseException as err:\n"
        "    print(type(err).__name__, isinstance(err, Exception))\n"
    )
    assert out.split() == ["FatalCallError", "False"]


POOL_CHILD = """
import os, sys
os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import numpy as np
import velkranpy
axis = np.linspace(0.0, 1.0, 41)
m = velkranpy.build_cmesh(axis, axis, axis)
print(len(m.connected_components()))
"""


@pytest.mark.skipif(not hasattr(__import__("os"), "sched_setaffinity"), reason="needs CPU affinity")
@pytest.mark.parametrize("threads", [None, "1", "6"])
def test_the_pool_runs_quietly_on_a_process_bound_to_one_processor(threads):
    # The default pool follows the processors the process may use; a size asked for explicitly is
    # honoured. Neither writes warnings of the thread library.
    import os
    import subprocess
    env = {k: v for k, v in os.environ.items() if k != "VELKRAN_NUM_THREADS"}
    if threads:
        env["VELKRAN_NUM_THREADS"] = threads
    done = subprocess.run([sys.executable, "-c", POOL_CHILD], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "1\n"
    assert done.stderr == ""
