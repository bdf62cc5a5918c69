#include "support/args.h"

#include "mesh/debug_text.h"
#include "support/fatal_error.h"

namespace py = pybind11;

namespace velkran::python {

std::string type_name(py::handle obj) {
  PyTypeObject* t = Py_TYPE(obj.ptr());
  return t->tp_name;
}

void argument_error(std::string_view param, std::string_view message) {
  std::string text = "argument '";
  text += param;
  text += "': ";
  text += message;
  throw py::type_error(text);
}

std::string str_arg(py::handle obj, std::string_view param) {
  if (!PyUnicode_Check(obj.ptr())) argument_error(param, "expected str, got " + type_name(obj));
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!utf8) throw py::error_already_set();  // lone surrogates cannot be UTF-8
  return std::string(utf8, static_cast<std::size_t>(n));
}

std::optional<std::uint64_t> try_unsigned(py::handle obj) {
  PyObject* index = PyNumber_Index(obj.ptr());
  if (!index) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint64_t> dimension_value(py::handle obj, std::string_view param) {
  if (obj.is_none()) return std::nullopt;
  if (auto v = try_unsigned(obj)) return v;
  py::error_already_set err;
  if (err.matches(PyExc_TypeError)) argument_error(param, py::str(err.value()).cast<std::string>());
  throw err;
}

std::optional<mesh::Dimension> to_dimension(std::optional<std::uint64_t> value, std::string_view context) {
  if (!value) return std::nullopt;
  const auto dim = mesh::dimension_try_from(*value);
  if (!dim) fail_with(context, mesh::string_literal(mesh::kDimensionError));
  return dim;
}

}  // namespace velkran::python
