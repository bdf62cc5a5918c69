// Rewriting the values of chosen elements of one stored field through its FieldRef
// (`fr[sel] = value`). The field keeps its dimension, its blocks and its component shape; only
// the rows of the selected elements change.
//
// A rewrite succeeds completely or changes nothing: the value and the selector are converted
// before the mesh is borrowed, and types, blocks, element indices and row shapes are all checked
// before the rewritten copies of the blocks' arrays are stored in one step. Arrays shared with
// other holders keep their old values.
#pragma once

#include <pybind11/pybind11.h>

#include "pyfields.h"

namespace velkran::python {

void field_ref_setitem(const PyFieldRef& self, pybind11::handle sel, pybind11::handle value);

}  // namespace velkran::python
