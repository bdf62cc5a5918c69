// Element ids at the Python boundary: a dict from element-type name to the 0-based indices of
// elements inside that type's block. Read from any dict; given back with one new uint64 array per
// type, in element-type order.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "mesh/element_type.h"
#include "select/element_ids_set.h"

namespace velkran::python {

struct PyElementIds {
  // Reads the dict's items in its own order; each key must be an accepted type name and each
  // value a one-dimensional uint64 array, a list of non-negative ints or a sequence of them.
  // Indices are not checked against any mesh; order and duplicates are kept. Any failure ends
  // the call with FatalCallError.
  static mesh::ElementIds from_dict(pybind11::handle dict);
};

// How many indices the lists hold together, repeats counted.
std::size_t count_ids(const decltype(mesh::ElementIds::ids)& lists);

// A new dict, types in element-type order, each value a new uint64 array owning its buffer.
pybind11::dict ids_to_pydict(const mesh::ElementIds& ids);
// The same from index sets: each list is written straight into its array's buffer.
pybind11::dict ids_to_pydict(const select::ElementIdsSet& sets);

}  // namespace velkran::python
