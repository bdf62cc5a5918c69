// OverlayOperation: the Python names of the five overlay operations. Each value has exactly one
// Python object per process (the class attribute), so operations compare by identity as well as
// by value; the class cannot be constructed or subclassed from Python and is not hashable.
#pragma once

#include <pybind11/pybind11.h>

#include "modify/overlay.h"

namespace velkran::python {

struct PyOverlayOperation {
  modify::OverlayOperation value;
};

// The class object, created once per process on first use together with its five members.
pybind11::handle overlay_operation_class();

// The operation argument of UMesh.overlay: None for Imprint, else an OverlayOperation member
// (TypeError naming `param` otherwise, an int included).
modify::OverlayOperation overlay_operation_arg(pybind11::handle obj, const char* param);

}  // namespace velkran::python
