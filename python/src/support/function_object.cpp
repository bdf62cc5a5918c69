#include "support/function_object.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "support/class_object.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// One function or method: the binding layer's function and what introspection reads of it.
struct Routine {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* target;          // the binding layer's function, called with the same arguments
  PyObject* name;            // __name__
  PyObject* qualname;        // __qualname__
  PyObject* module_name;     // __module__
  PyObject* doc;             // __doc__: the text after the signature, or None
  PyObject* text_signature;  // __text_signature__, or None
  PyObject* owner;           // a function: __self__ (its module, or None); a method: __objclass__
};

Routine* as_routine(PyObject* self) { return reinterpret_cast<Routine*>(self); }

PyObject* routine_call(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return PyObject_Vectorcall(as_routine(self)->target, args, nargsf, kwnames);
}

// Every reference a routine holds.
std::array<PyObject**, 7> references(Routine* r) {
  return {&r->target, &r->name, &r->qualname, &r->module_name, &r->doc, &r->text_signature, &r->owner};
}

int routine_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (PyObject** reference : references(as_routine(self))) Py_VISIT(*reference);
  return 0;
}

// Only the owner (a class or module that holds the routine in turn) closes a cycle; the rest stays
// until the routine goes, so that it reads whole to the end.
int routine_clear(PyObject* self) {
  Py_CLEAR(as_routine(self)->owner);
  return 0;
}

void routine_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  for (PyObject** reference : references(as_routine(self))) Py_CLEAR(*reference);
  type->tp_free(self);
  Py_DECREF(type);
}

// A function does not bind: read from a class or an instance it is itself, as a built-in
// function is. Being a descriptor is what lets introspection count it among the routines.
PyObject* function_get(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

// A method binds to the instance it is read from, as a function defined in a class does.
PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
  if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
  return PyUnicode_FromFormat("<built-in function %U>", as_routine(self)->name);
}

PyObject* method_repr(PyObject* self) {
  const Routine* r = as_routine(self);
  const char* owner = r->owner ? reinterpret_cast<PyTypeObject*>(r->owner)->tp_name : "?";
  return PyUnicode_FromFormat("<method '%U' of '%s' objects>", r->name, owner);
}

constexpr PyMemberDef member(const char* name, int type, std::size_t offset) {
  return {name, type, static_cast<Py_ssize_t>(offset), Py_READONLY, nullptr};
}

// The members of both kinds; the last names the owner as the kind calls it.
constexpr std::array<PyMemberDef, 8> members(const char* owner) {
  return {{
      member("__vectorcalloffset__", Py_T_PYSSIZET, offsetof(Routine, vectorcall)),
      member("__name__", Py_T_OBJECT_EX, offsetof(Routine, name)),
      member("__qualname__", Py_T_OBJECT_EX, offsetof(Routine, qualname)),
      member("__module__", Py_T_OBJECT_EX, offsetof(Routine, module_name)),
      member("__doc__", Py_T_OBJECT_EX, offsetof(Routine, doc)),
      member("__text_signature__", Py_T_OBJECT_EX, offsetof(Routine, text_signature)),
      member(owner, Py_T_OBJECT_EX, offsetof(Routine, owner)),
      {nullptr, 0, 0, 0, nullptr},
  }};
}
std::array<PyMemberDef, 8> function_members = members("__self__");
std::array<PyMemberDef, 8> method_members = members("__objclass__");

constexpr unsigned long kRoutineFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                                        Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;

template <class F>
void* slot(F* f) {
  return reinterpret_cast<void*>(f);
}

py::object make_type(PyType_Spec& spec) {
  auto type = py::reinterpret_steal<py::object>(PyType_FromSpec(&spec));
  if (!type) throw py::error_already_set();
  return type;
}

PyType_Slot function_slots[] = {
    {Py_tp_call, slot(&PyVectorcall_Call)},   {Py_tp_descr_get, slot(&function_get)},
    {Py_tp_repr, slot(&function_repr)},       {Py_tp_members, function_members.data()},
    {Py_tp_traverse, slot(&routine_traverse)}, {Py_tp_clear, slot(&routine_clear)},
    {Py_tp_dealloc, slot(&routine_dealloc)},  {0, nullptr},
};
PyType_Spec function_spec = {"velkranpy.builtin_function", sizeof(Routine), 0, kRoutineFlags, function_slots};

