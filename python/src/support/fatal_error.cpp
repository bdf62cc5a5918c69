#include "support/fatal_error.h"

#include <cstdio>
#include <string_view>

namespace velkran::python {

PyObject* fatal_call_error_type() {
  static PyObject* type = [] {
    const char* doc =
        "Raised when a velkranpy call fails in a way that is not an ordinary Python error.\n"
        "Derives from BaseException: `except Exception` does not catch it.";
    return PyErr_NewExceptionWithDoc("velkranpy.FatalCallError", doc, PyExc_BaseException, nullptr);
  }();
  return type;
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
  PyObject* type = fatal_call_error_type();
  if (!type) return;  // creating the class failed; its error is already set
  PyErr_SetString(type, message.c_str());
}

}  // namespace velkran::python
