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

namespace {

// cls.__new__(cls, *args, **kwargs), as the interpreter's own slot for a class-defined __new__.
PyObject* call_own_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto* cls = reinterpret_cast<PyObject*>(type);
  PyObject* new_function = PyObject_GetAttrString(cls, "__new__");
  if (!new_function) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  PyObject* full = PyTuple_New(n + 1);
  if (!full) {
    Py_DECREF(new_function);
    return nullptr;
  }
  Py_INCREF(cls);
  PyTuple_SET_ITEM(full, 0, cls);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(args, i);
    Py_INCREF(item);
    PyTuple_SET_ITEM(full, i + 1, item);
  }
  PyObject* result = PyObject_Call(new_function, full, kwargs);
  Py_DECREF(full);
  Py_DECREF(new_function);
  return result;
}

}  // namespace

void seal_new(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = &call_own_new;
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
}

}  // namespace velkran::python