// A method descriptor: called with the instance first, as the interpreter calls a method without
// binding it first.
PyType_Slot method_slots[] = {
    {Py_tp_call, slot(&PyVectorcall_Call)},   {Py_tp_descr_get, slot(&method_get)},
    {Py_tp_repr, slot(&method_repr)},         {Py_tp_members, method_members.data()},
    {Py_tp_traverse, slot(&routine_traverse)}, {Py_tp_clear, slot(&routine_clear)},
    {Py_tp_dealloc, slot(&routine_dealloc)},  {0, nullptr},
};
PyType_Spec method_spec = {"velkranpy.method_descriptor", sizeof(Routine), 0,
                           kRoutineFlags | Py_TPFLAGS_METHOD_DESCRIPTOR, method_slots};

py::object make_function_type() { return make_type(function_spec); }
py::object make_method_type() { return make_type(method_spec); }

// The routine of type `type` around the binding layer's built-in function `fn`, which holds the
// name, the documentation and the text signature of the registration.
py::object routine(py::handle type, py::handle fn, py::str qualname, py::object module_name, py::handle owner) {
  // Everything is read before the object exists: nothing can fail while it is half filled.
  py::object name = fn.attr("__name__");
  py::object doc = fn.attr("__doc__");
  py::object text_signature = fn.attr("__text_signature__");
  auto* r = PyObject_GC_New(Routine, reinterpret_cast<PyTypeObject*>(type.ptr()));
  if (r == nullptr) throw py::error_already_set();
  r->vectorcall = &routine_call;
  r->target = Py_NewRef(fn.ptr());
  r->name = name.release().ptr();
  r->qualname = qualname.release().ptr();
  r->module_name = module_name.release().ptr();
  r->doc = doc.release().ptr();
  r->text_signature = text_signature.release().ptr();
  r->owner = Py_NewRef(owner.ptr());
  PyObject_GC_Track(r);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(r));
}

py::str member_qualname(py::handle cls, py::handle name) {
  return py::str(cls.attr("__qualname__")) + py::str(".") + py::str(name);
}

}  // namespace

py::object module_function(py::module_& module, py::handle fn) {
  return routine(class_object<&make_function_type>(), fn, py::str(fn.attr("__name__")), module.attr("__name__"),
                 module);
}

void present_routines(py::handle cls) {
  auto dict = py::reinterpret_steal<py::dict>(PyType_GetDict(reinterpret_cast<PyTypeObject*>(cls.ptr())));
  // The class dictionary changes below: the members are gathered first.
  std::vector<std::pair<py::object, py::object>> entries;
  for (auto [name, value] : dict) {
    entries.emplace_back(py::reinterpret_borrow<py::object>(name), py::reinterpret_borrow<py::object>(value));
  }
  const py::object module_name = cls.attr("__module__");
  for (const auto& [name, value] : entries) {
    py::object plain;
    if (PyInstanceMethod_Check(value.ptr())) {
      py::handle fn = PyInstanceMethod_GET_FUNCTION(value.ptr());
      plain = routine(class_object<&make_method_type>(), fn, member_qualname(cls, name), module_name, cls);
    } else if (Py_IS_TYPE(value.ptr(), &PyStaticMethod_Type)) {
      py::object fn = value.attr("__func__");
      if (!PyCFunction_Check(fn.ptr())) continue;
      auto function =
          routine(class_object<&make_function_type>(), fn, member_qualname(cls, name), module_name, py::none());
      plain = py::reinterpret_steal<py::object>(PyStaticMethod_New(function.ptr()));
      if (!plain) throw py::error_already_set();
    } else {
      continue;
    }
    if (PyObject_SetAttr(cls.ptr(), name.ptr(), plain.ptr()) != 0) throw py::error_already_set();
  }
}

}  // namespace velkran::python
