// Execution slots of the two submodules; each registers that submodule's own functions or
// classes. Return 0 on success, -1 with a Python error set on failure.
#pragma once

#include <Python.h>

namespace velkran::python {

int sel_module_exec(PyObject* module);
int transfer_module_exec(PyObject* module);

}  // namespace velkran::python
