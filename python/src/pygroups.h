// The live views of a mesh's named element groups: GroupsMapping, the dictionary-like view of
// all groups, and GroupRef, the handle of one group by name. Both hold a strong reference to the
// UMesh object and nothing else of it; every call borrows the mesh afresh (through the stored
// reference, so a conflict ends the call with FatalCallError) and looks the names up again.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velkran::python {

struct PyGroupsMapping {
  pybind11::object mesh;  // a UMesh
};

struct PyGroupRef {
  std::string name;
  pybind11::object mesh;  // a UMesh

  static pybind11::object into_pyobject(std::string name, pybind11::object mesh);
};

// The class objects, created once per process on first use.
pybind11::handle groups_mapping_class();
pybind11::handle group_ref_class();

// A new GroupsMapping over `umesh` (the `groups` property of UMesh).
pybind11::object groups_of(pybind11::object umesh);

}  // namespace velkran::python
