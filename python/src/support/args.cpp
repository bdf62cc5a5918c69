/*
 * Converts Python arguments to C++ values and reports bad ones as Python exceptions whose message
 * names the parameter, in the form "argument 'p': message". Each *_arg function returns the
 * converted value or throws, while try_float and try_unsigned return an empty optional when an
 * ordinary conversion fails. rethrow_naming takes the pending Python error and, when it is a
 * TypeError, raises it again with the parameter named.
 */
#include "support/args.h"

#include <algorithm>

#include "mesh/debug_text.h"
#include "support/fatal_error.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

std::string type_name(py::handle obj) {
  PyTypeObject* t = Py_TYPE(obj.ptr());
  // tp_name is the name as the type stores it; for a C type this can include the module, as in
  // "numpy.ndarray".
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

std::string str_arg(py::handle obj, std::string_view param) {
  if (!PyUnicode_Check(obj.ptr())) argument_error(param, "expected str, got " + type_name(obj));
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!utf8) throw py::error_already_set();  // lone surrogates cannot be UTF-8
  return std::string(utf8, static_cast<std::size_t>(n));
}

std::string utf8_str_arg(py::handle obj, std::string_view param) {
  if (!PyUnicode_Check(obj.ptr())) argument_error(param, "expected str, got " + type_name(obj));
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  // Unlike str_arg, a str that cannot be encoded becomes an argument TypeError and not the codec's
  // own error.
  if (!utf8) {
    PyErr_Clear();
    argument_error(param, "expected a str that can be encoded as UTF-8");
  }
  return std::string(utf8, static_cast<std::size_t>(n));
}

void rethrow_naming(std::string_view param, const std::string& where) {
  py::error_already_set err;
  // Only a TypeError is rewritten, its message prefixed with `where`; any other pending error is
  // thrown unchanged.
  if (err.matches(PyExc_TypeError)) argument_error(param, where + py::str(err.value()).cast<std::string>());
  throw err;
}

double float_arg(py::handle obj, std::string_view param) {
  // Exact floats skip the C-API call; because -1.0 is also a valid result, a failure is detected
  // only when an error is pending too.
  if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
  const double v = PyFloat_AsDouble(obj.ptr());
  if (v == -1.0 && PyErr_Occurred()) rethrow_naming(param, "");
  return v;
}

std::optional<double> try_float(py::handle obj) {
  if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
  const double v = PyFloat_AsDouble(obj.ptr());
  if (v != -1.0 || !PyErr_Occurred()) return v;
  // Errors outside Exception, such as KeyboardInterrupt, are thrown and not swallowed.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  PyErr_Clear();
  return std::nullopt;
}

std::vector<double> float_list_arg(py::handle obj, std::string_view param) {
  if (PyUnicode_Check(obj.ptr())) argument_error(param, "expected a sequence of floats, got str");
  // A one-dimensional float64 array holds exactly what the item conversion would give. Without
  // numpy loaded, no argument can be an array.
  if (PyObject* numpy = PyImport_GetModule(py::str("numpy").ptr())) {
    Py_DECREF(numpy);
    if (auto a = as_array_of<double>(obj, 1)) return copy_from_numpy<double>(*a).to_vec();
  } else if (PyErr_Occurred()) {
    throw py::error_already_set();
  }
  if (!PySequence_Check(obj.ptr())) argument_error(param, "expected a sequence of floats, got " + type_name(obj));
  std::vector<double> out;
  // The length is only a hint: a sequence may claim any size.
  const Py_ssize_t hint = PySequence_Size(obj.ptr());
  if (hint < 0) PyErr_Clear();
  // The reservation is capped at 65536, so a sequence that announces a huge length cannot force a
  // large allocation up front; a failed size of -1 reserves nothing.
  out.reserve(static_cast<std::size_t>(std::clamp<Py_ssize_t>(hint, 0, 1 << 16)));
  auto it = py::reinterpret_steal<py::object>(PyObject_GetIter(obj.ptr()));
  if (!it) rethrow_naming(param, "");
  std::size_t index = 0;
  while (auto item = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) {
    const double v = PyFloat_AsDouble(item.ptr());
    // The item index goes into the message, so a bad third item gives "argument 'p': item 2: ...".
    if (v == -1.0 && PyErr_Occurred()) rethrow_naming(param, "item " + std::to_string(index) + ": ");
    out.push_back(v);
    ++index;
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return out;
}

std::optional<std::uint64_t> try_unsigned(py::handle obj) {
  PyObject* index = PyNumber_Index(obj.ptr());
  // PyNumber_Index accepts ints and objects with __index__ but not floats, and leaves an error set
  // on failure, which unsigned_arg then names.
  if (!index) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // A negative value or one above 2^64-1 makes the conversion fail, so it yields nullopt with the
  // OverflowError still pending.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

bool bool_arg(py::handle obj, std::string_view param) {
  if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
  if (numpy_loaded()) {
    py::object bool_type = py::module_::import("numpy").attr("bool_");
    // Only the exact numpy.bool_ type is accepted; the ints 0 and 1 are still refused.
    if (Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(bool_type.ptr())) return PyObject_IsTrue(obj.ptr()) == 1;
  }
  argument_error(param, "expected bool, got " + type_name(obj));
}

std::uint64_t unsigned_arg(py::handle obj, std::string_view param) {
  if (auto v = try_unsigned(obj)) return *v;
  rethrow_naming(param, "");
}

std::optional<std::uint64_t> dimension_value(py::handle obj, std::string_view param) {
  if (obj.is_none()) return std::nullopt;
  return unsigned_arg(obj, param);
}

std::optional<mesh::Dimension> to_dimension(std::optional<std::uint64_t> value, std::string_view context) {
  if (!value) return std::nullopt;
  const auto dim = mesh::dimension_try_from(*value);
  // A number that is not a valid dimension is handed to fail_with with the caller's context.
  if (!dim) fail_with(context, mesh::string_literal(mesh::kDimensionError));
  return dim;
}

}  // namespace velkran::python
