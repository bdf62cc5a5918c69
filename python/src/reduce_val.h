// The result of a field statistic or integral as Python sees it: a float for a scalar field, a
// new float64 NumPy array of the component shape otherwise.
//
// A reduction's own refusals (no element to reduce, a ddof too large, values without an element
// axis, measures of the wrong length) reach Python as ValueError through the call guard; every
// other failure of a reduction is a FatalCallError.
#pragma once

#include <pybind11/pybind11.h>

#include "fields/statistics.h"

namespace velkran::python {

// A Python float, or a NumPy array that takes over the result's buffer when nothing else holds it.
pybind11::object reduce_val_to_python(fields::ReduceVal value);

}  // namespace velkran::python
