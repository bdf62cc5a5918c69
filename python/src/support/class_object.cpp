#include "support/class_object.h"

#include <exception>
#include <new>

namespace py = pybind11;

namespace velkran::python {

namespace {

// The creation slot of a class made only by the module. A slot that refuses, rather than none,
// keeps the class's own __new__ (below) in place: the copy and pickle helpers then stop at the
// class and refuse it, instead of creating a bare object of the binding layer's base, which
// that base cannot survive.
PyObject* refusing_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}

// Allocation followed by the class's own __init__ with the same arguments: either a whole object
// or an error, never an object in between. The binding layer's allocator throws only when the
// type is not one of its own or memory runs out; nothing may leave a creation slot as a C++
// exception.
PyObject* constructing_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* self = nullptr;
  try {
    self = py::detail::pybind11_object_new(type, args, kwargs);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
    return nullptr;
  }
  if (self == nullptr) return nullptr;
  PyObject* init = PyObject_GetAttrString(self, "__init__");
  PyObject* done = init != nullptr ? PyObject_Call(init, args, kwargs) : nullptr;
  Py_XDECREF(init);
  if (done == nullptr) {
    Py_DECREF(self);
    return nullptr;
  }
  Py_DECREF(done);
  return self;
}

// The class's own __new__(cls, *args, **kwargs), `cls_self` being the class it belongs to: it
// hands the arguments to the class's creation slot. The classes are final, so the class itself is
// the only type it makes.
PyObject* new_method(PyObject* cls_self, PyObject* args, PyObject* kwargs) {
  auto* cls = reinterpret_cast<PyTypeObject*>(cls_self);
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n < 1) {
    PyErr_Format(PyExc_TypeError, "%s.__new__(): not enough arguments", cls->tp_name);
    return nullptr;
  }
  if (PyTuple_GET_ITEM(args, 0) != cls_self) {
    PyErr_Format(PyExc_TypeError, "%s.__new__(X): X is not %s", cls->tp_name, cls->tp_name);
    return nullptr;
  }
  PyObject* rest = PyTuple_GetSlice(args, 1, n);
  if (rest == nullptr) return nullptr;
  PyObject* made = cls->tp_new(cls, rest, kwargs);
  Py_DECREF(rest);
  return made;
}

PyMethodDef new_method_def = {
    "__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&new_method)), METH_VARARGS | METH_KEYWORDS,
    "__new__($type, *args, **kwargs)\n--\n\nCreate and return a new object.  See help(type) for accurate signature."};

// Gives the class its own __new__ and sets its creation slot. Setting __new__ routes the slot
// through a lookup of it; the slot is then set to `slot` itself, so both creation by a call and
// by __new__ go through `slot`, and the binding layer's inherited __new__ (which only allocates)
// refuses the class, whose slot is no longer its own.
//
// The class is then closed to changes: deleting or replacing its __new__ would re-open bare
// allocation, and assigning an object's __class__ to another class of the module (the interpreter
// allows it between classes of one layout) would have its methods read a value of another type.
void set_creation(py::handle cls, newfunc slot) {
  auto method = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&new_method_def, cls.ptr(), nullptr));
  if (!method) throw py::error_already_set();
  if (PyObject_SetAttrString(cls.ptr(), "__new__", method.ptr()) != 0) throw py::error_already_set();
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = slot;
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
}

}  // namespace

void forbid_instantiation(py::handle cls) { set_creation(cls, &refusing_new); }

void construct_on_new(py::handle cls) { set_creation(cls, &constructing_new); }

}  // namespace velkran::python
