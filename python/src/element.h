// Element types at the Python boundary: every type crosses as its exact upper-case name.
// "SPLINE" is printed for a block of that type but, like any unknown name, refused as input.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <variant>

#include "mesh/element_type.h"

namespace velkran::python {

// The name as a new Python str.
pybind11::str etype_to_str(mesh::ElementType t);

// The type whose accepted name equals `name` byte for byte, or the error text
// "Unsupported element type: <name>". Callers decide what to raise.
std::variant<mesh::ElementType, std::string> try_str_to_etype(std::string_view name);

// The same, ending the call with FatalCallError carrying the error text.
mesh::ElementType str_to_etype(std::string_view name);

}  // namespace velkran::python
