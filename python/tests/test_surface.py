"""The public surface of velkranpy, sel and transfer: names and their order, the members of every
class, text signatures, docstrings and what introspection (inspect, help) makes of them. One table
per concern; behaviour lives in the other test modules."""
import inspect
import pydoc

import numpy as np
import pytest

import velkranpy

def resolve(path):
    """The object at a dotted path below velkranpy."""
    obj = velkranpy
    for part in path.split("."):
        obj = getattr(obj, part)
    return obj


# --- module contents ---------------------------------------------------------------------------------

GEOMETRIC_CONSTANTS = ["C", "X", "Y", "Z", "M", "Normal", "Nx", "Ny", "Nz"]
TOP_ALL = ["sel", "transfer", "OverlayOperation", "UMesh", "Field", "FieldRef", "FieldsMapping", "GroupRef",
           "GroupsMapping", "Selection", "SelectionResult", "build_cmesh"] + GEOMETRIC_CONSTANTS
SEL_ALL = ["all", "bbox", "circle", "exclude_group", "group", "ids", "nbbox", "ncircle", "nids", "nrect", "nsphere",
           "rect", "sphere", "types"]
TRANSFER_ALL = ["ConservativeP0", "ConstantPiecewise", "DistanceWeighting", "InverseDistance", "MovingLeastSquares"]


@pytest.mark.parametrize("path, names", [
    ("", TOP_ALL),
    ("sel", SEL_ALL),
    ("transfer", TRANSFER_ALL),
])
def test_all_lists_every_public_name_in_the_order_added(path, names):
    module = resolve(path) if path else velkranpy
    assert module.__all__ == names
    assert [n for n in vars(module) if not n.startswith("__")] == names


def test_the_top_module_holds_submodules_classes_a_function_and_field_constants():
    kinds = {name: type(getattr(velkranpy, name)) for name in TOP_ALL}
    assert kinds["sel"] is kinds["transfer"] is type(velkranpy)
    assert all(isinstance(getattr(velkranpy, n), type) for n in TOP_ALL[2:11])
    assert callable(velkranpy.build_cmesh) and not isinstance(velkranpy.build_cmesh, type)
    assert all(kinds[n] is velkranpy.Field for n in GEOMETRIC_CONSTANTS)


def test_module_docstrings():
    assert len(velkranpy.__doc__.splitlines()) == 3
    assert velkranpy.sel.__doc__ == ""
    assert velkranpy.transfer.__doc__ == ""


# --- classes -------------------------------------------------------------------------------------------

UMESH_METHODS = {
    "coords", "num_elements", "block_types", "blocks", "add_regular_block", "add_poly_block", "set_field", "fields",
    "groups", "read", "write", "to_json", "to_json_pretty", "eval", "eval_update", "measure", "measure_update",
    "select", "descend", "descend_update", "boundaries", "boundaries_update", "crack", "split", "merge_nodes",
    "overlay", "snap", "extrude", "extrude_curv", "extrude_parallel", "polyze", "unpolyze", "reorient",
    "connected_components",
}
STATISTICS = {"min", "max", "sum", "mean", "var", "std", "integral"}
MAPPING_PROTOCOL = {"__len__", "__iter__", "__contains__", "__getitem__", "__setitem__", "__delitem__", "__repr__"}
OPERATOR_MEMBERS = ({"eval", "apply_update"}, {"__call__", "__str__"}, {"__repr__"})

