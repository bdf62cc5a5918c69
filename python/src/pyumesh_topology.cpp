// UMesh methods whose algorithms live in the topology and geometry tools: conversion to and from
// polygon and polyhedron blocks, reorientation, connected components. Each reads the mesh under
// a shared borrow and returns new UMesh objects; the source mesh never changes.
#include <pybind11/pybind11.h>

#include "pyumesh.h"
#include "support/args.h"
#include "support/fatal_error.h"
#include "tools/connected_components.h"
#include "tools/poly_conversion.h"
#include "tools/reorient.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

py::object umesh_polyze(PyUMesh& self) {
  auto r = self.read();
  return PyUMesh::into_pyobject(tools::polyze(r.checked()));
}

py::object umesh_unpolyze(PyUMesh& self) {
  auto r = self.read();
  auto result = tools::unpolyze(r.checked());
  if (auto* message = std::get_if<std::string>(&result)) throw py::value_error(*message);
  return PyUMesh::into_pyobject(std::move(std::get<mesh::UMeshBase>(result)));
}

py::object umesh_reorient(PyUMesh& self) {
  auto r = self.read();
  return PyUMesh::into_pyobject(tools::reorient::reorient(r.checked()));
}

py::list umesh_connected_components(PyUMesh& self, py::handle src_dim, py::handle link_dim, py::handle with_fields) {
  auto r = self.read();
  const auto src_value = dimension_value(src_dim, "src_dim");
  const auto link_value = dimension_value(link_dim, "link_dim");
  if (!PyBool_Check(with_fields.ptr())) argument_error("with_fields", "expected bool, got " + type_name(with_fields));
  const auto src = to_dimension(src_value, kCallFailed);
  const auto link = to_dimension(link_value, kCallFailed);
  auto components = tools::compute_connected_components(r.checked(), src, link, with_fields.ptr() == Py_True);
  py::list out;
  for (auto& m : components) out.append(PyUMesh::into_pyobject(std::move(m)));
  return out;
}

}  // namespace

void add_topology_methods(py::class_<PyUMesh>& cls) {
  cls.def("polyze", &umesh_polyze, "polyze($self)\n--\n\n");
  cls.def("unpolyze", &umesh_unpolyze, "unpolyze($self)\n--\n\n");
  cls.def("reorient", &umesh_reorient, "reorient($self)\n--\n\n");
  cls.def("connected_components", &umesh_connected_components, py::arg("src_dim") = py::none(),
          py::arg("link_dim") = py::none(), py::arg("with_fields") = true,
          "connected_components($self, src_dim=None, link_dim=None, with_fields=True)\n--\n\n");
}

}  // namespace velkran::python
