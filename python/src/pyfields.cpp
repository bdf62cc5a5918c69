// FieldsMapping: listing, lookup, renaming and the dictionary of all field values.
#include "pyfields.h"

#include <string>
#include <vector>

#include "field_names.h"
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

py::list mapping_keys(const PyFieldsMapping& self) { return names_to_list(sorted_names(self)); }

py::list mapping_values(const PyFieldsMapping& self) { return handles<PyFieldRef>(sorted_names(self), self.mesh); }

py::list mapping_items(const PyFieldsMapping& self) { return named_handles<PyFieldRef>(sorted_names(self), self.mesh); }

std::size_t mapping_len(const PyFieldsMapping& self) { return sorted_names(self).size(); }

// An iterator over a snapshot: later changes of the mesh do not reach it.
py::iterator mapping_iter(const PyFieldsMapping& self) { return py::iter(mapping_keys(self)); }

bool mapping_contains(const PyFieldsMapping& self, py::handle name) {
  return has_field(self.mesh, str_arg(name, "name"));
}

py::object mapping_getitem(const PyFieldsMapping& self, py::handle name) {
  auto text = str_arg(name, "name");
  if (!has_field(self.mesh, text)) raise_with_text(PyExc_KeyError, text);
  return PyFieldRef::into_pyobject(std::move(text), self.mesh);
}

std::string mapping_repr(const PyFieldsMapping& self) { return names_repr("FieldsMapping", sorted_names(self)); }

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

py::object make_fields_mapping_class() {
  py::options options;
  options.disable_function_signatures();

  py::class_<PyFieldsMapping> cls(py::handle(), "FieldsMapping", py::is_final());
  cls.def("keys", &mapping_keys, "keys($self)\n--\n\n");
  cls.def("values", &mapping_values, "values($self)\n--\n\n");
  cls.def("items", &mapping_items, "items($self)\n--\n\n");
  cls.def("__len__", &mapping_len, "__len__($self, /)\n--\n\n");
  cls.def("__iter__", &mapping_iter, "__iter__($self, /)\n--\n\n");
  cls.def("__contains__", &mapping_contains, py::arg("name"), "__contains__($self, name, /)\n--\n\n");
  cls.def("__getitem__", &mapping_getitem, py::arg("name"), "__getitem__($self, name, /)\n--\n\n");
  cls.def("__repr__", &mapping_repr, "__repr__($self, /)\n--\n\n");
  cls.def("to_dict", &mapping_to_dict, "to_dict($self)\n--\n\n");
  cls.def("rename", &mapping_rename, py::arg("old_name"), py::arg("new_name"),
          "rename($self, old_name, new_name)\n--\n\n");
  // __setitem__ and __delitem__ (assignment and deletion of fields) join here.
  cls.attr("__module__") = py::str("velkranpy");
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle fields_mapping_class() { return class_object<&make_fields_mapping_class>(); }

py::object fields_of(py::object umesh) { return new_object(&fields_mapping_class, PyFieldsMapping{std::move(umesh)}); }

}  // namespace velkran::python
