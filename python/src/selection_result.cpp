// SelectionResult: counting, listing and extracting the selected elements, and reducing or
// integrating a field expression over them (fields/selected_statistics.h). Every member evaluates
// the selection afresh; the mesh stays borrowed until the result is made.
#include "selection_result.h"

#include <cstdint>
#include <string>

#include "element_ids.h"
#include "field_names.h"
#include "fields/selected_statistics.h"
#include "pyfield.h"
#include "pyumesh.h"
#include "reduce_val.h"
#include "select/select_ids.h"
#include "support/args.h"
#include "support/class_object.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

PyUMesh& umesh_of(const PySelectionResult& r) { return r.mesh.cast<PyUMesh&>(); }

// The selected ids on the mesh as it is now; the mesh is reached through a stored reference.
mesh::ElementIds evaluate(const PyUMesh::Read& read, const PySelectionResult& r) {
  return select::select_ids(read.checked(reads_of(*r.selection)), *r.selection, r.dimension);
}

// The same as index sets, for the members that only count them or write them out themselves.
select::ElementIdsSet evaluate_sets(const PyUMesh::Read& read, const PySelectionResult& r) {
  return select::select_sets(read.checked(reads_of(*r.selection)), *r.selection, r.dimension);
}

// The count reads the selected index sets as they come, without listing their indices.
std::size_t result_len(const PySelectionResult& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  std::size_t n = 0;
  for (const auto& [t, set] : evaluate_sets(read, self).sets) n += set.size();
  return n;
}

std::string result_repr(const PySelectionResult& self) {
  return "SelectionResult(n_elements=" + std::to_string(result_len(self)) + ")";
}

py::dict result_ids(const PySelectionResult& self) {
  select::ElementIdsSet sets;
  {
    auto read = umesh_of(self).read(OnConflict::Fatal);
    sets = evaluate_sets(read, self);
  }
  return ids_to_pydict(sets);
}

py::object result_to_mesh(const PySelectionResult& self, py::handle with_fields) {
  const bool keep_fields = bool_arg(with_fields, "with_fields");
  auto extracted = [&] {
    auto read = umesh_of(self).read(OnConflict::Fatal);
    auto ids = evaluate(read, self);
    return read.checked(keep_fields ? Reads::Fields : Reads::Topology).extract(ids, keep_fields);
  }();
  return PyUMesh::into_pyobject(std::move(extracted));
}

// --- statistics and integral ----------------------------------------------------------------------
// The mesh stays borrowed while the core reads its arrays in place.

py::object result_reduce(const PySelectionResult& self, const fields::FieldExpr& expr, fields::ReduceOp op,
                         std::uint64_t ddof) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const mesh::UMeshBase& m = read.checked(reads_of(expr));
  return reduce_val_to_python(fields::reduce_selected(m.view(), expr, evaluate(read, self), op, ddof));
}

template <fields::ReduceOp Op>
py::object result_statistic(const PySelectionResult& self, py::handle expr) {
  return result_reduce(self, PyField::try_from(expr), Op, 0);
}

template <fields::ReduceOp Op>
py::object result_spread(const PySelectionResult& self, py::handle expr, py::handle ddof) {
  const std::uint64_t n = unsigned_arg(ddof, "ddof");
  return result_reduce(self, PyField::try_from(expr), Op, n);
}

py::object result_integral(const PySelectionResult& self, py::handle expr) {
  const fields::FieldExpr e = PyField::try_from(expr);
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const mesh::UMeshBase& m = read.checked(reads_of(e));
  return reduce_val_to_python(fields::integrate_selected(m.view(), e, evaluate(read, self)));
}

py::object make_class() {
  py::options options;
  options.disable_function_signatures();

  py::class_<PySelectionResult> cls(py::handle(), "SelectionResult", py::is_final());
  cls.def("__len__", &result_len, "__len__($self, /)\n--\n\n");
  cls.def("__repr__", &result_repr, "__repr__($self, /)\n--\n\n");
  cls.def("ids", &result_ids, "ids($self)\n--\n\n");
  cls.def("to_mesh", &result_to_mesh, py::arg("with_fields") = true, "to_mesh($self, with_fields=True)\n--\n\n");
  using fields::ReduceOp;
  cls.def("min", &result_statistic<ReduceOp::Min>, py::arg("expr"), "min($self, expr)\n--\n\n");
  cls.def("max", &result_statistic<ReduceOp::Max>, py::arg("expr"), "max($self, expr)\n--\n\n");
  cls.def("sum", &result_statistic<ReduceOp::Sum>, py::arg("expr"), "sum($self, expr)\n--\n\n");
  cls.def("mean", &result_statistic<ReduceOp::Mean>, py::arg("expr"), "mean($self, expr)\n--\n\n");
  cls.def("var", &result_spread<ReduceOp::Var>, py::arg("expr"), py::arg("ddof") = 0,
          "var($self, expr, ddof=0)\n--\n\n");
  cls.def("std", &result_spread<ReduceOp::Std>, py::arg("expr"), py::arg("ddof") = 0,
          "std($self, expr, ddof=0)\n--\n\n");
  cls.def("integral", &result_integral, py::arg("expr"), "integral($self, expr)\n--\n\n");
  cls.attr("__module__") = py::str("velkranpy");
  // Made only by UMesh.select.
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle selection_result_class() { return class_object<&make_class>(); }

py::object make_selection_result(PySelectionResult result) {
  return new_object(&selection_result_class, std::move(result));
}

}  // namespace velkran::python
