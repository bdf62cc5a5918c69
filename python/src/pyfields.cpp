// FieldsMapping: listing, lookup, renaming, the dictionary of all field values, and storing and
// deleting whole fields.
#include "pyfields.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "field_names.h"
#include "field_value.h"
#include "fields/field_references.h"
#include "fields/mesh_eval.h"
#include "name_views.h"
#include "mesh/stop.h"
#include "pyumesh.h"
#include "support/args.h"
#include "support/class_object.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

PyUMesh& umesh_of(const py::object& mesh) { return mesh.cast<PyUMesh&>(); }

py::str to_pystr(const std::string& s) { return py::str(s.data(), s.size()); }

// Every field name once, in byte order, from the mesh as it is now.
std::vector<std::string> sorted_names(const PyFieldsMapping& self) {
  auto read = umesh_of(self.mesh).read(OnConflict::Fatal);
  return listed_names(read.mesh());
}

bool has_field(const py::object& mesh, const std::string& name) {
  auto read = umesh_of(mesh).read(OnConflict::Fatal);
  return !find_instances(read.mesh(), name).empty();
}


py::dict mapping_to_dict(const PyFieldsMapping& self) {
  py::dict out;
  for (auto& name : sorted_names(self)) {
    py::str key = to_pystr(name);
    out[key] = field_ref_values(PyFieldRef{std::move(name), self.mesh});
  }
  return out;
}

// Moves every instance of the field to the new name; arrays, families and groups stay as they
// are. Both names are checked before anything moves, so a refused rename changes nothing.
void mapping_rename(const PyFieldsMapping& self, py::handle old_name, py::handle new_name) {
  const auto from = str_arg(old_name, "old_name");
  const auto to = str_arg(new_name, "new_name");
  auto write = umesh_of(self.mesh).write(OnConflict::Fatal);
  auto& m = write.mesh();
  std::vector<mesh::Dimension> dims;
  for (const auto& instance : find_instances(m, from)) dims.push_back(instance.dim);
  if (dims.empty()) raise_with_text(PyExc_KeyError, from);
  if (!find_instances(m, to).empty()) raise_with_text(PyExc_ValueError, "field '" + to + "' already exists");
  for (auto dim : dims) {
    auto arrays = m.remove_field(from, dim);
    if (!arrays) mesh::stop("field instances were just resolved");
    (void)m.update_field(to, std::move(*arrays));
  }
}

// --- storing a whole field ------------------------------------------------------------------------
// Each rule checks everything before its one write, so a refused assignment changes nothing.

// Stores arrays for every block of one dimension, replacing the field's arrays there; instances
// at other dimensions stay.
void store(mesh::UMeshBase& m, const std::string& name, mesh::ArraysByType arrays) {
  (void)m.update_field(name, mesh::FieldBase::create(std::move(arrays)));
}

// `value` repeated over every element of each block of `dim`.
mesh::ArraysByType repeated(const mesh::UMeshBase& m, mesh::Dimension dim, const mesh::ArrayF64& value) {
  mesh::ArraysByType out;
  for (auto t : etypes_at_dim(m, dim)) out.emplace(t, broadcast_fill(value, m.element_blocks.at(t).len()));
  return out;
}

// Every field the expression names must be stored somewhere; the core infers the dimension.
void assign_expr(mesh::UMeshBase& m, const std::string& name, fields::FieldExpr expr) {
  fields::require_fields_stored(m, expr);
  (void)fields::eval_update_field(m, name, std::nullopt, std::move(expr));
}

// An existing field keeps its dimension and its component shape: the array is one component
// (repeated over every element) or one row per element of that dimension. A new field goes to
// the topological dimension, where an array with one row per element is split and anything
// else repeated.
void assign_array(mesh::UMeshBase& m, const std::string& name, const mesh::ArrayF64& v) {
  const auto instances = find_instances(m, name);
  const mesh::Shape& vs = v.shape();
  if (!instances.empty()) {
    const auto& field = *std::max_element(instances.begin(), instances.end(),
                                          [](const auto& a, const auto& b) { return a.dim < b.dim; });
    const mesh::Shape& as = field.arrays.begin()->second.shape();
    if (as.empty()) raise_with_text(PyExc_ValueError, "cannot reassign a degenerate 0-dimensional field with an array");
    const mesh::Shape c = trailing(as);
    if (vs.empty() || vs == c) return store(m, name, repeated(m, field.dim, v));
    if (vs.size() == as.size() && trailing(vs) == c && vs[0] == m.num_elements_of_dim(field.dim)) {
      return store(m, name, split_element_array(m, field.dim, v));
    }
    const auto cs = mesh::shape_text(c);
    raise_with_text(PyExc_ValueError, "array of shape " + mesh::shape_text(vs) + " matches neither a component of shape " +
                                          cs + " nor an element array of shape (n, " + cs + ")");
  }
  const auto dim = m.topological_dimension();
  if (!dim) raise_with_text(PyExc_ValueError, "cannot infer a target dimension: the mesh has no elements");
  if (!vs.empty() && vs[0] == m.num_elements_of_dim(*dim)) return store(m, name, split_element_array(m, *dim, v));
  store(m, name, repeated(m, *dim, v));
}

