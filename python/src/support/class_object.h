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
// Every class of the module therefore closes that gap with one of the two calls below, made once
// its members are defined; both also close the class to later changes of its attributes, so
// neither its creation nor the class of one of its objects can be changed afterwards.

// For a class whose objects are made only by the module: object creation from Python (calling
// the class, its __new__, and every __new__ reachable through its bases) raises TypeError
// "cannot create '<name>' instances" or the interpreter's refusal, so Python never holds an
// object of it that the module did not make whole.
void forbid_instantiation(pybind11::handle cls);

// For a class with a bound constructor (__init__): allocation runs the constructor at once, with
// the arguments given to the class or to its __new__, so an object exists only with its value.
// The constructor keeps its parameters and errors; calling __init__ again on a made object is
// ignored by the binding layer, so no call changes a made object either.
void construct_on_new(pybind11::handle cls);

}  // namespace velkran::python
