// The live views of a mesh's named fields: FieldsMapping, the dictionary-like view of every
// field name, and FieldRef, the handle of one field by name. Both hold a strong reference to the
// UMesh object and nothing else of it: every call borrows the mesh afresh (through the stored
// reference, so a conflict ends the call with FatalCallError) and looks the names up again, so
// two views of one mesh always agree and a handle whose field has gone says so at its next use.
// Names resolve through field_names.h.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velkran::python {

struct PyFieldsMapping {
  pybind11::object mesh;  // a UMesh
};

struct PyFieldRef {
  std::string name;       // exactly as it was asked for
  pybind11::object mesh;  // a UMesh

  // A new FieldRef (the class is created on first use).
  static pybind11::object into_pyobject(std::string name, pybind11::object mesh);
};

// The class objects, created once per process on first use.
pybind11::handle fields_mapping_class();
pybind11::handle field_ref_class();

// A new FieldsMapping over `umesh` (the `fields` property of UMesh).
pybind11::object fields_of(pybind11::object umesh);

// The values of the field a handle names: {type name: copy of the block's array}, one entry per
// block of the field's dimension, in element-type order. KeyError when the name has no field.
pybind11::dict field_ref_values(const PyFieldRef& ref);

}  // namespace velkran::python
