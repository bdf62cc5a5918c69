// Adding attributes to a module the way the package exposes them: the name is appended to the
// module's __all__ (created on first use) before the attribute is set, so __all__ lists the
// public names in the order they were added.
#pragma once

#include <pybind11/pybind11.h>

namespace velkran::python {

void add_attribute(pybind11::module_& module, const char* name, pybind11::handle value);

// The execution slot of a module definition: runs `fill` on the module under the call guard;
// 0 on success, -1 with the Python error set on failure.
int run_module_body(PyObject* module, void (*fill)(pybind11::module_&));

}  // namespace velkran::python
