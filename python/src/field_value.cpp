/*
 * Converts the right-hand side of a field assignment into a FieldValue and lays arrays out over
 * element blocks. extract_field_value tries, in order, a Field, a str, a number, a float64 NumPy
 * array and a dict, and per_block handles the dict case. etypes_at_dim lists a dimension's block
 * types in map order. split_element_array hands consecutive rows to those blocks, and
 * broadcast_fill repeats one value n times.
 */
#include "field_value.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "element.h"
#include "mesh/array_buffer.h"
#include "pyfield.h"
#include "support/args.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The TypeError text used when none of the accepted kinds matches.
constexpr const char* kNotAValue = "expected a Field expression, a float, a numpy array or a dict {\"ETYPE\": array}";

// Nothing is read through Python code here (no __float__, no __index__), so the dict cannot
// change while it is walked.
FieldValue::PerBlock per_block(py::handle dict) {
  mesh::ArraysByType arrays;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
    const auto name = str_arg(key, "value");
    auto parsed = try_str_to_etype(name);
    // try_str_to_etype yields either a type or an error text, and that text is raised as a
    // ValueError.
    if (auto* error = std::get_if<std::string>(&parsed)) raise_with_text(PyExc_ValueError, *error);
    const auto a = array_arg<double>(value, "value", std::nullopt);
    // If two keys name the same type, the one later in dict order replaces the earlier array.
    arrays.insert_or_assign(std::get<mesh::ElementType>(parsed), copy_from_numpy<double>(a));
  }
  // An empty dict is refused here, so a PerBlock never holds zero arrays.
  if (arrays.empty()) raise_with_text(PyExc_ValueError, "empty per-block field dict");
  return {std::move(arrays)};
}

}  // namespace

FieldValue extract_field_value(py::handle obj) {
  if (py::isinstance<PyField>(obj)) return {FieldValue::Expr{obj.cast<const PyField&>().expr()}};
  if (PyUnicode_Check(obj.ptr())) return {FieldValue::Expr{fields::FieldExpr::field(str_arg(obj, "value"))}};
  // Numbers are tried before arrays and become an array without axes.
  if (auto v = try_float(obj)) return {FieldValue::Array{mesh::ArrayF64::scalar(*v)}};
  // A NumPy array cannot exist unless NumPy has been imported, so the array test is skipped when
  // it has not been.
  if (numpy_loaded()) {
    if (auto a = as_array_of<double>(obj, std::nullopt)) return {FieldValue::Array{copy_from_numpy<double>(*a)}};
  }
  if (PyDict_Check(obj.ptr())) return {per_block(obj)};
  throw py::type_error(kNotAValue);
}

std::vector<mesh::ElementType> etypes_at_dim(const mesh::UMeshBase& mesh, mesh::Dimension dim) {
  std::vector<mesh::ElementType> out;
  for (const auto& [t, b] : mesh.element_blocks) {
    if (mesh::dimension(t) == dim) out.push_back(t);
  }
  return out;
}

mesh::ArraysByType split_element_array(const mesh::UMeshBase& mesh, mesh::Dimension dim,
                                       const mesh::ArrayF64& values) {
  mesh::ArraysByType out;
  std::size_t offset = 0;
  for (auto t : etypes_at_dim(mesh, dim)) {
    // Rows are consumed in block-type order: with 4 tri and 2 quad elements, tri gets rows 0–3 and
    // quad gets rows 4–5.
    const std::size_t n = mesh.element_blocks.at(t).len();
    // The slice is deep-copied, so each block owns its rows rather than viewing the caller's
    // array.
    out.emplace(t, values.slice_axis0(offset, offset + n).deep_copy());
    offset += n;
  }
  return out;
}

mesh::Shape trailing(const mesh::Shape& s) { return s.empty() ? mesh::Shape{} : mesh::Shape(s.begin() + 1, s.end()); }

mesh::ArrayF64 broadcast_fill(const mesh::ArrayF64& value, std::uint64_t n) {
  std::size_t total = 0;
  // The cap keeps total values within the range where their byte size and iterator offsets fit in
  // ptrdiff_t.
  constexpr std::size_t kMaxValues = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
  if (__builtin_mul_overflow(static_cast<std::size_t>(n), value.size(), &total) || total > kMaxValues) {
    raise_with_text(PyExc_ValueError, "cannot broadcast the provided array");
  }
  mesh::Shape shape{static_cast<std::size_t>(n)};
  shape.insert(shape.end(), value.shape().begin(), value.shape().end());
  const std::vector<double> row = value.to_vec();
  mesh::ArrayBuffer<double> out = mesh::buffer_for_overwrite<double>(total);
  // A value holding no entries (a zero-length axis) leaves the empty buffer untouched rather than
  // copying zero-length rows.
  for (std::size_t i = 0; i < n && !row.empty(); ++i) {
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(i * row.size()));
  }
  return mesh::ArrayF64(std::move(shape), std::move(out));
}

}  // namespace velkran::python
