#include "support/args.h"

#include "mesh/debug_text.h"
#include "support/fatal_error.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

std::string type_name(py::handle obj) {
  PyTypeObject* t = Py_TYPE(obj.ptr());
  return t->tp_name;
}

namespace {

std::string argument_text(std::string_view param, std::string_view message) {
  std::string text = "argument '";
  text += param;
  text += "': ";
  text += message;
  return text;
}

}  // namespace

void argument_error(std::string_view param, std::string_view message) {
  throw py::type_error(argument_text(param, message));
}

void argument_value_error(std::string_view param, std::string_view message) {
  throw py::value_error(argument_text(param, message));
}

void raise_with_text(PyObject* type, std::string_view text) {
  py::object value = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (value) PyErr_SetObject(type, value.ptr());
  throw py::error_already_set();
}

std::string utf8_str_arg(py::handle obj, std::string_view param) {
  if (!PyUnicode_Check(obj.ptr())) argument_error(param, "expected str, got " + type_name(obj));
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!utf8) {
    PyErr_Clear();
    argument_error(param, "expected a str that can be encoded as UTF-8");
  }
  return std::string(utf8, static_cast<std::size_t>(n));
}

double float_arg(py::handle obj, std::string_view param) {
  if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
  const double v = PyFloat_AsDouble(obj.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    py::error_already_set err;
    if (err.matches(PyExc_TypeError)) argument_error(param, "expected float, got " + type_name(obj));
    throw err;
  }
  return v;
}

bool bool_arg(py::handle obj, std::string_view param) {
  if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
  if (numpy_loaded()) {
    py::object bool_type = py::module_::import("numpy").attr("bool_");
    if (Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(bool_type.ptr())) return PyObject_IsTrue(obj.ptr()) == 1;
  }
  argument_error(param, "expected bool, got " + type_name(obj));
}

std::uint64_t unsigned_arg(py::handle obj, std::string_view param) {
  if (auto v = try_unsigned(obj)) return *v;
  py::error_already_set err;
  if (err.matches(PyExc_TypeError)) argument_error(param, py::str(err.value()).cast<std::string>());
  throw err;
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
  return unsigned_arg(obj, param);
}

std::optional<mesh::Dimension> to_dimension(std::optional<std::uint64_t> value, std::string_view context) {
  if (!value) return std::nullopt;
  const auto dim = mesh::dimension_try_from(*value);
  if (!dim) fail_with(context, mesh::string_literal(mesh::kDimensionError));
  return dim;
}

}  // namespace velkran::python
