// FatalCallError: the exception that ends a call on a failure the binding does not convert into
// an ordinary Python exception. It derives directly from BaseException, so handlers of
// ordinary exceptions do not catch it, and it is created once per process, at the first failure.
// It is deliberately not an attribute of any module.
#pragma once

#include <Python.h>

#include <source_location>
#include <string>

namespace velkran::python {

// The exception class (created on first use).
PyObject* fatal_call_error_type();

// Writes the failure report (message and where it arose) to standard error and sets
// FatalCallError with exactly `message` as the pending Python exception.
void set_fatal_call_error(const std::string& message, const std::source_location& where);

}  // namespace velkran::python
