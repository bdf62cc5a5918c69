// SelectionResult: a selection bound to one UMesh, made by UMesh.select. It keeps the selection
// unevaluated with a strong reference to the mesh object and the optional dimension, and
// evaluates the selection again, on the mesh as it is then, at every call: a live view.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "mesh/element_type.h"
#include "select/selection.h"

namespace velkran::python {

struct PySelectionResult {
  select::SelectionPtr selection;
  pybind11::object mesh;  // a UMesh
  // Reaches only the field comparisons inside the selection.
  std::optional<mesh::Dimension> dimension;
};

// The SelectionResult class object, created once per process on first use.
pybind11::handle selection_result_class();

// A new SelectionResult object.
pybind11::object make_selection_result(PySelectionResult result);

}  // namespace velkran::python
