#include "support/class_object.h"

#include <mutex>
#include <unordered_map>

#include "support/function_object.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The creation slot of a class made only by the module.
PyObject* refusing_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}

// The builder of each sealed class, the static __new__ the module bound to it. Classes live as long
// as the process, and so do their builders.
class Builders {
 public:
  void add(PyTypeObject* type, py::object builder) {
    std::lock_guard lock(mutex_);
    map_[type] = builder.release().ptr();
  }
  PyObject* find(PyTypeObject* type) {
    std::lock_guard lock(mutex_);
    const auto it = map_.find(type);
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<PyTypeObject*, PyObject*> map_;
};
Builders builders;

// The creation slot of a sealed class: builder(type, *args, **kwargs).
PyObject* building_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* builder = builders.find(type);
  if (builder == nullptr) return refusing_new(type, args, kwargs);
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  PyObject* full = PyTuple_New(n + 1);
  if (full == nullptr) return nullptr;
  Py_INCREF(type);
  PyTuple_SET_ITEM(full, 0, reinterpret_cast<PyObject*>(type));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(args, i);
    Py_INCREF(item);
    PyTuple_SET_ITEM(full, i + 1, item);
  }
  PyObject* made = PyObject_Call(builder, full, kwargs);
  Py_DECREF(full);
  return made;
}

// The class's own __new__(cls, *args, **kwargs), bound to the class (`cls_self`): it hands the
// arguments to the class's creation slot. The classes are final, so the class itself is the only
// type it makes.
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

// __init__ of a sealed class: the object is whole once made, and stays as it was made.
PyObject* init_method(PyObject*, PyObject*, PyObject*) { Py_RETURN_NONE; }
int init_slot(PyObject*, PyObject*, PyObject*) { return 0; }

template <class F>
PyCFunction as_method(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef new_method_def = {
    "__new__", as_method(&new_method), METH_VARARGS | METH_KEYWORDS,
    "__new__($type, *args, **kwargs)\n--\n\nCreate and return a new object.  See help(type) for accurate signature."};
PyMethodDef init_method_def = {
    "__init__", as_method(&init_method), METH_VARARGS | METH_KEYWORDS,
    "__init__($self, /, *args, **kwargs)\n--\n\nInitialize self.  See help(type(self)) for accurate signature."};

void set_attribute(py::handle cls, const char* name, PyMethodDef* def) {
  auto method = py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, cls.ptr(), nullptr));
  if (!method || PyObject_SetAttrString(cls.ptr(), name, method.ptr()) != 0) throw py::error_already_set();
}

// Gives the class its own __new__ and sets its creation slot. Setting __new__ routes the slot
// through a lookup of it; the slot is then set to `slot` itself, so creation by a call and by
// __new__ both go through `slot`. Its methods take their plain form and its type name (the name
// in the interpreter's messages) loses the prefix that the binding layer gives a class nested in
// another; the class is closed to changes last.
void set_creation(py::handle cls, newfunc slot) {
  set_attribute(cls, "__new__", &new_method_def);
  present_routines(cls);
  // Setting __name__ sets the type name to that bare name.
  const py::object name = cls.attr("__name__");
  cls.attr("__name__") = name;
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = slot;
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
}

}  // namespace

void forbid_instantiation(py::handle cls) { set_creation(cls, &refusing_new); }

void seal_new(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  auto dict = py::reinterpret_steal<py::dict>(PyType_GetDict(type));
  if (!dict.contains("__new__")) throw py::type_error(std::string(type->tp_name) + " has no __new__ of its own");
  // The static method's function, called with the class as its first argument.
  builders.add(type, cls.attr("__new__"));
  // A plain built-in __init__ (and __new__) leave introspection to the class's text signature.
  set_attribute(cls, "__init__", &init_method_def);
  set_creation(cls, &building_new);
  type->tp_init = &init_slot;
  PyType_Modified(type);
}

}  // namespace velkran::python
