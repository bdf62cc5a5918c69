// UMesh methods whose algorithms live in mesh modification (node merging, snapping, splitting,
// extrusion, overlay, cracking) and the module function build_cmesh. Each method reads the mesh
// under a shared borrow and returns a new UMesh; the receiver, and the other mesh of `snap`,
// `overlay` and `crack`, never change.
#include <pybind11/pybind11.h>

#include <algorithm>

#include "modify/crack.h"
#include "modify/extrude.h"
#include "modify/grid.h"
#include "modify/merge_nodes.h"
#include "modify/overlay.h"
#include "modify/snap.h"
#include "modify/split_cells.h"
#include "pyoverlay_operation.h"
#include "pyumesh.h"
#include "support/args.h"
#include "support/function_object.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The receiver's mesh as a copy that shares every array until it is written. The operations that
// take one follow node numbers and carry the fields along without reading them.
mesh::UMeshBase shared_copy(const PyUMesh::Read& r) { return r.checked(Reads::Topology); }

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
  modify::snap(copy, target.checked(Reads::Topology), tolerance);
  return PyUMesh::into_pyobject(std::move(copy));
}

py::object umesh_split(PyUMesh& self) {
  auto r = self.read();
  return PyUMesh::into_pyobject(modify::split(r.checked(Reads::Topology)));
}

py::object umesh_extrude(PyUMesh& self, py::handle along) {
  auto r = self.read();
  const auto values = float_list_arg(along, "along");
  return PyUMesh::into_pyobject(modify::extrude(r.checked(Reads::Topology), values));
}

py::object umesh_extrude_parallel(PyUMesh& self, py::handle along) {
  auto r = self.read();
  const auto points = copy_from_numpy<double>(array_arg<double>(along, "along", 2));
  return PyUMesh::into_pyobject(modify::extrude_parallel(r.checked(Reads::Topology), points));
}

py::object umesh_extrude_curv(PyUMesh& self, py::handle along) {
  auto r = self.read();
  const auto points = copy_from_numpy<double>(array_arg<double>(along, "along", 2));
  return PyUMesh::into_pyobject(modify::extrude_curv(r.checked(Reads::Topology), points));
}

// mesh2 is consumed by the overlay, so it gets a copy; the receiver is only read. Both may be the
// same object: two shared borrows do not conflict.
py::object umesh_overlay(PyUMesh& self, py::handle mesh2, py::handle operation) {
  auto r = self.read();
  auto other = umesh_arg(mesh2, "mesh2").read();
  const auto op = overlay_operation_arg(operation, "operation");
  auto copy = shared_copy(other);
  return PyUMesh::into_pyobject(modify::overlay(r.checked(Reads::Topology), std::move(copy), op));
}

// The cut is read in the receiver's node numbering; the receiver's copy is what gets cracked. A
// mesh may be cracked along itself (two shared borrows of one object).
py::object umesh_crack(PyUMesh& self, py::handle cut_mesh) {
  auto r = self.read();
  auto cut = umesh_arg(cut_mesh, "cut_mesh").read();
  auto copy = shared_copy(r);
  return PyUMesh::into_pyobject(modify::crack(std::move(copy), cut.checked(Reads::Topology)));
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
  cls.def("crack", &umesh_crack, py::arg("cut_mesh"), "crack($self, cut_mesh)\n--\n\n");
  cls.def("overlay", &umesh_overlay, py::arg("mesh2"), py::arg("operation") = py::none(),
          "overlay($self, mesh2, operation=None)\n--\n\n"
          "Computes the boolean overlay of this mesh (as mesh1) with `mesh2`.\n\n"
          "The operation defaults to `OverlayOperation.IMPRINT` which refines the domain of\n"
          "`self` with the edges of `mesh2`.");
  cls.def("extrude", &umesh_extrude, py::arg("along"), "extrude($self, along)\n--\n\n");
  cls.def("extrude_parallel", &umesh_extrude_parallel, py::arg("along"), "extrude_parallel($self, along)\n--\n\n");
  cls.def("extrude_curv", &umesh_extrude_curv, py::arg("along"), "extrude_curv($self, along)\n--\n\n");
}

py::object build_cmesh_function(py::module_& module) {
  py::options options;
  options.disable_function_signatures();
  return module_function(
      module, py::cpp_function(&build_cmesh, py::name("build_cmesh"), py::scope(module), "build_cmesh(*args)\n--\n\n"));
}

}  // namespace velkran::python
