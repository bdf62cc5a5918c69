#include "support/class_object.h"

namespace py = pybind11;

namespace velkran::python {

void forbid_instantiation(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // A __new__ of the class's own goes first (deleting it re-derives the slot from the base), then
  // the slot itself: the interpreter refuses to call a class without one, and an inherited
  // __new__ refuses a class whose slot differs from its own.
  auto dict = py::reinterpret_steal<py::dict>(PyType_GetDict(type));
  if (dict.contains("__new__") && PyObject_DelAttrString(cls.ptr(), "__new__") != 0) throw py::error_already_set();
  type->tp_new = nullptr;
  PyType_Modified(type);
}

}  // namespace velkran::python
