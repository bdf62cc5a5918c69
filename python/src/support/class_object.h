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

// The binding layer creates an object in two steps, allocation (__new__) and construction of its
// C++ value (__init__), and a method called between the two would read a value never written.
// Every class of the module therefore ends its making with one of the two calls below. Both give
// the class a creation slot and a __new__ of its own that nothing inherited can bypass (the
// binding layer's base refuses to allocate a class whose slot is not its own, and the copy and
// pickle helpers stop at a class whose own __new__ is bound to it instead of creating a bare
// object of that base, which the base does not survive), and both make the class immutable, so
// that neither its creation nor the class of one of its objects can be changed afterwards.

// For a class whose objects are made only by the module: object creation from Python (calling
// the class or its __new__) raises TypeError "cannot create '<name>' instances", every inherited
// __new__ refuses it, and Python never holds an object of it that the module did not make whole.
void forbid_instantiation(pybind11::handle cls);

// For a class whose own __new__, bound by the module as a static method that receives the class
// and the constructor's arguments, builds the whole object: that builder becomes the only way in,
// for calls of the class and of its __new__ alike; __init__ does nothing. Introspection shows the
// class's text signature as the constructor's.
void seal_new(pybind11::handle cls);

}  // namespace velkran::python
