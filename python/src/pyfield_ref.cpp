// FieldRef: the handle of one named field of a mesh. It keeps the name and the mesh object only
// and resolves the name again at every use: reading the values (all, joined, or at chosen
// elements), the length, dimension and component shape, the statistics and the integral.
// Writing at chosen elements lives in field_ref_rewrite.cpp.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "element.h"
#include "field_names.h"
#include "field_ref_rewrite.h"
#include "fields/integral.h"
#include "fields/statistics.h"
#include "mesh/debug_text.h"
#include "mesh/gather_rows.h"
#include "mesh/stop.h"
#include "pyfields.h"
#include "pyumesh.h"
#include "reduce_val.h"
#include "select.h"
#include "select/select_ids.h"
#include "support/args.h"
#include "support/class_object.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

using fields::ReduceOp;

PyUMesh& umesh_of(const PyFieldRef& ref) { return ref.mesh.cast<PyUMesh&>(); }

// The blocks' arrays of the field, in element-type order (views: no data is copied).
std::vector<mesh::ArrayF64> block_arrays(const FieldInstance& field) {
  std::vector<mesh::ArrayF64> out;
  for (const auto& [t, a] : field.arrays) out.push_back(a);
  return out;
}

// The blocks joined along the element axis into one new NumPy array; they must agree on every
// axis after the first.
py::array joined(const std::vector<mesh::ArrayF64>& blocks) {
  const mesh::Shape& first = blocks.front().shape();
  std::size_t rows = 0;
  for (const auto& a : blocks) {
    const mesh::Shape& s = a.shape();
    const bool fits = !s.empty() && !first.empty() && std::equal(s.begin() + 1, s.end(), first.begin() + 1, first.end());
    if (!fits) {
      raise_with_text(PyExc_ValueError, "cannot join arrays of shapes " + mesh::shape_text(first) + " and " +
                                            mesh::shape_text(s) + " along the element axis");
    }
    if (__builtin_add_overflow(rows, s[0], &rows)) mesh::stop("too many rows to join");
  }
  require_numpy();
  std::vector<py::ssize_t> shape(first.begin(), first.end());
  shape[0] = static_cast<py::ssize_t>(rows);
  py::array_t<double> out(shape);
  double* dst = out.mutable_data();
  for (const auto& a : blocks) a.for_each([&](double v) { *dst++ = v; });
  return out;
}

py::array ref_numpy(const PyFieldRef& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const auto blocks = block_arrays(resolve_field(read.mesh(), self.name));
  if (blocks.size() == 1) return to_numpy(blocks.front());
  return joined(blocks);
}

std::uint64_t ref_len(const PyFieldRef& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  return read.mesh().num_elements_of_dim(resolve_field(read.mesh(), self.name).dim);
}

std::uint64_t ref_dimension(const PyFieldRef& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  return mesh::to_int(resolve_field(read.mesh(), self.name).dim);
}

// The axes after the element axis of the first block; (1,) for one value per element and for a
// block stored without axes.
py::tuple ref_shape(const PyFieldRef& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const auto field = resolve_field(read.mesh(), self.name);
  const mesh::Shape& s = field.arrays.begin()->second.shape();
  if (s.size() < 2) return py::make_tuple(1);
  py::tuple out(s.size() - 1);
  for (std::size_t k = 1; k < s.size(); ++k) out[k - 1] = py::int_(s[k]);
  return out;
}

// The rows of the selected elements, per block of the field that has any; a selection is
// evaluated at the field's dimension, a dict of ids is taken as it is (order and repeats kept,
// every index checked against the block's rows before anything is read).
py::dict ref_getitem(const PyFieldRef& self, py::handle sel) {
  Selector selector = extract_selector(sel);
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const auto field = resolve_field(read.mesh(), self.name);
  mesh::ElementIds ids;
  if (auto* given = std::get_if<mesh::ElementIds>(&selector)) {
    ids = std::move(*given);
  } else {
    ids = select::select_ids(read.checked(Reads::Fields), *std::get<select::SelectionPtr>(selector), field.dim);
  }
  py::dict out;
  for (const auto& [t, a] : field.arrays) {
    const auto listed = ids.ids.find(t);
    if (listed == ids.ids.end() || listed->second.empty()) continue;
    out[etype_to_str(t)] = into_numpy(mesh::gather_element_rows(t, a, listed->second));
  }
  return out;
}

