// SelectionResult: counting, listing and extracting the selected elements, and reducing or
// integrating a field expression over them.
//
// The statistics and the integral share one road: the selection is evaluated, the expression is
// evaluated on every element of the mesh's topological dimension, and the rows of the selected
// elements are gathered per element type (in element-type order) and handed to the statistics
// kernel. The mesh stays borrowed until the result is made.
#include "selection_result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "element_ids.h"
#include "field_names.h"
#include "fields/evaluate.h"
#include "fields/field_references.h"
#include "fields/statistics.h"
#include "mesh/gather_rows.h"
#include "pyfield.h"
#include "pyumesh.h"
#include "reduce_val.h"
#include "select/select_ids.h"
#include "support/args.h"
#include "support/class_object.h"
#include "tools/measure.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

PyUMesh& umesh_of(const PySelectionResult& r) { return r.mesh.cast<PyUMesh&>(); }

// The selected ids on the mesh as it is now; the mesh is reached through a stored reference.
mesh::ElementIds evaluate(const PyUMesh::Read& read, const PySelectionResult& r) {
  return select::select_ids(read.checked(reads_of(*r.selection)), *r.selection, r.dimension);
}

std::size_t result_len(const PySelectionResult& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  return count_ids(evaluate(read, self).ids);
}

std::string result_repr(const PySelectionResult& self) {
  return "SelectionResult(n_elements=" + std::to_string(result_len(self)) + ")";
}

py::dict result_ids(const PySelectionResult& self) {
  select::ElementIdsSet sets;
  {
    auto read = umesh_of(self).read(OnConflict::Fatal);
    sets = select::select_sets(read.checked(reads_of(*self.selection)), *self.selection, self.dimension);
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

// The rows `ids` of one block's evaluated values, in the order listed. Constant values stand for
// every element; any other values need one row per element of the block, which is checked before
// a row is read: a transfer evaluated here may carry rows laid out for another mesh.
mesh::ArrayF64 selected_rows(const mesh::ArrayF64& values, std::span<const std::uint64_t> ids, mesh::ElementType t,
                             std::size_t block_len, bool constant) {
  if (constant) {
    // Every row is the constant: one row of it, gathered once per selected element.
    mesh::Shape one = values.shape();
    one.insert(one.begin(), 1);
    const std::vector<std::uint64_t> first(ids.size(), 0);
    return mesh::gather_element_rows(t, values.reshaped(std::move(one)), first);
  }
  if (values.ndim() == 0 || values.dim(0) != block_len) {
    raise_with_text(PyExc_ValueError, "the values of the expression on the " + std::string(mesh::name(t)) +
                                          " block have shape " + mesh::shape_text(values.shape()) +
                                          " but the block has " + std::to_string(block_len) + " elements");
  }
  return mesh::gather_element_rows(t, values, ids);
}

// The statistic `op` of `expr` over the selected elements of the topological dimension; with
// `integral`, the sum of the values weighted by the elements' measures.
py::object reduce_selection(const PySelectionResult& self, fields::FieldExpr expr, fields::ReduceOp op,
                            std::uint64_t ddof, bool integral) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const mesh::UMeshBase& m = read.checked(reads_of(expr));
  const mesh::ElementIds ids = evaluate(read, self);
  if (ids.ids.empty()) throw py::value_error("the selection is empty");
  // The selected types all have blocks, so the mesh has a topological dimension.
  const mesh::Dimension d = *m.topological_dimension();
  fields::require_fields_at(m, expr, d);
  const bool constant = fields::is_constant(expr);
  // Read while the mesh stays borrowed: stored fields are gathered from the mesh's own arrays,
  // without the owned copy a result handed to Python needs.
  const mesh::FieldBase values = fields::evaluate(expr, m.view(), d);
  std::optional<tools::measure::MeasureMap> measures;
  if (integral) measures = tools::measure::measure(m.view(), d);

  std::vector<mesh::ArrayF64> blocks;
  for (const auto& [t, a] : values.map) {
    const auto selected = ids.ids.find(t);
    if (selected == ids.ids.end() || selected->second.empty()) continue;
    if (measures && !measures->contains(t)) {
      throw py::value_error("missing measure for an element type present in the selection");
    }
    const auto* block = m.block(t);
    const std::size_t len = block != nullptr ? block->len() : 0;
    mesh::ArrayF64 rows = selected_rows(a, selected->second, t, len, constant);
    if (measures) rows = fields::measure_weighted(selected_rows(measures->at(t), selected->second, t, len, false), rows);
    blocks.push_back(std::move(rows));
  }
  if (blocks.empty()) {
    throw py::value_error("the selection contains no elements carrying fields on dimension " +
                          std::to_string(mesh::to_int(d)) + " elements");
  }
  return reduce_val_to_python(fields::reduce_blocks(blocks, op, ddof));
}

template <fields::ReduceOp Op>
py::object result_statistic(const PySelectionResult& self, py::handle expr) {
  return reduce_selection(self, PyField::try_from(expr), Op, 0, false);
}

template <fields::ReduceOp Op>
py::object result_spread(const PySelectionResult& self, py::handle expr, py::handle ddof) {
  const std::uint64_t n = unsigned_arg(ddof, "ddof");
  return reduce_selection(self, PyField::try_from(expr), Op, n, false);
}

py::object result_integral(const PySelectionResult& self, py::handle expr) {
  return reduce_selection(self, PyField::try_from(expr), fields::ReduceOp::Sum, 0, true);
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
