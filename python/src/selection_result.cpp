// SelectionResult: counting, listing and extracting the selected elements.
#include "selection_result.h"

#include <string>

#include "element_ids.h"
#include "pyumesh.h"
#include "select/select_ids.h"
#include "support/args.h"
#include "support/class_object.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

PyUMesh& umesh_of(const PySelectionResult& r) { return r.mesh.cast<PyUMesh&>(); }

// The selected ids on the mesh as it is now; the mesh is reached through a stored reference.
mesh::ElementIds evaluate(const PyUMesh::Read& read, const PySelectionResult& r) {
  return select::select_ids(read.checked(), *r.selection, r.dimension);
}

std::size_t count(const mesh::ElementIds& ids) {
  std::size_t n = 0;
  for (const auto& [t, list] : ids.ids) n += list.size();
  return n;
}

std::size_t result_len(const PySelectionResult& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  return count(evaluate(read, self));
}

std::string result_repr(const PySelectionResult& self) {
  return "SelectionResult(n_elements=" + std::to_string(result_len(self)) + ")";
}

py::dict result_ids(const PySelectionResult& self) {
  mesh::ElementIds ids;
  {
    auto read = umesh_of(self).read(OnConflict::Fatal);
    ids = evaluate(read, self);
  }
  return ids_to_pydict(ids);
}

py::object result_to_mesh(const PySelectionResult& self, py::handle with_fields) {
  const bool keep_fields = bool_arg(with_fields, "with_fields");
  auto extracted = [&] {
    auto read = umesh_of(self).read(OnConflict::Fatal);
    return read.checked().extract(evaluate(read, self), keep_fields);
  }();
  return PyUMesh::into_pyobject(std::move(extracted));
}

py::object make_class() {
  py::options options;
  options.disable_function_signatures();

  py::class_<PySelectionResult> cls(py::handle(), "SelectionResult", py::is_final());
  cls.def("__len__", &result_len, "__len__($self, /)\n--\n\n");
  cls.def("__repr__", &result_repr, "__repr__($self, /)\n--\n\n");
  cls.def("ids", &result_ids, "ids($self)\n--\n\n");
  cls.def("to_mesh", &result_to_mesh, py::arg("with_fields") = true, "to_mesh($self, with_fields=True)\n--\n\n");
  // The statistics (min, max, sum, mean, var and std, one reduction over the gathered rows) and
  // integral join here once field expressions convert from Python: each evaluates the selection
  // as above, then its expression at the mesh's topological dimension.
  cls.attr("__module__") = py::str("velkranpy");
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle selection_result_class() { return class_object<&make_class>(); }

py::object make_selection_result(PySelectionResult result) {
  return new_object(&selection_result_class, std::move(result));
}

}  // namespace velkran::python