# path: (public members, own special members, special members it must not define itself)
CLASSES = {
    "OverlayOperation": ({"IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE", "SYMMETRIC_DIFFERENCE"},
                         {"__int__", "__repr__", "__eq__", "__ne__"}, {"__str__"}),
    "UMesh": (UMESH_METHODS, {"__str__"}, {"__repr__"}),
    "Field": ({"abs", "cos", "dot", "exp", "ln", "log10", "sin", "sqrt", "square", "tan"},
              {"__getitem__", "__str__", "__lt__", "__le__", "__gt__", "__ge__", "__add__", "__radd__", "__sub__",
               "__rsub__", "__mul__", "__rmul__", "__truediv__", "__rtruediv__", "__pow__", "__matmul__"},
              {"__repr__", "__eq__", "__ne__", "__rpow__", "__rmatmul__", "__neg__", "__pos__", "__abs__", "__len__",
               "__bool__", "__iadd__", "__imul__"}),
    "FieldRef": ({"values", "numpy", "len", "dimension", "shape"} | STATISTICS,
                 {"__len__", "__getitem__", "__setitem__", "__delitem__", "__repr__"}, {"__str__", "__iter__"}),
    "FieldsMapping": ({"keys", "values", "items", "to_dict", "rename"}, MAPPING_PROTOCOL, {"__str__"}),
    "GroupRef": ({"add", "remove", "ids", "to_mesh"}, {"__len__", "__repr__"}, {"__str__", "__getitem__"}),
    "GroupsMapping": ({"keys", "values", "items", "rename"}, MAPPING_PROTOCOL, {"__str__"}),
    "Selection": ({"bbox", "circle", "exclude_group", "group", "nbbox", "ncircle", "nids", "nrect", "nsphere", "rect",
                   "sphere"}, {"__str__", "__and__", "__or__", "__xor__", "__sub__", "__invert__"},
                  {"__repr__", "__eq__", "__hash__", "__bool__", "__rand__", "__ror__", "__iand__", "__ior__"}),
    "SelectionResult": ({"ids", "to_mesh"} | STATISTICS, {"__len__", "__repr__"}, {"__str__"}),
    "transfer.DistanceWeighting": ({"Constant", "InverseDistance", "Gaussian"}, set(), {"__repr__", "__eq__"}),
    "transfer.DistanceWeighting.Constant": (set(), {"__len__", "__getitem__"}, {"__repr__", "__eq__"}),
    "transfer.DistanceWeighting.InverseDistance": ({"exponent"}, set(), {"__len__", "__getitem__", "__repr__"}),
    "transfer.DistanceWeighting.Gaussian": (set(), {"__len__", "__getitem__"}, {"__repr__", "__eq__"}),
    "transfer.ConservativeP0": OPERATOR_MEMBERS,
    "transfer.ConstantPiecewise": OPERATOR_MEMBERS,
    "transfer.InverseDistance": OPERATOR_MEMBERS,
    "transfer.MovingLeastSquares": OPERATOR_MEMBERS,
}


@pytest.mark.parametrize("path", list(CLASSES))
def test_class_members(path):
    cls = resolve(path)
    public, special, absent = CLASSES[path]
    own = set(vars(cls))
    assert {name for name in own if not name.startswith("_")} == public
    assert special <= own
    assert not absent & own


def test_classes_without_hash():
    # They compare (or index) but define no hash: their instances are unhashable.
    for cls in (velkranpy.Field, velkranpy.OverlayOperation):
        assert cls.__hash__ is None


@pytest.mark.parametrize("path", list(CLASSES))
def test_classes_are_final_and_carry_bare_names(path):
    cls = resolve(path)
    name = path.rsplit(".", 1)[-1]
    assert cls.__name__ == name
    assert cls.__qualname__ == ("DistanceWeighting." + name if ".DistanceWeighting." in path else name)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    # The interpreter's own messages name the type by its type name.
    with pytest.raises(TypeError, match=f"^cannot set 'x' attribute of immutable type '{name}'$"):
        cls.x = 1


# --- text signatures and docstrings ----------------------------------------------------------------------

OVERLAY_DOC = ("Computes the boolean overlay of this mesh (as mesh1) with `mesh2`.\n\n"
               "The operation defaults to `OverlayOperation.IMPRINT` which refines the domain of\n"
               "`self` with the edges of `mesh2`.")
NSPHERE_DOC = "This method filters upon nodes position."
APPLY_UPDATE = "($self, src_mesh, field_name, tgt_mesh, tgt_field_name=None, def_val=0.0, extensive=False)"
CONSERVATIVE_APPLY_UPDATE_DOC = (
    "Transfers a field defined on 2D source cells to the 2D target cells, weighted by the cell\n"
    "intersection measures. By default the transferred values are intensive (integral over the\n"
    "target cell divided by its measure); set `extensive=True` to keep the raw summed values.")
DIMS = "($self, src_dim=None, target_dim=None)"

