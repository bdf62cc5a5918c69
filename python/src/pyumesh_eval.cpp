// UMesh methods that evaluate on the mesh: field expressions (eval, eval_update) and element
// measures (measure, measure_update). The readers return one array per element type, keyed by
// type name in byte order; the writers compute the whole result before they store anything, so
// an expression may read the very field it replaces and a failure leaves the mesh as it was.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "element.h"
#include "field_names.h"
#include "fields/mesh_eval.h"
#include "pyfield.h"
#include "pyumesh.h"
#include "support/args.h"
#include "support/numpy_arrays.h"
#include "tools/measure.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The name under which a measure is stored.
constexpr const char* kMeasureField = "Measure";

// {type name: array}, the keys inserted in byte order of the names ("HEX21" before "HEX8"). The
// arrays are private to the result (evaluated values, measures): NumPy takes them over without a
// copy.
template <class Arrays>
py::dict by_type_name(Arrays arrays) {
  std::vector<std::pair<std::string_view, mesh::ArrayF64*>> entries;
  for (auto& [t, a] : arrays) entries.emplace_back(mesh::name(t), &a);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  py::dict out;
  for (auto& [name, a] : entries) out[py::str(name.data(), name.size())] = into_numpy(std::move(*a));
  return out;
}

std::optional<mesh::Dimension> dim_arg(py::handle dim) {
  return to_dimension(dimension_value(dim, "dim"), "invalid dimension");
}

py::dict umesh_eval(PyUMesh& self, py::handle expr, py::handle dim) {
  auto r = self.read();
  auto e = field_arg(expr, "expr");
  const auto d = dim_arg(dim);
  const auto& m = r.checked(reads_of(e));
  auto values = fields::eval_field(m, d, std::move(e));
  return by_type_name(std::move(values.map));
}

void umesh_eval_update(PyUMesh& self, py::handle name, py::handle expr, py::handle dim) {
  auto w = self.write();
  const auto field_name = str_arg(name, "name");
  auto e = field_arg(expr, "expr");
  const auto d = dim_arg(dim);
  auto& m = w.checked(reads_of(e));
  (void)fields::eval_update_field(m, field_name, d, std::move(e));
}

py::dict umesh_measure(PyUMesh& self) {
  auto r = self.read();
  auto measures = tools::measure::measure(r.checked(Reads::Topology).view());
  return by_type_name(std::move(measures));
}

void umesh_measure_update(PyUMesh& self) {
  auto w = self.write();
  auto measures = tools::measure::measure(w.checked(Reads::Topology).view());
  auto field = mesh::FieldBase::create(std::move(measures));
  (void)w.mesh().update_field(kMeasureField, std::move(field));
}

}  // namespace

void add_eval_methods(py::class_<PyUMesh>& cls) {
  cls.def("eval", &umesh_eval, py::arg("expr"), py::arg("dim") = py::none(), "eval($self, expr, dim=None)\n--\n\n");
  cls.def("eval_update", &umesh_eval_update, py::arg("name"), py::arg("expr"), py::arg("dim") = py::none(),
          "eval_update($self, name, expr, dim=None)\n--\n\n");
  cls.def("measure", &umesh_measure, "measure($self)\n--\n\n");
  cls.def("measure_update", &umesh_measure_update, "measure_update($self)\n--\n\n");
}

}  // namespace velkran::python
