#include "support/module_attrs.h"

#include "mesh/stop.h"

namespace py = pybind11;

namespace velkran::python {

void add_attribute(py::module_& module, const char* name, py::handle value) {
  py::list all;
  if (py::hasattr(module, "__all__")) {
    all = module.attr("__all__");
  } else {
    module.attr("__all__") = all;
  }
  if (PyList_Append(all.ptr(), py::str(name).ptr()) != 0) {
    PyErr_Clear();
    mesh::stop("could not append __name__ to __all__");
  }
  module.attr(name) = value;
}

}  // namespace velkran::python
