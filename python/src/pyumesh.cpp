// UMesh: construction, queries, blocks and fields, file input and output and JSON text.
#include "pyumesh.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "element.h"
#include "io/mesh_io.h"
#include "mesh/mesh_check.h"
#include "mesh/stop.h"
#include "pyfields.h"
#include "pygroups.h"
#include "select.h"
#include "selection_result.h"
#include "support/args.h"
#include "support/class_object.h"
#include "support/fatal_error.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

using mesh::ArrayF64;
using mesh::ArrayU64;
using mesh::ElementBlockBase;
using mesh::FieldMap;
using mesh::UMeshBase;

namespace {

// Fields reads run the full check_mesh and Topology reads only check_mesh_topology; the first
// problem found goes to mesh::stop, which ends the call, so a caller that gets past this line has
// a mesh whose arrays hold together for what it reads.
void check_outside_data(const UMeshBase& m, Reads reads) {
  auto problem = reads == Reads::Fields ? mesh::check_mesh(m) : mesh::check_mesh_topology(m);
  if (problem) mesh::stop(std::move(*problem));
}

}  // namespace

// Runs the check, then returns the same mesh the guard already borrows: the reference stays valid
// only while this Read lives.
const UMeshBase& PyUMesh::Read::checked(Reads reads) const {
  check_outside_data(mesh_, reads);
  return mesh_;
}

// Same check as Read::checked, returning the mutable mesh under the exclusive borrow that this
// Write holds.
UMeshBase& PyUMesh::Write::checked(Reads reads) const {
  check_outside_data(mesh_, reads);
  return mesh_;
}

