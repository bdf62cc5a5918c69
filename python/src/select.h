// Selections at the Python boundary: the Selection class (an immutable handle on a core
// selection tree), the `sel` submodule body, and the selector conversion that every operation
// acting on chosen elements applies to its argument.
//
// A Selection object holds a shared pointer to its finished core node, so combining selections
// builds one new node and copies no subtree.
#pragma once

#include <pybind11/pybind11.h>

#include <variant>

#include "mesh/element_type.h"
#include "select/selection.h"

namespace velkran::python {

class PySelection {
 public:
  explicit PySelection(select::SelectionPtr s) : selection_(std::move(s)) {}
  const select::SelectionPtr& selection() const { return selection_; }

  // A new Selection object around `s` (the class is created on first use).
  static pybind11::object into_pyobject(select::Selection s);

 private:
  select::SelectionPtr selection_;
};

// The Selection class object, created once per process on first use.
pybind11::handle selection_class();

// A selector argument after conversion: a selection still to evaluate, or element ids exactly as
// a dictionary gave them (unevaluated, duplicates and out-of-range indices included).
using Selector = std::variant<select::SelectionPtr, mesh::ElementIds>;

// Classifies a selector argument: a Selection object, a dict of element ids (or a dict
// subclass), a str group name (or subclass), or a wildcard (None, Ellipsis, a slice without start
// and stop, a non-empty tuple of wildcards). Anything else raises TypeError; the dictionary
// conversion's own failures end the call with FatalCallError.
Selector extract_selector(pybind11::handle obj);

// Whether `obj` is a wildcard; never raises. Nested tuples are walked with a stack of their own,
// however deep they are.
bool is_wildcard(pybind11::handle obj);

}  // namespace velkran::python