# path, text signature (None: none given), docstring (None: none)
SIGNATURES = [
    ("UMesh", "(coords)", None),
    ("UMesh.coords", "($self)", "Returns a copy owned by python of the array coordinates"),
    ("UMesh.num_elements", "($self)", None),
    ("UMesh.block_types", "($self)", None),
    ("UMesh.blocks", "($self)", None),
    ("UMesh.add_regular_block", "($self, et, block, fields=None)", "Add a regular block of elements to the mesh."),
    ("UMesh.add_poly_block", "($self, et, conn, offsets, fields=None)",
     "Add a poly (variable-size) element block to the mesh."),
    ("UMesh.set_field", "($self, name, field)", "Add a field to the mesh."),
    ("UMesh.fields", None, None),
    ("UMesh.groups", None, None),
    ("UMesh.read", "(path)", None),
    ("UMesh.write", "($self, path)", None),
    ("UMesh.to_json", "($self)", None),
    ("UMesh.to_json_pretty", "($self)", None),
    ("UMesh.eval", "($self, expr, dim=None)", None),
    ("UMesh.eval_update", "($self, name, expr, dim=None)", None),
    ("UMesh.measure", "($self)", None),
    ("UMesh.measure_update", "($self)", None),
    ("UMesh.select", "($self, expr, dim=None)", None),
    ("UMesh.descend", DIMS, None),
    ("UMesh.descend_update", DIMS, None),
    ("UMesh.boundaries", DIMS, None),
    ("UMesh.boundaries_update", DIMS, None),
    ("UMesh.crack", "($self, cut_mesh)", None),
    ("UMesh.split", "($self)", None),
    ("UMesh.merge_nodes", "($self, eps=1e-12)", None),
    ("UMesh.overlay", "($self, mesh2, operation=None)", OVERLAY_DOC),
    ("UMesh.snap", "($self, reference, eps=1e-12)", None),
    ("UMesh.extrude", "($self, along)", None),
    ("UMesh.extrude_curv", "($self, along)", None),
    ("UMesh.extrude_parallel", "($self, along)", None),
    ("UMesh.polyze", "($self)", None),
    ("UMesh.unpolyze", "($self)", None),
    ("UMesh.reorient", "($self)", None),
    ("UMesh.connected_components", "($self, src_dim=None, link_dim=None, with_fields=True)", None),
    ("Field", "(any)", None),
    *[(f"Field.{name}", "($self)", None)
      for name in ("abs", "cos", "exp", "ln", "log10", "sin", "sqrt", "square", "tan")],
    ("Field.dot", "($self, other)", None),
    *[(f"FieldRef.{name}", "($self)", None)
      for name in ("values", "numpy", "len", "dimension", "min", "max", "sum", "mean", "integral")],
    ("FieldRef.var", "($self, ddof=0)", None),
    ("FieldRef.std", "($self, ddof=0)", None),
    ("FieldRef.shape", None, None),
    *[(f"FieldsMapping.{name}", "($self)", None) for name in ("keys", "values", "items", "to_dict")],
    ("FieldsMapping.rename", "($self, old_name, new_name)", None),
    *[(f"GroupsMapping.{name}", "($self)", None) for name in ("keys", "values", "items")],
    ("GroupsMapping.rename", "($self, old_name, new_name)", None),
    ("GroupRef.add", "($self, source)", None),
    ("GroupRef.remove", "($self, source)", None),
    ("GroupRef.ids", "($self)", None),
    ("GroupRef.to_mesh", "($self, with_fields=True)", None),
    ("SelectionResult.ids", "($self)", None),
    ("SelectionResult.to_mesh", "($self, with_fields=True)", None),
    *[(f"SelectionResult.{name}", "($self, expr)", None) for name in ("min", "max", "sum", "mean", "integral")],
    ("SelectionResult.var", "($self, expr, ddof=0)", None),
    ("SelectionResult.std", "($self, expr, ddof=0)", None),
    ("OverlayOperation", None, "Boolean-like operation to perform on two 2D meshes."),
    *[(name, None, None) for name in ("FieldRef", "FieldsMapping", "GroupRef", "GroupsMapping", "Selection",
                                      "SelectionResult", "transfer.DistanceWeighting")],
    ("build_cmesh", "(*args)", None),
    ("sel.all", "()", None),
    ("sel.ids", "(eids)", None),
    ("sel.types", "(types_str)", None),
    *[(f"{owner}{name}", f"({this}name)", None)
      for owner, this in (("sel.", ""), ("Selection.", "$self, ")) for name in ("group", "exclude_group")],
    *[(f"{owner}{name}", f"({this}{args})", NSPHERE_DOC if name == "nsphere" else None)
      for owner, this in (("sel.", ""), ("Selection.", "$self, "))
      for name, args in (("bbox", "min, max"), ("rect", "min, max"), ("sphere", "center, r"),
                         ("circle", "center, r"), ("nbbox", "min, max, all"), ("nrect", "min, max, all"),
                         ("nsphere", "center, r, all"), ("ncircle", "center, r, all"), ("nids", "ids, all"))],
    ("transfer.DistanceWeighting.Constant", "()", None),
    ("transfer.DistanceWeighting.InverseDistance", "(exponent)", None),
    ("transfer.DistanceWeighting.InverseDistance.exponent", None, None),
    ("transfer.DistanceWeighting.Gaussian", "()", None),
    ("transfer.ConservativeP0", "(src_mesh, tgt_mesh, def_val=0.0)", None),
    ("transfer.ConstantPiecewise", "(src_mesh, tgt_mesh, def_val=0.0)", None),
    ("transfer.InverseDistance", "(src_mesh, tgt_mesh, k=4, exponent=2.0, def_val=0.0)", None),
    ("transfer.MovingLeastSquares", "(src_mesh, tgt_mesh, k=10, weighting=..., def_val=0.0)", None),
    *[(f"transfer.{cls}.eval", "($self, expr, extensive=False)", None)
      for cls in ("ConservativeP0", "ConstantPiecewise", "InverseDistance", "MovingLeastSquares")],
    ("transfer.ConservativeP0.apply_update", APPLY_UPDATE, CONSERVATIVE_APPLY_UPDATE_DOC),
    *[(f"transfer.{cls}.apply_update", APPLY_UPDATE, None)
      for cls in ("ConstantPiecewise", "InverseDistance", "MovingLeastSquares")],
]


