"""No object of the package exists without its C++ value.

The binding layer allocates an object (__new__) before it constructs its value (__init__); a
method reached in between would read memory never written. Every route to a new object is tried
here on every class of velkranpy, velkranpy.sel and velkranpy.transfer: it must raise TypeError or
give a whole object. Each class runs in a child interpreter, so a crash fails its test instead of
ending the test session.
"""
import subprocess
import sys
import textwrap

import pytest

import velkranpy

PACKAGE_MODULES = {"velkranpy", "sel", "transfer"}


def package_classes():
    """Dotted paths (below velkranpy) of every class the package offers, nested classes included."""
    found = {}

    def visit(prefix, owner):
        for name, value in vars(owner).items():
            if isinstance(value, type) and value.__module__ in PACKAGE_MODULES and value not in found.values():
                found[prefix + name] = value
                visit(prefix + name + ".", value)

    for module, prefix in ((velkranpy, ""), (velkranpy.sel, "sel."), (velkranpy.transfer, "transfer.")):
        visit(prefix, module)
    return sorted(found)


# A whole object of each class, made the way users get one (`m` is a small mesh with a field and
# a group). A class added to the package needs its line here.
INSTANCES = {
    "OverlayOperation": "velkranpy.OverlayOperation.UNION",
    "UMesh": "m",
    "Field": "velkranpy.Field('T') * 2.0",
    "FieldRef": "m.fields['T']",
    "FieldsMapping": "m.fields",
    "GroupRef": "m.groups['g']",
    "GroupsMapping": "m.groups",
    "Selection": "velkranpy.sel.all()",
    "SelectionResult": "m.select(None)",
    "transfer.DistanceWeighting": "velkranpy.transfer.DistanceWeighting.Constant()",
    "transfer.DistanceWeighting.Constant": "velkranpy.transfer.DistanceWeighting.Constant()",
    "transfer.DistanceWeighting.InverseDistance": "velkranpy.transfer.DistanceWeighting.InverseDistance(2.0)",
    "transfer.DistanceWeighting.Gaussian": "velkranpy.transfer.DistanceWeighting.Gaussian()",
    "transfer.ConservativeP0": "velkranpy.transfer.ConservativeP0(m, m)",
    "transfer.ConstantPiecewise": "velkranpy.transfer.ConstantPiecewise(m, m)",
    "transfer.InverseDistance": "velkranpy.transfer.InverseDistance(m, m, k=1)",
    "transfer.MovingLeastSquares": "velkranpy.transfer.MovingLeastSquares(m, m, k=1)",
}

PRELUDE = """
import copy, pickle, sys
import numpy as np
import velkranpy

m = velkranpy.UMesh(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]))
m.add_regular_block("TRI3", np.array([[0, 1, 2], [1, 3, 2]], dtype=np.uint64))
m.set_field("T", {"TRI3": np.array([1.0, 2.0])})
m.groups["g"] = None

def refused(make):
    try:
        made = make()
    except TypeError:
        return None
    return made
"""

# Tries every route to a new object of the class named by argv[1], then uses what it got: every
# callable member with no argument (most refuse, and must refuse cleanly), str and repr. The
# same for copies and pickles of a whole object, where the class lets them be made.
SWEEP = PRELUDE + """
cls = velkranpy
for part in sys.argv[1].split("."):
    cls = getattr(cls, part)
whole = eval(sys.argv[2])
allocator = cls.__mro__[-2]  # the binding layer's base of every class

routes = {
    "cls.__new__(cls)": lambda: cls.__new__(cls),
    "object.__new__(cls)": lambda: object.__new__(cls),
    "allocator.__new__(cls)": lambda: allocator.__new__(cls),
    "cls()": lambda: cls(),
    "type.__call__(cls)": lambda: type.__call__(cls),
    "copy.copy": lambda: copy.copy(whole),
    "copy.deepcopy": lambda: copy.deepcopy(whole),
}
for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
    routes[f"pickle protocol {protocol}"] = lambda p=protocol: pickle.loads(pickle.dumps(whole, p))

def use(obj):
    str(obj), repr(obj)
    for name in dir(obj):
        if name == "__class__":
            continue
        try:
            member = getattr(obj, name)
            if callable(member):
                member()
        except BaseException:  # refusals of every kind are fine; only a crash is not
            pass

# Changes that would re-open bare allocation, or move an object to a class whose methods expect
# another value, must be refused as well.
others = [c for c in (velkranpy.UMesh, velkranpy.Field, velkranpy.Selection, velkranpy.GroupRef,
                      velkranpy.transfer.DistanceWeighting.InverseDistance) if c is not cls]
changes = {
    "del cls.__new__": lambda: delattr(cls, "__new__"),
    "cls.__new__ = allocator.__new__": lambda: setattr(cls, "__new__", allocator.__new__),
    "type.__setattr__(cls, '__init__', ...)": lambda: type.__setattr__(cls, "__init__", lambda self: None),
}
for other in others:
    changes[f"whole.__class__ = {other.__name__}"] = lambda o=other: setattr(whole, "__class__", o)
    changes[f"object.__setattr__ to {other.__name__}"] = lambda o=other: object.__setattr__(whole, "__class__", o)

use(whole)
for label, change in changes.items():
    try:
        change()
    except TypeError:
        continue
    print("allowed:", label)
for label, make in routes.items():
    made = refused(make)
    if made is not None:
        print("made by", label, flush=True)
        use(made)
assert type(whole) is cls or cls is velkranpy.transfer.DistanceWeighting
print("survived")
"""


