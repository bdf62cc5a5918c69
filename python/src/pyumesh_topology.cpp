// UMesh methods whose algorithms live in the topology and geometry tools: descending meshes and
// boundaries, conversion to and from polygon and polyhedron blocks, reorientation, connected
// components. Each reads the mesh under a shared borrow and returns new UMesh objects, except the
// two `_update` methods, which put the sub-entities into the mesh itself under an exclusive one.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "pyumesh.h"
#include "support/args.h"
#include "support/fatal_error.h"
#include "tools/boundaries.h"
#include "tools/connected_components.h"
#include "tools/descending_mesh.h"
#include "tools/poly_conversion.h"
#include "tools/reorient.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

using SubEntities = mesh::UMeshBase (*)(const mesh::UMeshView&, std::optional<mesh::Dimension>,
                                        std::optional<mesh::Dimension>);

// The two dimensions of a sub-entity call, each passed on to the compute function as given, empty
// when the argument converts to no dimension.
struct SubEntityDims {
  std::optional<mesh::Dimension> src;
  std::optional<mesh::Dimension> target;
};

// Both dimensions are read before either is checked against 3.
SubEntityDims sub_entity_dims(py::handle src_dim, py::handle target_dim) {
  const auto src_value = dimension_value(src_dim, "src_dim");
  const auto target_value = dimension_value(target_dim, "target_dim");
  // Example: src_dim=5 with target_dim="a" raises the type error for target_dim, because the range
  // check on 5 comes only after both values are read.
  const auto src = to_dimension(src_value, kCallFailed);
  return {src, to_dimension(target_value, kCallFailed)};
}

// One wrapper per tool: the function pointer is a template argument, so compute_descending and
// compute_submesh_with_n_neighbours each get their own method body.
template <SubEntities compute>
py::object umesh_sub_entities(PyUMesh& self, py::handle src_dim, py::handle target_dim) {
  auto r = self.read();
  const auto dims = sub_entity_dims(src_dim, target_dim);
  // The result is a new UMesh; the receiver is only read.
  return PyUMesh::into_pyobject(compute(r.checked(Reads::Topology), dims.src, dims.target));
}

// The sub-entities are computed in full before the mesh changes, so a failure leaves it as it was.
template <SubEntities compute>
py::object umesh_sub_entities_update(PyUMesh& self, py::handle src_dim, py::handle target_dim) {
  auto w = self.write();
  const auto dims = sub_entity_dims(src_dim, target_dim);
  // The computation reads the mesh under the exclusive borrow, so no other view can change it
  // meanwhile.
  auto computed = compute(w.checked(Reads::Topology), dims.src, dims.target);
  auto replaced = w.mesh().update(std::move(computed));
  // update returns what it replaced, if anything: nothing becomes None, and replaced content comes
  // back as a new UMesh.
  if (!replaced) return py::none();
  return PyUMesh::into_pyobject(std::move(*replaced));
}

py::object umesh_polyze(PyUMesh& self) {
  auto r = self.read();
  return PyUMesh::into_pyobject(tools::polyze(r.checked(Reads::Topology)));
}

py::object umesh_unpolyze(PyUMesh& self) {
  auto r = self.read();
  auto result = tools::unpolyze(r.checked(Reads::Topology));
  // An unpolyze failure arrives as a message string and is raised as ValueError.
  if (auto* message = std::get_if<std::string>(&result)) throw py::value_error(*message);
  return PyUMesh::into_pyobject(std::move(std::get<mesh::UMeshBase>(result)));
}

py::object umesh_reorient(PyUMesh& self) {
  auto r = self.read();
  return PyUMesh::into_pyobject(tools::reorient::reorient(r.checked(Reads::Topology)));
}

py::list umesh_connected_components(PyUMesh& self, py::handle src_dim, py::handle link_dim, py::handle with_fields) {
  auto r = self.read();
  const auto src_value = dimension_value(src_dim, "src_dim");
  const auto link_value = dimension_value(link_dim, "link_dim");
  // PyBool_Check accepts only True and False, so 1 or None are refused; this check runs after both
  // dimensions are read and before their range checks.
  if (!PyBool_Check(with_fields.ptr())) argument_error("with_fields", "expected bool, got " + type_name(with_fields));
  const auto src = to_dimension(src_value, kCallFailed);
  const auto link = to_dimension(link_value, kCallFailed);
  // Comparing with Py_True is enough because the value is known to be a bool.
  const bool keep_fields = with_fields.ptr() == Py_True;
  // Keeping fields means the components carry field arrays, so the full check is run; without
  // fields the topology check suffices.
  const auto& m = r.checked(keep_fields ? Reads::Fields : Reads::Topology);
  auto components = tools::compute_connected_components(m, src, link, keep_fields);
  py::list out;
  // One new UMesh per component in the tool's order; no components gives an empty list.
  for (auto& component : components) out.append(PyUMesh::into_pyobject(std::move(component)));
  return out;
}

}  // namespace

void add_topology_methods(py::class_<PyUMesh>& cls) {
  // Builds the shared text signature for the four sub-entity methods, which all take src_dim and
  // target_dim defaulting to None.
  const auto dims = [](const char* name) {
    return std::string(name) + "($self, src_dim=None, target_dim=None)\n--\n\n";
  };
  cls.def("descend", &umesh_sub_entities<tools::compute_descending>, py::arg("src_dim") = py::none(),
          py::arg("target_dim") = py::none(), dims("descend").c_str());
  cls.def("descend_update", &umesh_sub_entities_update<tools::compute_descending>, py::arg("src_dim") = py::none(),
          py::arg("target_dim") = py::none(), dims("descend_update").c_str());
  cls.def("boundaries", &umesh_sub_entities<tools::compute_submesh_with_n_neighbours>,
          py::arg("src_dim") = py::none(), py::arg("target_dim") = py::none(), dims("boundaries").c_str());
  cls.def("boundaries_update", &umesh_sub_entities_update<tools::compute_submesh_with_n_neighbours>,
          py::arg("src_dim") = py::none(), py::arg("target_dim") = py::none(), dims("boundaries_update").c_str());
  cls.def("polyze", &umesh_polyze, "polyze($self)\n--\n\n");
  cls.def("unpolyze", &umesh_unpolyze, "unpolyze($self)\n--\n\n");
  cls.def("reorient", &umesh_reorient, "reorient($self)\n--\n\n");
  // with_fields defaults to True, so components carry the fields unless the caller passes False.
  cls.def("connected_components", &umesh_connected_components, py::arg("src_dim") = py::none(),
          py::arg("link_dim") = py::none(), py::arg("with_fields") = true,
          "connected_components($self, src_dim=None, link_dim=None, with_fields=True)\n--\n\n");
}

}  // namespace velkran::python