// One array per block of one dimension, covering every block there, each with one row per
// element and all with the same component shape.
void assign_per_block(mesh::UMeshBase& m, const std::string& name, mesh::ArraysByType arrays) {
  const auto dim = mesh::dimension(arrays.begin()->first);
  for (const auto& [t, a] : arrays) {
    if (mesh::dimension(t) != dim) {
      raise_with_text(PyExc_ValueError, "all element types in a per-block field must share the same dimension");
    }
  }
  for (auto t : etypes_at_dim(m, dim)) {
    if (!arrays.contains(t)) {
      raise_with_text(PyExc_ValueError,
                      "per-block assignment must cover all '" + std::string(mesh::name(t)) + "' blocks at this dimension");
    }
  }
  const mesh::Shape first = trailing(arrays.begin()->second.shape());
  for (const auto& [t, a] : arrays) {
    const std::string type(mesh::name(t));
    const auto* block = m.block(t);
    // Every block of the dimension has a key, so a key without a block names a type the mesh lacks.
    if (!block) raise_with_text(PyExc_ValueError, "block '" + type + "' is not in this mesh");
    const mesh::Shape& s = a.shape();
    if (s.empty() || s[0] != block->len()) {
      raise_with_text(PyExc_ValueError, "block '" + type + "' expects an array with " + std::to_string(block->len()) +
                                            " elements along its first axis, got shape " + mesh::shape_text(s));
    }
    if (trailing(s) != first) {
      raise_with_text(PyExc_ValueError, "all arrays in a per-block field must share the same trailing shape");
    }
  }
  store(m, name, std::move(arrays));
}

// The value is converted before the mesh is borrowed: Python code run by the conversion may
// read the same mesh.
void mapping_setitem(const PyFieldsMapping& self, py::handle name, py::handle value) {
  const auto text = str_arg(name, "name");
  FieldValue converted = extract_field_value(value);
  auto write = umesh_of(self.mesh).write(OnConflict::Fatal);
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FieldValue::Expr>) {
          auto& m = write.checked(reads_of(v.expr));
          assign_expr(m, text, std::move(v.expr));
        } else if constexpr (std::is_same_v<V, FieldValue::Array>) {
          assign_array(write.mesh(), text, v.values);
        } else {
          assign_per_block(write.mesh(), text, std::move(v.arrays));
        }
      },
      converted.kind);
}

// Removes the field at every dimension where it is stored.
void mapping_delitem(const PyFieldsMapping& self, py::handle name) {
  const auto text = str_arg(name, "name");
  auto write = umesh_of(self.mesh).write(OnConflict::Fatal);
  auto& m = write.mesh();
  const auto instances = find_instances(m, text);
  if (instances.empty()) raise_with_text(PyExc_KeyError, text);
  for (const auto& instance : instances) (void)m.remove_field(text, instance.dim);
}

py::object make_fields_mapping_class() {
  py::options options;
  options.disable_function_signatures();

  py::class_<PyFieldsMapping> cls(py::handle(), "FieldsMapping", py::is_final());
  add_name_view_members<PyFieldRef, &sorted_names, &has_field>(cls, "FieldsMapping");
  cls.def("to_dict", &mapping_to_dict, "to_dict($self)\n--\n\n");
  cls.def("rename", &mapping_rename, py::arg("old_name"), py::arg("new_name"),
          "rename($self, old_name, new_name)\n--\n\n");
  cls.def("__setitem__", &mapping_setitem, py::arg("name"), py::arg("value"),
          "__setitem__($self, name, value, /)\n--\n\n");
  cls.def("__delitem__", &mapping_delitem, py::arg("name"), "__delitem__($self, name, /)\n--\n\n");
  cls.attr("__module__") = py::str("velkranpy");
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle fields_mapping_class() { return class_object<&make_fields_mapping_class>(); }

py::object fields_of(py::object umesh) { return new_object(&fields_mapping_class, PyFieldsMapping{std::move(umesh)}); }

}  // namespace velkran::python
