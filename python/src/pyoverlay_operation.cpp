#include "pyoverlay_operation.h"

#include <array>
#include <string>

#include "support/args.h"
#include "support/class_object.h"

namespace py = pybind11;

namespace velkran::python {

using modify::OverlayOperation;

namespace {

constexpr std::array<const char*, 5> kNames = {"IMPRINT", "UNION", "INTERSECTION", "DIFFERENCE",
                                               "SYMMETRIC_DIFFERENCE"};

const char* member_name(OverlayOperation op) { return kNames[static_cast<std::size_t>(op)]; }

std::string operation_repr(const PyOverlayOperation& self) {
  return std::string("OverlayOperation.") + member_name(self.value);
}

int operation_int(const PyOverlayOperation& self) { return static_cast<int>(self.value); }

// Equal to another member of the same value, or to anything the integer protocol reads as that
// value (True counts as 1). Anything else is left to Python, which then compares identities.
py::object operation_compare(const PyOverlayOperation& self, py::handle other, bool equal) {
  long long other_value = 0;
  if (py::isinstance<PyOverlayOperation>(other)) {
    other_value = static_cast<long long>(other.cast<const PyOverlayOperation&>().value);
  } else {
    PyObject* index = PyNumber_Index(other.ptr());
    if (!index) {
      PyErr_Clear();
      return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
    other_value = PyLong_AsLongLong(index);
    Py_DECREF(index);
    if (other_value == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    }
  }
  const bool same = other_value == static_cast<long long>(self.value);
  return py::bool_(same == equal);
}

// The members are made with the class, once, and live as its attributes.
py::object make_overlay_operation_class() {
  py::options options;
  options.disable_function_signatures();

  py::class_<PyOverlayOperation> cls(py::handle(), "OverlayOperation",
                                     "Boolean-like operation to perform on two 2D meshes.", py::is_final());
  cls.def("__repr__", &operation_repr, "__repr__($self, /)\n--\n\nReturn repr(self).");
  cls.def("__int__", &operation_int, "__int__($self, /)\n--\n\nint(self)");
  cls.def(
      "__eq__", [](const PyOverlayOperation& self, py::handle other) { return operation_compare(self, other, true); },
      py::is_operator(), "__eq__($self, value, /)\n--\n\nReturn self==value.");
  cls.def(
      "__ne__", [](const PyOverlayOperation& self, py::handle other) { return operation_compare(self, other, false); },
      py::is_operator(), "__ne__($self, value, /)\n--\n\nReturn self!=value.");
  // Members compare equal to ints, whose hashes they could not match: no hash at all.
  cls.attr("__hash__") = py::none();
  cls.attr("__module__") = py::str("velkranpy");

  for (std::size_t i = 0; i < kNames.size(); ++i) {
    cls.attr(kNames[i]) = py::cast(PyOverlayOperation{static_cast<OverlayOperation>(i)}, py::return_value_policy::move);
  }
  // No instance beyond the five.
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle overlay_operation_class() { return class_object<&make_overlay_operation_class>(); }

OverlayOperation overlay_operation_arg(py::handle obj, const char* param) {
  if (obj.is_none()) return OverlayOperation::Imprint;
  (void)overlay_operation_class();  // the type must exist before anything is tested against it
  if (!py::isinstance<PyOverlayOperation>(obj)) {
    argument_error(param, "expected OverlayOperation or None, got " + type_name(obj));
  }
  return obj.cast<const PyOverlayOperation&>().value;
}

}  // namespace velkran::python