def public_surface():
    """The dotted path of every public function, class, method, static method and property of the three
    modules, found by walking them."""
    paths = []

    def walk_class(path, cls):
        paths.append(path)
        for name, value in vars(cls).items():
            if name.startswith("_"):
                continue
            if isinstance(value, type):
                walk_class(f"{path}.{name}", value)
            elif isinstance(value, (property, staticmethod)) or inspect.isroutine(value):
                paths.append(f"{path}.{name}")

    for prefix, module in (("", velkranpy), ("sel.", velkranpy.sel), ("transfer.", velkranpy.transfer)):
        for name in module.__all__:
            value = getattr(module, name)
            if isinstance(value, type):
                walk_class(prefix + name, value)
            elif inspect.isroutine(value):
                paths.append(prefix + name)
    return paths


def test_the_signature_table_covers_the_whole_public_surface():
    assert sorted(public_surface()) == sorted(row[0] for row in SIGNATURES)


@pytest.fixture(scope="module")
def instances():
    """One object of every class with methods, to take bound methods from."""
    mesh = velkranpy.build_cmesh(np.arange(5.0), np.arange(4.0))
    mesh.set_field("T", {"QUAD4": np.arange(12.0)})
    mesh.groups["g"] = None
    weighting = velkranpy.transfer.DistanceWeighting
    objects = {
        "UMesh": mesh, "Field": velkranpy.Field("T"), "FieldRef": mesh.fields["T"], "FieldsMapping": mesh.fields,
        "GroupRef": mesh.groups["g"], "GroupsMapping": mesh.groups, "Selection": velkranpy.sel.all(),
        "SelectionResult": mesh.select(None), "OverlayOperation": velkranpy.OverlayOperation.UNION,
        "transfer.DistanceWeighting.Constant": weighting.Constant(),
        "transfer.DistanceWeighting.InverseDistance": weighting.InverseDistance(2.0),
        "transfer.DistanceWeighting.Gaussian": weighting.Gaussian(),
    }
    for name in ("ConservativeP0", "ConstantPiecewise", "InverseDistance", "MovingLeastSquares"):
        objects[f"transfer.{name}"] = getattr(velkranpy.transfer, name)(mesh, mesh)
    return objects


def parameter_names(text_signature):
    """The parameter names of a text signature without $self."""
    inner = text_signature[1:-1]
    names = [p.split("=")[0].lstrip("*") for p in inner.split(", ") if p]
    return [n for n in names if n != "$self"]


@pytest.mark.parametrize("path, text_signature, doc", SIGNATURES, ids=[row[0] for row in SIGNATURES])
def test_text_signatures_docstrings_and_introspected_signatures(path, text_signature, doc, instances):
    obj = resolve(path)
    assert (obj.__doc__ or None) == doc
    if isinstance(obj, property):
        return
    assert obj.__text_signature__ == text_signature
    if text_signature is None:
        return
    if isinstance(obj, type):
        assert list(inspect.signature(obj).parameters) == parameter_names(text_signature)
    elif text_signature.startswith("($self"):
        # A method read from its class takes self first; bound to an object, it takes the rest.
        rest = text_signature.removeprefix("($self")
        owner, name = path.rsplit(".", 1)
        assert str(inspect.signature(obj)) == "(self, /" + rest
        assert str(inspect.signature(getattr(instances[owner], name))) == "(" + rest.removeprefix(", ")
    else:
        assert str(inspect.signature(obj)) == text_signature


@pytest.mark.parametrize("path", [path for path, (_, special, _) in CLASSES.items() if special])
def test_special_methods_take_self_first_and_bind_it(path, instances):
    cls = resolve(path)
    signed = [name for name in CLASSES[path][1] if getattr(cls, name).__text_signature__]
    assert signed
    for name in signed:
        whole = list(inspect.signature(getattr(cls, name)).parameters)
        assert whole[0] == "self"
        assert list(inspect.signature(getattr(instances[path], name)).parameters) == whole[1:]


@pytest.mark.parametrize("path", ["", "sel", "transfer", *CLASSES])
def test_help_shows_plain_functions_and_methods(path):
    text = pydoc.render_doc(resolve(path) if path else velkranpy, renderer=pydoc.plaintext)
    assert "function_record" not in text and " method of " not in text
    # The binding layer's one base of every class is the only name of its own left in the text.
    base = velkranpy.UMesh.__mro__[-2]
    assert "pybind11" not in text.replace(f"{base.__module__}.{base.__qualname__}", "")
