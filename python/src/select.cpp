// The `sel` submodule: selection constructors.
#include <pybind11/pybind11.h>

#include "submodules.h"
#include "support/call_guard.h"

namespace velkran::python {

int sel_module_exec(PyObject* module) {
  (void)module;
  return 0;
}

}  // namespace velkran::python
