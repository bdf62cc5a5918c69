// The functions and methods of the module as introspection sees them.
//
// The binding layer makes every function a built-in function bound to an internal record of its
// own, and wraps every method in an instance-method wrapper. Read through those, `help()` calls a
// module function a method of that record, and `inspect.signature` drops the first parameter of a
// method twice (once for the bound record, once for the instance). The module therefore shows each
// of them through an object of its own that forwards calls unchanged to the binding layer's
// function and reads like a built-in function or method descriptor of the interpreter:
// `__name__`, `__qualname__`, `__module__`, `__doc__` and `__text_signature__` as the registration
// gave them. A method descriptor binds to the instance it is read from; read from the class, its
// signature starts with `self`.
#pragma once

#include <pybind11/pybind11.h>

namespace velkran::python {

// The function `fn` of the binding layer as a plain function of `module` (its `__self__` and
// `__module__`).
pybind11::object module_function(pybind11::module_& module, pybind11::handle fn);

// Replaces every method and static method that the binding layer put on the class `cls` by its
// plain form: a method descriptor, or a static method holding a plain function. Runs while the
// class can still be changed.
void present_routines(pybind11::handle cls);

}  // namespace velkran::python
