// Reading Python arguments at the boundary. A value of the wrong kind raises TypeError naming
// the parameter ("argument 'et': expected str, got int"); the objects are only read, never kept.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/element_type.h"

namespace velkran::python {

// "int", "numpy.ndarray", ...: the type of `obj` as error texts name it.
std::string type_name(pybind11::handle obj);

// Raises TypeError "argument '<param>': <message>".
[[noreturn]] void argument_error(std::string_view param, std::string_view message);

// Raises ValueError "argument '<param>': <message>".
[[noreturn]] void argument_value_error(std::string_view param, std::string_view message);

// Turns the pending Python error into the argument TypeError naming `param` (with `where` before
// its text) when it is a TypeError; any other error is raised as it is.
[[noreturn]] void rethrow_naming(std::string_view param, const std::string& where = "");

// Raises `type` (KeyError, ValueError, ...) with `text` as its one argument; the text may hold
// any character, NUL included.
[[noreturn]] void raise_with_text(PyObject* type, std::string_view text);

// A str (or subclass) as UTF-8 text.
std::string str_arg(pybind11::handle obj, std::string_view param);

// The same, with a str that cannot be UTF-8 (lone surrogates) refused by the same TypeError.
std::string utf8_str_arg(pybind11::handle obj, std::string_view param);

// A 64-bit float: a float as it is, anything else through the float protocol (__float__,
// __index__). A TypeError names the parameter; other failures (an int too large) pass as raised.
double float_arg(pybind11::handle obj, std::string_view param);

// The same without raising: nothing when the conversion fails with an ordinary exception (which
// is cleared). Interrupts and exits (KeyboardInterrupt, SystemExit and anything else that is not
// an Exception) are never swallowed: they propagate.
std::optional<double> try_float(pybind11::handle obj);

// A list of 64-bit floats from any sequence but a str, item by item as `float_arg` reads one.
std::vector<double> float_list_arg(pybind11::handle obj, std::string_view param);

// A bool or a NumPy boolean scalar; anything else, integers included, raises TypeError.
bool bool_arg(pybind11::handle obj, std::string_view param);

// An unsigned machine integer: OverflowError when negative or too large, TypeError naming the
// parameter when not an integer.
std::uint64_t unsigned_arg(pybind11::handle obj, std::string_view param);

// An unsigned machine integer from an int or any object with __index__. On failure the Python
// error (TypeError, or OverflowError for a negative or too large int) is left pending and
// nullopt returned.
std::optional<std::uint64_t> try_unsigned(pybind11::handle obj);

// A dimension argument read as far as an integer: None gives nothing; otherwise an unsigned
// integer (OverflowError when negative, TypeError naming the parameter when not an integer).
std::optional<std::uint64_t> dimension_value(pybind11::handle obj, std::string_view param);

// The dimension of a value read by `dimension_value`; 4 or more ends the call with
// FatalCallError "<context>: \"i is higher than 3, could not convert into a dimension\"".
std::optional<mesh::Dimension> to_dimension(std::optional<std::uint64_t> value, std::string_view context);

}  // namespace velkran::python