namespace {

// A dict from str to float64 NumPy arrays of any number of axes, as (name, array) pairs in the
// dict's order; anything else raises TypeError naming `param`.
std::vector<std::pair<std::string, py::array>> named_arrays_arg(py::handle obj, const char* param) {
  // PyDict_Check also accepts dict subclasses; a list of pairs or any other mapping is refused
  // here before any value is looked at.
  if (!PyDict_Check(obj.ptr())) argument_error(param, "expected a dict of str to float64 numpy arrays, got " + type_name(obj));
  std::vector<std::pair<std::string, py::array>> out;
  // The pairs keep the dict's iteration order, and since dict keys are unique no name appears
  // twice in the result.
  for (auto [key, value] : py::reinterpret_borrow<py::dict>(obj)) {
    if (!PyUnicode_Check(key.ptr())) argument_error(param, "expected str keys, got " + type_name(key));
    auto name = str_arg(key, param);
    // std::nullopt leaves the number of axes open, so a 1-D array and a 2-D array of components
    // are both accepted; only the float64 element type is required.
    auto a = as_array_of<double>(value, std::nullopt);
    if (!a) argument_error(param, "the value of '" + name + "' is not a float64 numpy array but " + type_name(value));
    out.emplace_back(std::move(name), std::move(*a));
  }
  return out;
}

// The `fields` argument of the block methods: None for no fields.
std::optional<std::vector<std::pair<std::string, py::array>>> fields_arg(py::handle obj) {
  // None and an empty dict differ: None gives no field map at all, while {} goes through
  // named_arrays_arg and gives an empty one.
  if (obj.is_none()) return std::nullopt;
  return named_arrays_arg(obj, "fields");
}

// New copies of the arrays, ordered by name.
std::optional<FieldMap> copy_fields(const std::optional<std::vector<std::pair<std::string, py::array>>>& fields) {
  if (!fields) return std::nullopt;
  FieldMap out;
  // Names come from one dict and so are distinct, which means insert_or_assign never replaces an
  // entry here.
  for (const auto& [name, a] : *fields) out.insert_or_assign(name, copy_from_numpy<double>(a));
  return out;
}

// Inserts `block` unless the mesh has a block of that type already: the first block stays.
void insert_block(UMeshBase& m, mesh::ElementType t, ElementBlockBase block) {
  // try_emplace leaves an existing block in place and drops the new one without raising, so adding
  // a second block of a type returns normally with the mesh unchanged.
  m.element_blocks.try_emplace(t, std::move(block));
}

// UMesh(coords): the whole object, made in __new__ (the class is sealed to it).
py::object umesh_new(py::handle /*cls*/, py::handle coords) {
  // The coordinates must have two axes; the mesh gets its own copy, so later changes to the NumPy
  // array do not reach it.
  const auto a = array_arg<double>(coords, "coords", 2);
  return PyUMesh::into_pyobject(UMeshBase(copy_from_numpy<double>(a)));
}

std::string umesh_str(PyUMesh& self) {
  auto r = self.read();
  return mesh::debug_string(r.mesh(), true);
}

py::array umesh_coords(PyUMesh& self) {
  auto r = self.read();
  // The docstring promises a copy owned by Python, so writing into the returned array does not
  // change the mesh.
  return to_numpy(r.mesh().coords.get());
}

std::uint64_t umesh_num_elements(PyUMesh& self) {
  auto r = self.read();
  // Sums the lengths of all blocks; a mesh without blocks gives 0.
  std::uint64_t n = 0;
  for (const auto& [t, b] : r.mesh().element_blocks) n += b.len();
  return n;
}

py::list umesh_block_types(PyUMesh& self) {
  auto r = self.read();
  py::list out;
  // Names come out in the order of the block map, which is keyed by element type; blocks() instead
  // orders its keys by name.
  for (const auto& [t, b] : r.mesh().element_blocks) out.append(etype_to_str(t));
  return out;
}

py::dict umesh_blocks(PyUMesh& self) {
  auto r = self.read();
  // Collecting into a std::map keyed by name makes the dict's keys come out in name order,
  // whatever the order of the blocks.
  std::map<std::string, py::object> by_name;
  for (const auto& [t, b] : r.mesh().element_blocks) {
    py::object value;
    // A regular block is returned as one 2-D connectivity array, a poly block as the tuple (data,
    // offsets).
    if (b.connectivity.is_regular()) {
      value = to_numpy(b.connectivity.regular());
    } else {
      const auto& p = b.connectivity.poly();
      value = py::make_tuple(to_numpy(p.data), to_numpy(p.offsets));
    }
    by_name.emplace(mesh::name(t), std::move(value));
  }
  py::dict out;
  for (auto& [name, value] : by_name) out[py::str(name)] = std::move(value);
  return out;
}

void umesh_add_regular_block(PyUMesh& self, py::handle et, py::handle block, py::handle fields) {
  // The exclusive borrow is taken before any argument is converted, so a call made while a view of
  // this mesh is borrowed fails before its arguments are read.
  auto w = self.write();
  const auto type_name = str_arg(et, "et");
  const auto conn = array_arg<std::uint64_t>(block, "block", 2);
  const auto field_arrays = fields_arg(fields);
  auto field_map = copy_fields(field_arrays);
  // The type name is resolved only after the arrays are copied, so an unknown name fails with the
  // mesh still untouched.
  const auto t = str_to_etype(type_name);
  // The whole block, fields included, is built before insert_block, so a constructor failure
  // leaves the mesh as it was.
  auto b = ElementBlockBase::new_regular(t, copy_from_numpy<std::uint64_t>(conn), std::nullopt, std::move(field_map));
  insert_block(w.mesh(), t, std::move(b));
}

void umesh_add_poly_block(PyUMesh& self, py::handle et, py::handle conn, py::handle offsets, py::handle fields) {
  auto w = self.write();
  const auto type_name = str_arg(et, "et");
  // Both arrays must be 1-D; the argument names conn and offsets appear in the errors, and they
  // arrive in the C++ code as data and ends.
  const auto data = array_arg<std::uint64_t>(conn, "conn", 1);
  const auto ends = array_arg<std::uint64_t>(offsets, "offsets", 1);
  const auto field_arrays = fields_arg(fields);
  auto field_map = copy_fields(field_arrays);
  const auto t = str_to_etype(type_name);
  auto b = ElementBlockBase::new_poly(t, copy_from_numpy<std::uint64_t>(data), copy_from_numpy<std::uint64_t>(ends),
                                      std::move(field_map));
  insert_block(w.mesh(), t, std::move(b));
}

// The mesh must hold every type of a field, and a field lives at one dimension: checked before
// the mesh is touched, so that set_field stores the whole field or nothing.
void check_field_fits(const UMeshBase& m, const mesh::FieldBase& field) {
  const auto types = field.element_types();
  // The dimension of the first type is the reference; a field mixing, say, a surface type with a
  // volume type stops on the first type whose dimension differs.
  const auto dim = mesh::dimension(types.front());
  for (auto t : types) {
    if (mesh::dimension(t) != dim) {
      mesh::stop("A field should hold element types of one dimension, got " + mesh::type_list_text(types));
    }
  }
  for (auto t : types) {
    // Every type of the field needs a block in the mesh, and the message mirrors a failed key
    // lookup.
    if (!m.block(t)) mesh::stop("no entry found for key");
  }
}

void umesh_set_field(PyUMesh& self, py::handle name, py::handle field) {
  auto w = self.write();
  const auto field_name = str_arg(name, "name");
  auto entries = named_arrays_arg(field, "field");
  // Sorting by key fixes the order in which the arrays are inserted, independent of the dict's
  // order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  mesh::ArraysByType arrays;
  for (const auto& [key, a] : entries) arrays.insert_or_assign(str_to_etype(key), copy_from_numpy<double>(a));
  // The field is built and checked before update_field, and the value update_field returns is
  // discarded.
  auto values = mesh::FieldBase::create(std::move(arrays));
  check_field_fits(w.mesh(), values);
  (void)w.mesh().update_field(field_name, std::move(values));
}

// --- files and JSON text -------------------------------------------------------------------------

py::object umesh_read(py::handle path) {
  const auto file = str_arg(path, "path");
  // io::read returns either a mesh or an IO error; the error is turned into a failed call carrying
  // its debug text.
  auto result = io::read(file);
  if (auto* err = std::get_if<io::VelkranIOError>(&result)) fail_with(kCallFailed, mesh::debug_string(*err));
  // The variant holds a mesh here, since the error case has already left the function.
  return PyUMesh::into_pyobject(std::move(std::get<UMeshBase>(result)));
}

void umesh_write(PyUMesh& self, py::handle path) {
  // Writing takes only a shared borrow, and the Fields check runs because field arrays are written
  // along with the topology.
  auto r = self.read();
  const auto file = str_arg(path, "path");
  // Writers follow node numbers and offsets: a mesh whose outside data does not hold together
  // is refused here rather than written into a file no reader accepts.
  if (auto err = io::write(file, r.checked(Reads::Fields).view())) fail_with(kCallFailed, mesh::debug_string(*err));
}

py::str umesh_to_json(PyUMesh& self) {
  auto r = self.read();
  // The text is built from the stored mesh without a consistency check, and its length is passed
  // explicitly to py::str.
  const auto text = io::mesh_to_json(r.mesh());
  return py::str(text.data(), text.size());
}

py::str umesh_to_json_pretty(PyUMesh& self) {
  auto r = self.read();
  const auto text = io::mesh_to_json_pretty(r.mesh());
  return py::str(text.data(), text.size());
}

// --- selections and groups -------------------------------------------------------------------------

// Binds the selector to this mesh without reading the mesh: nothing is evaluated until the result
// is used. An element-id dictionary becomes the selection of those ids.
py::object umesh_select(py::object self, py::handle expr, py::handle dim) {
  // The dimension is converted before the selector, so a bad dim raises first.
  const auto dimension = to_dimension(dimension_value(dim, "dim"), "invalid dimension");
  // Holding self as a py::object rather than borrowing its mesh lets the selection result keep the
  // UMesh alive and read it later under its own borrow.
  Selector selector = extract_selector(expr);
  select::SelectionPtr selection;
  if (auto* ids = std::get_if<mesh::ElementIds>(&selector)) {
    // A bare element-id dictionary is wrapped as an InIds selection and shared like any other
    // selection.
    selection = select::share(select::ElementSelection{select::ElementSelection::InIds{std::move(*ids)}});
  } else {
    selection = std::get<select::SelectionPtr>(std::move(selector));
  }
  return make_selection_result({std::move(selection), std::move(self), dimension});
}

py::object make_umesh_class() {
  // Docstrings are given whole: a text signature line, then the documentation.
  py::options options;
  // With pybind11's generated signatures off, each docstring starts with the CPython text
  // signature form "name(...)\n--\n\n", which inspect reads.
  options.disable_function_signatures();

  // Created with an empty scope, so the class belongs to no module until __module__ is set below;
  // is_final stops Python subclasses.
  py::class_<PyUMesh> cls(py::handle(), "UMesh", "UMesh(coords)\n--\n\n", py::is_final());
  // cls is positional-only and unused: the object is always a plain UMesh.
  cls.def_static("__new__", &umesh_new, py::arg("cls"), py::pos_only(), py::arg("coords"));
  cls.def("__str__", &umesh_str, "__str__($self, /)\n--\n\n");
  cls.def("coords", &umesh_coords, "coords($self)\n--\n\nReturns a copy owned by python of the array coordinates");
  cls.def("num_elements", &umesh_num_elements, "num_elements($self)\n--\n\n");
  cls.def("block_types", &umesh_block_types, "block_types($self)\n--\n\n");
  cls.def("blocks", &umesh_blocks, "blocks($self)\n--\n\n");
  cls.def("add_regular_block", &umesh_add_regular_block, py::arg("et"), py::arg("block"), py::arg("fields") = py::none(),
          "add_regular_block($self, et, block, fields=None)\n--\n\nAdd a regular block of elements to the mesh.");
  cls.def("add_poly_block", &umesh_add_poly_block, py::arg("et"), py::arg("conn"), py::arg("offsets"),
          py::arg("fields") = py::none(),
          "add_poly_block($self, et, conn, offsets, fields=None)\n--\n\nAdd a poly (variable-size) element block to the mesh.");
  cls.def("set_field", &umesh_set_field, py::arg("name"), py::arg("field"),
          "set_field($self, name, field)\n--\n\nAdd a field to the mesh.");
  cls.def_static("read", &umesh_read, py::arg("path"), "read(path)\n--\n\n");
  cls.def("write", &umesh_write, py::arg("path"), "write($self, path)\n--\n\n");
  cls.def("to_json", &umesh_to_json, "to_json($self)\n--\n\n");
  cls.def("to_json_pretty", &umesh_to_json_pretty, "to_json_pretty($self)\n--\n\n");
  cls.def("select", &umesh_select, py::arg("expr"), py::arg("dim") = py::none(), "select($self, expr, dim=None)\n--\n\n");
  // Both properties receive the UMesh object, not its mesh, so the views they return hold a
  // reference to it.
  cls.def_property_readonly("fields", [](py::object self) { return fields_of(std::move(self)); });
  cls.def_property_readonly("groups", [](py::object self) { return groups_of(std::move(self)); });
  add_eval_methods(cls);
  add_topology_methods(cls);
  add_modify_methods(cls);
  cls.attr("__module__") = py::str("velkranpy");
  seal_new(cls);
  return cls;
}

}  // namespace

py::handle umesh_class() { return class_object<&make_umesh_class>(); }

py::object PyUMesh::into_pyobject(UMeshBase mesh) { return new_object(&umesh_class, PyUMesh(std::move(mesh))); }

PyUMesh& umesh_arg(py::handle obj, const char* param) {
  // The isinstance test comes first so a wrong type raises a TypeError naming the parameter; the
  // returned reference lives inside obj and is valid while obj is alive.
  if (!py::isinstance<PyUMesh>(obj)) argument_error(param, "expected UMesh, got " + type_name(obj));
  return obj.cast<PyUMesh&>();
}

}  // namespace velkran::python