def run_child(script, *args):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *args], capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("path", package_classes())
def test_no_route_makes_an_object_without_its_value(path):
    assert path in INSTANCES, f"{path} needs a whole instance in INSTANCES"
    done = run_child(SWEEP, path, INSTANCES[path])
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}\n{done.stderr}"
    assert done.stdout.endswith("survived\n")
    assert "allowed:" not in done.stdout


def test_the_sweep_reaches_every_class_of_the_package():
    paths = package_classes()
    for expected in ("OverlayOperation", "UMesh", "Field", "FieldRef", "FieldsMapping", "GroupRef",
                     "GroupsMapping", "Selection", "SelectionResult", "transfer.DistanceWeighting",
                     "transfer.DistanceWeighting.Constant", "transfer.DistanceWeighting.InverseDistance",
                     "transfer.DistanceWeighting.Gaussian"):
        assert expected in paths


# Classes made only by the module: no route from Python gives one.
NO_CONSTRUCTOR = PRELUDE + """
cls = velkranpy
for part in sys.argv[1].split("."):
    cls = getattr(cls, part)
allocator = cls.__mro__[-2]
for make in (cls, lambda: cls.__new__(cls), lambda: object.__new__(cls), lambda: allocator.__new__(cls)):
    assert refused(make) is None, make
print("refused")
"""


@pytest.mark.parametrize("path", ["OverlayOperation", "FieldRef", "FieldsMapping", "GroupRef", "GroupsMapping",
                                  "Selection", "SelectionResult", "transfer.DistanceWeighting"])
def test_classes_without_a_constructor_cannot_be_made(path):
    done = run_child(NO_CONSTRUCTOR, path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "refused\n"


# UMesh has a constructor: its __new__ builds the mesh from the same arguments, or refuses.
UMESH_NEW = PRELUDE + """
UMesh = velkranpy.UMesh
allocator = UMesh.__mro__[-2]
coords = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])

for make in (lambda: UMesh.__new__(UMesh), lambda: object.__new__(UMesh), lambda: allocator.__new__(UMesh),
             lambda: UMesh.__new__(velkranpy.Field, coords), lambda: UMesh.__new__(),
             lambda: UMesh.__new__(UMesh, coords, coords)):
    assert refused(make) is None

new = UMesh.__new__(UMesh, coords=coords)
assert type(new) is UMesh
# Reading, writing, views, evaluation, topology and modification all work on it.
assert new.coords().tolist() == coords.tolist() and new.num_elements() == 0 and new.blocks() == {}
assert "UMeshBase" in str(new) and '"coords"' in new.to_json()
new.add_regular_block("TRI3", np.array([[0, 1, 2]], dtype=np.uint64))
new.set_field("T", {"TRI3": np.array([4.0])})
new.measure_update()
new.eval_update("U", velkranpy.Field("T") * 2.0)
assert new.block_types() == ["TRI3"] and new.measure()["TRI3"].tolist() == [0.5]
assert new.fields.keys() == ["Measure", "T", "U"] and new.fields["U"].values()["TRI3"].tolist() == [8.0]
new.groups["all"] = None
assert len(new.select("all")) == 1 and len(new.groups["all"]) == 1
assert new.descend().block_types() == ["SEG2"] and new.merge_nodes().num_elements() == 1

# A second __init__ changes nothing, on a mesh made either way.
new.__init__(np.zeros((5, 3)))
m.__init__(np.zeros((5, 3)))
assert new.coords().shape == (3, 2) and m.coords().shape == (4, 2)

for make in [lambda: copy.copy(m), lambda: copy.deepcopy(m)] + [
        lambda p=p: pickle.dumps(m, p) for p in range(pickle.HIGHEST_PROTOCOL + 1)]:
    assert refused(make) is None
print("whole")
"""


def test_umesh_new_builds_a_whole_mesh_or_refuses():
    done = run_child(UMESH_NEW)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "whole\n"


# The other classes with a constructor: __new__ with the constructor's arguments makes what the
# call makes; only the class itself can be made by it.
SAME_AS_CALL = PRELUDE + """
cls = velkranpy
for part in sys.argv[1].split("."):
    cls = getattr(cls, part)
args = eval(sys.argv[2])
describe = lambda w: str(w) if cls is velkranpy.Field else (type(w), getattr(w, "exponent", None))
assert describe(cls.__new__(cls, *args)) == describe(cls(*args))
assert refused(lambda: cls.__new__(velkranpy.UMesh, *args)) is None
assert refused(lambda: cls.__mro__[-2].__new__(cls)) is None
print("same")
"""


@pytest.mark.parametrize("path, args", [
    ("Field", "(2.0,)"),
    ("transfer.DistanceWeighting.Constant", "()"),
    ("transfer.DistanceWeighting.InverseDistance", "(2.5,)"),
    ("transfer.DistanceWeighting.Gaussian", "()"),
])
def test_new_of_the_other_constructed_classes_makes_what_a_call_makes(path, args):
    done = run_child(SAME_AS_CALL, path, args)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "same\n"
