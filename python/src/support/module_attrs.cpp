/*
 * Records each added attribute's name in the module's __all__ before setting the attribute. Runs a
 * module-filling function under the call guard, reporting the outcome as the 0 or -1 an execution
 * slot returns.
 */
#include "support/module_attrs.h"

#include "mesh/stop.h"
#include "support/call_guard.h"

namespace py = pybind11;

namespace velkran::python {

void add_attribute(py::module_& module, const char* name, py::handle value) {
  // The module's own __all__, created as an empty list by the first addition.
  PyObject* all = nullptr;
  // A negative result is an error; a missing __all__ leaves `all` null. A found one comes back as
  // a new reference.
  if (PyObject_GetOptionalAttrString(module.ptr(), "__all__", &all) < 0) throw py::error_already_set();
  if (!all) {
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(module.ptr(), "__all__", all) != 0) {
      Py_XDECREF(all);
      throw py::error_already_set();
    }
  }
  // Takes over the one reference held on either path, from the lookup or from PyList_New.
  const auto names = py::reinterpret_steal<py::object>(all);
  if (!PyList_Check(names.ptr()) || PyList_Append(names.ptr(), py::str(name).ptr()) != 0) {
    PyErr_Clear();
    mesh::stop("could not append __name__ to __all__");
  }
  // Set only after the name was appended, so a failed append leaves the attribute unset.
  module.attr(name) = value;
}

int run_module_body(PyObject* module, void (*fill)(py::module_&)) {
  return guarded([&] {
           install_call_guard();
           py::module_ m = py::reinterpret_borrow<py::module_>(module);
           fill(m);
         })
             ? 0
             : -1;
}

}  // namespace velkran::python
