#include "support/fatal_error.h"

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <cstdio>

#include "mesh/stop.h"

namespace py = pybind11;

namespace velkran::python {

PyObject* fatal_call_error_type() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<PyObject*> cell;
  const char* doc =
      "Raised when a velkranpy call fails in a way that is not an ordinary Python error.\n"
      "Derives from BaseException: `except Exception` does not catch it.";
  return cell
      .call_once_and_store_result([&] {
        PyObject* type = PyErr_NewExceptionWithDoc("velkranpy.FatalCallError", doc, PyExc_BaseException, nullptr);
        if (!type) throw py::error_already_set();
        return type;  // kept for the life of the process
      })
      .get_stored();
}

namespace {

// The part of the source path that starts at the project's own folders.
std::string_view short_path(std::string_view path) {
  for (std::string_view root : {"/core/src/", "/python/src/"}) {
    if (const auto pos = path.rfind(root); pos != std::string_view::npos) return path.substr(pos + 1);
  }
  return path;
}

}  // namespace

void set_fatal_call_error(const std::string& message, const std::source_location& where) {
  const auto path = short_path(where.file_name());
  std::fprintf(stderr, "velkranpy: call failed at %.*s:%u: %s\n", static_cast<int>(path.size()), path.data(),
               static_cast<unsigned>(where.line()), message.c_str());
  std::fflush(stderr);
  PyObject* type = nullptr;
  try {
    type = fatal_call_error_type();
  } catch (py::error_already_set& e) {
    e.restore();  // creating the class failed; report that error instead
    return;
  }
  // The text may hold NUL characters (names come from outside): build it with its length.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (!text) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

void fail_with(std::string_view context, std::string_view description, std::source_location where) {
  std::string text(context);
  text += ": ";
  text += description;
  mesh::stop(std::move(text), where);
}

void fail_with_pending_error(std::source_location where) {
  // "TypeError: <message>", without the traceback a full error report would carry.
  py::object exc = py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
  std::string text = "unknown error";
  if (exc) {
    text = Py_TYPE(exc.ptr())->tp_name;
    if (PyObject* s = PyObject_Str(exc.ptr())) {
      Py_ssize_t n = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(s, &n);
      if (utf8 && n > 0) text += ": " + std::string(utf8, static_cast<std::size_t>(n));
      Py_DECREF(s);
    }
    PyErr_Clear();  // a failing __str__ leaves the bare type name
  }
  fail_with(kCallFailed, text, where);
}

}  // namespace velkran::python
