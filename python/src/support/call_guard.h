// The call guard: every failure that leaves the core becomes a Python exception. A core stop
// and any other unconverted C++ failure end the call with FatalCallError (plus a failure report
// on standard error); Python errors raised by the binding pass through unchanged. A core refusal
// of the caller's values (mesh::Refusal: a statistic over no element, an expression naming a
// field missing where it is evaluated) is a ValueError.
#pragma once

#include <Python.h>

namespace velkran::python {

// Installs the translator used by every bound function and method (once per process).
void install_call_guard();

// For raw C API entry points: runs f, converting a thrown failure into a set Python error.
// Returns false when f failed.
template <class F>
bool guarded(F&& f) noexcept;

// Converts the exception in flight into a Python error (must be called inside a catch block).
void translate_current_exception() noexcept;

template <class F>
bool guarded(F&& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    translate_current_exception();
    return false;
  }
}

}  // namespace velkran::python
