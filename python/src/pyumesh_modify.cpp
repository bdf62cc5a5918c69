// UMesh methods whose algorithms live in mesh modification (node merging, snapping, splitting,
// extrusion) and the module function build_cmesh. Each method reads the mesh under a shared
// borrow and returns a new UMesh; the receiver, and the reference of `snap`, never change.
#include <pybind11/pybind11.h>

#include <algorithm>

#include "modify/extrude.h"
#include "modify/grid.h"
#include "modify/merge_nodes.h"
#include "modify/snap.h"
#include "modify/split_cells.h"
#include "pyumesh.h"
#include "support/args.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The receiver's mesh as a copy that shares every array until it is written.
mesh::UMeshBase shared_copy(const PyUMesh::Read& r) { return r.checked(); }

py::object umesh_merge_nodes(PyUMesh& self, py::handle eps) {
  auto r = self.read();
  const double tolerance = float_arg(eps, "eps");
  auto copy = shared_copy(r);
  modify::merge_nodes(copy, tolerance);
  return PyUMesh::into_pyobject(std::move(copy));
}

py::object umesh_snap(PyUMesh& self, py::handle reference, py::handle eps) {
  auto r = self.read();
  auto target = umesh_arg(reference, "reference").read();
  const double tolerance = float_arg(eps, "eps");
  auto copy = shared_copy(r);
  modify::snap(copy, target.checked(), tolerance);
  return PyUMesh::into_pyobject(std::move(copy));
}

py::object umesh_split(PyUMesh& self) {
  auto r = self.read();
  return PyUMesh::into_pyobject(modify::split(r.checked()));
}

py::object umesh_extrude(PyUMesh& self, py::handle along) {
  auto r = self.read();
  const auto values = float_list_arg(along, "along");
  return PyUMesh::into_pyobject(modify::extrude(r.checked(), values));
}

py::object umesh_extrude_parallel(PyUMesh& self, py::handle along) {
  auto r = self.read();
  const auto points = copy_from_numpy<double>(array_arg<double>(along, "along", 2));
  return PyUMesh::into_pyobject(modify::extrude_parallel(r.checked(), points));
}

py::object umesh_extrude_curv(PyUMesh& self, py::handle along) {
  auto r = self.read();
  const auto points = copy_from_numpy<double>(array_arg<double>(along, "along", 2));
  return PyUMesh::into_pyobject(modify::extrude_curv(r.checked(), points));
}

// build_cmesh(*args): one axis per positional argument. The first four are converted in order, so
// a bad one raises its TypeError and a fourth good one is refused by the builder; later
// arguments are not looked at.
py::object build_cmesh(const py::args& args, const py::kwargs& kwargs) {
  if (!kwargs.empty()) throw py::type_error("build_cmesh() takes no keyword arguments");
  modify::RegularUMeshBuilder builder;
  const std::size_t read = std::min<std::size_t>(args.size(), 4);
  for (std::size_t i = 0; i < read; ++i) builder.add_axis(float_list_arg(args[i], "args[" + std::to_string(i) + "]"));
  return PyUMesh::into_pyobject(std::move(builder).build());
}

}  // namespace

void add_modify_methods(py::class_<PyUMesh>& cls) {
  cls.def("merge_nodes", &umesh_merge_nodes, py::arg("eps") = 1e-12, "merge_nodes($self, eps=1e-12)\n--\n\n");
  cls.def("snap", &umesh_snap, py::arg("reference"), py::arg("eps") = 1e-12, "snap($self, reference, eps=1e-12)\n--\n\n");
  cls.def("split", &umesh_split, "split($self)\n--\n\n");
  cls.def("extrude", &umesh_extrude, py::arg("along"), "extrude($self, along)\n--\n\n");
  cls.def("extrude_parallel", &umesh_extrude_parallel, py::arg("along"), "extrude_parallel($self, along)\n--\n\n");
  cls.def("extrude_curv", &umesh_extrude_curv, py::arg("along"), "extrude_curv($self, along)\n--\n\n");
}

py::object build_cmesh_function(py::module_& module) {
  py::options options;
  options.disable_function_signatures();
  return py::cpp_function(&build_cmesh, py::name("build_cmesh"), py::scope(module), "build_cmesh(*args)\n--\n\n");
}

}  // namespace velkran::python
