// Class objects of the module, created once per process on first use: a second thread that
// needs the same class waits for the first to finish creating it.
#pragma once

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <utility>

namespace velkran::python {

// The class object that `make` creates, made on the first call and kept for the process.
template <pybind11::object (*make)()>
pybind11::handle class_object() {
  PYBIND11_CONSTINIT static pybind11::gil_safe_call_once_and_store<pybind11::object> cell;
  return cell.call_once_and_store_result(make).get_stored();
}

// A new Python object of the bound class T holding `value`; `cls` creates the class first.
template <class T>
pybind11::object new_object(pybind11::handle (*cls)(), T value) {
  (void)cls();
  return pybind11::cast(std::move(value), pybind11::return_value_policy::move);
}

// For a class whose objects are made only by the module: removes object creation from Python
// (calling the class, and every __new__ reachable through it, raises TypeError), so Python can
// never hold an object whose C++ value was allocated but never constructed.
void forbid_instantiation(pybind11::handle cls);

// For a class whose own __new__ builds the whole object (and whose __init__ does nothing): makes
// that __new__ the only way in. The interpreter lets an inherited __new__ (object.__new__(X), the
// binding base's __new__) allocate X unless X's creation slot is one of its own; with the slot
// Python gives a class-defined __new__, the base's would hand out an X whose C++ value was never
// built. The slot set here calls the class's __new__ exactly as that one does, and the class
// becomes immutable, so that __new__ cannot be replaced or removed later: call this last.
void seal_new(pybind11::handle cls);

}  // namespace velkran::python