std::string ref_repr(const PyFieldRef& self) { return "FieldRef(" + mesh::string_literal(self.name) + ")"; }

py::object reduce(const PyFieldRef& self, ReduceOp op, std::uint64_t ddof) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const auto blocks = block_arrays(resolve_field(read.mesh(), self.name));
  return reduce_val_to_python(fields::reduce_blocks(blocks, op, ddof));
}

template <ReduceOp op>
py::object statistic(const PyFieldRef& self) {
  return reduce(self, op, 0);
}

template <ReduceOp op>
py::object spread(const PyFieldRef& self, py::handle ddof) {
  return reduce(self, op, unsigned_arg(ddof, "ddof"));
}

// Per component, the sum over every element of the field's dimension of its value times its
// measure. Measures follow node numbers, so the blocks' connectivity is checked first; the
// field's own arrays are checked against the measures by the weighting.
py::object ref_integral(const PyFieldRef& self) {
  auto read = umesh_of(self).read(OnConflict::Fatal);
  const auto& m = read.mesh();
  const auto field = resolve_field(m, self.name);
  (void)read.checked(Reads::Topology);
  return reduce_val_to_python(fields::integral(m.view(), field.arrays));
}

// Deleting chosen elements of a field has no meaning: refused before the key is even looked at.
void ref_delitem(const PyFieldRef&, py::handle) { raise_with_text(PyExc_NotImplementedError, "can't delete item"); }

py::object make_field_ref_class() {
  py::options options;
  options.disable_function_signatures();

  // Made only by FieldsMapping: the class has no constructor.
  py::class_<PyFieldRef> cls(py::handle(), "FieldRef", py::is_final());
  cls.def("values", &field_ref_values, "values($self)\n--\n\n");
  cls.def("numpy", &ref_numpy, "numpy($self)\n--\n\n");
  cls.def("len", &ref_len, "len($self)\n--\n\n");
  cls.def("__len__", &ref_len, "__len__($self, /)\n--\n\n");
  cls.def("dimension", &ref_dimension, "dimension($self)\n--\n\n");
  cls.def_property_readonly("shape", &ref_shape);
  cls.def("__getitem__", &ref_getitem, py::arg("sel"), "__getitem__($self, sel, /)\n--\n\n");
  cls.def("__setitem__", &field_ref_setitem, py::arg("sel"), py::arg("value"),
          "__setitem__($self, sel, value, /)\n--\n\n");
  cls.def("__delitem__", &ref_delitem, py::arg("sel"), "__delitem__($self, sel, /)\n--\n\n");
  cls.def("__repr__", &ref_repr, "__repr__($self, /)\n--\n\n");
  cls.def("min", &statistic<ReduceOp::Min>, "min($self)\n--\n\n");
  cls.def("max", &statistic<ReduceOp::Max>, "max($self)\n--\n\n");
  cls.def("sum", &statistic<ReduceOp::Sum>, "sum($self)\n--\n\n");
  cls.def("mean", &statistic<ReduceOp::Mean>, "mean($self)\n--\n\n");
  cls.def("var", &spread<ReduceOp::Var>, py::arg("ddof") = 0, "var($self, ddof=0)\n--\n\n");
  cls.def("std", &spread<ReduceOp::Std>, py::arg("ddof") = 0, "std($self, ddof=0)\n--\n\n");
  cls.def("integral", &ref_integral, "integral($self)\n--\n\n");
  cls.attr("__module__") = py::str("velkranpy");
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle field_ref_class() { return class_object<&make_field_ref_class>(); }

py::object PyFieldRef::into_pyobject(std::string name, py::object mesh) {
  return new_object(&field_ref_class, PyFieldRef{std::move(name), std::move(mesh)});
}

py::dict field_ref_values(const PyFieldRef& ref) {
  auto read = ref.mesh.cast<PyUMesh&>().read(OnConflict::Fatal);
  const auto field = resolve_field(read.mesh(), ref.name);
  py::dict out;
  for (const auto& [t, a] : field.arrays) out[etype_to_str(t)] = to_numpy(a);
  return out;
}

}  // namespace velkran::python
