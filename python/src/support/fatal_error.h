// FatalCallError: the exception that ends a call on a failure the binding does not convert into
// an ordinary Python exception. It derives directly from BaseException, so handlers of
// ordinary exceptions do not catch it, and it is created once per process, at the first failure.
// It is deliberately not an attribute of any module.
//
// Its texts take three forms: a core stop's message alone; an operation's own context, ": " and
// the printed form of the failed value; or, where a failed value is simply unwrapped, the generic
// prefix `kCallFailed`, ": " and the printed form.
#pragma once

#include <Python.h>

#include <source_location>
#include <string>
#include <string_view>

namespace velkran::python {

inline constexpr std::string_view kCallFailed = "velkranpy call failed";

// The exception class (created on first use).
PyObject* fatal_call_error_type();

// Writes the failure report (message and where it arose) to standard error and sets
// FatalCallError with exactly `message` as the pending Python exception.
void set_fatal_call_error(const std::string& message, const std::source_location& where);

// Ends the call with FatalCallError "<context>: <description>".
[[noreturn]] void fail_with(std::string_view context, std::string_view description,
                            std::source_location where = std::source_location::current());

// Takes the pending Python error and ends the call with FatalCallError
// "<kCallFailed>: <ExceptionType>: <message>".
[[noreturn]] void fail_with_pending_error(std::source_location where = std::source_location::current());

}  // namespace velkran::python
