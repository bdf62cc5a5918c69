// Test-only entry points into the boundary conversions and the borrow guard, built into test
// builds of the extension (VELKRAN_PYTHON_PROBE) and absent from release builds. The tests load
// this module from the velkranpy library file under the name _velkranpy_probe.
#ifdef VELKRAN_PYTHON_PROBE

#include <pybind11/pybind11.h>

#include <algorithm>
#include <map>

#include "element.h"
#include "element_ids.h"
#include "field_names.h"
#include "field_value.h"
#include "fields/field_references.h"
#include "mesh/mesh_check.h"
#include "pyfield.h"
#include "pytransfer.h"
#include "pyumesh.h"
#include "select.h"
#include "select/field_references.h"
#include "select/selection_text.h"
#include "support/args.h"
#include "support/call_guard.h"
#include "support/fatal_error.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;
using namespace velkran::python;

PYBIND11_MODULE(_velkranpy_probe, m) {
  install_call_guard();
  m.def("etype", [](const std::string& name) { return etype_to_str(str_to_etype(name)); });
  m.def("dimension", [](py::handle dim, bool own_context) -> py::object {
    const auto v = to_dimension(dimension_value(dim, "dim"), own_context ? "invalid dimension" : kCallFailed);
    if (!v) return py::none();
    return py::int_(velkran::mesh::to_int(*v));
  }, py::arg("dim"), py::arg("own_context") = true);
  m.def("ids", [](py::handle d) { return ids_to_pydict(PyElementIds::from_dict(d)); });
  // Calls fn() while holding a borrow of the mesh, as a method of it would.
  m.def("hold", [](py::handle mesh, bool exclusive, py::handle fn) -> py::object {
    auto& self = umesh_arg(mesh, "mesh");
    if (exclusive) {
      auto w = self.write();
      return fn();
    }
    auto r = self.read();
    return fn();
  });
  // Takes and releases a borrow of the mesh as a view reaching it through a stored reference.
  m.def("borrow_through_view", [](py::handle mesh, bool exclusive) {
    auto& self = umesh_arg(mesh, "mesh");
    if (exclusive) {
      auto w = self.write(OnConflict::Fatal);
    } else {
      auto r = self.read(OnConflict::Fatal);
    }
  });
  // Every stored field: {(name, dim): {type name: array copy}}.
  m.def("fields", [](py::handle mesh) {
    auto r = umesh_arg(mesh, "mesh").read();
    py::dict out;
    for (const auto& [name, dim] : r.mesh().fields()) {
      py::dict arrays;
      if (auto f = r.mesh().field(name, dim)) {
        for (const auto& [t, a] : f->map) arrays[etype_to_str(t)] = to_numpy(a);
      }
      out[py::make_tuple(name, velkran::mesh::to_int(dim))] = arrays;
    }
    return out;
  });
  // The core kernel a DistanceWeighting object stands for, in its printed form.
  m.def("weighting", [](py::handle w) {
    return velkran::mesh::debug_string(w.cast<const PyDistanceWeighting&>().to_core());
  });
  // The selector conversion: ("ids", {type: array}) or ("selection", printed form).
  m.def("selector", [](py::handle obj) -> py::object {
    auto s = extract_selector(obj);
    if (auto* ids = std::get_if<velkran::mesh::ElementIds>(&s)) return py::make_tuple("ids", ids_to_pydict(*ids));
    return py::make_tuple("selection", velkran::mesh::debug_string(*std::get<velkran::select::SelectionPtr>(s)));
  });
  m.def("is_wildcard", [](py::handle obj) { return is_wildcard(obj); });
  // The consistency check that operations following node numbers run first.
  m.def("check", [](py::handle mesh) {
    auto r = umesh_arg(mesh, "mesh").read();
    (void)r.checked(Reads::Fields);
  });
  // The check the mesh remembers passing: "full", "topology" or None.
  m.def("remembered_check", [](py::handle mesh) -> py::object {
    auto r = umesh_arg(mesh, "mesh").read();
    using velkran::mesh::CheckPass;
    if (velkran::mesh::remembers_pass(r.mesh(), CheckPass::Full)) return py::str("full");
    if (velkran::mesh::remembers_pass(r.mesh(), CheckPass::Topology)) return py::str("topology");
    return py::none();
  });
  // Field name resolution: the instances of a name as [(dim, {type name: array copy})] by
  // dimension, and the instance a bare name resolves to.
  auto instance_tuple = [](const FieldInstance& f) {
    py::dict arrays;
    for (const auto& [t, a] : f.arrays) arrays[etype_to_str(t)] = to_numpy(a);
    return py::make_tuple(velkran::mesh::to_int(f.dim), arrays);
  };
  m.def("find_instances", [instance_tuple](py::handle mesh, const std::string& name) {
    auto r = umesh_arg(mesh, "mesh").read();
    auto instances = find_instances(r.mesh(), name);
    std::sort(instances.begin(), instances.end(), [](const auto& a, const auto& b) { return a.dim < b.dim; });
    py::list out;
    for (const auto& f : instances) out.append(instance_tuple(f));
    return out;
  });
  m.def("resolve_field", [instance_tuple](py::handle mesh, const std::string& name) {
    auto r = umesh_arg(mesh, "mesh").read();
    return instance_tuple(resolve_field(r.mesh(), name));
  });
  m.def("expr_references", [](py::handle field) {
    std::vector<std::string_view> names;
    velkran::fields::field_references(field.cast<const PyField&>().expr(), names);
    py::list out;
    for (auto n : names) out.append(py::str(n.data(), n.size()));
    return out;
  });
  m.def("selection_references", [](py::handle selection) {
    std::vector<std::string_view> names;
    velkran::select::field_references(*selection.cast<const PySelection&>().selection(), names);
    py::list out;
    for (auto n : names) out.append(py::str(n.data(), n.size()));
    return out;
  });
  m.def("validate_expr", [](py::handle mesh, py::handle field, int dim) {
    auto r = umesh_arg(mesh, "mesh").read();
    velkran::fields::require_fields_at(r.mesh(), field.cast<const PyField&>().expr(), *velkran::mesh::dimension_try_from(dim));
  });
  // The rows of a per-block value: whether each array was taken over (same buffer) and whether
  // its values came through unchanged, for an array held once and one held twice.
  m.def("block_rows", [](bool shared) {
    using velkran::mesh::ArrayF64;
    using velkran::mesh::ElementType;
    ArrayF64 values(velkran::mesh::Shape{2, 2}, {1.0, 2.0, 3.0, 4.0});
    const ArrayF64 other_holder = shared ? values : ArrayF64();
    const void* buffer = values.buffer_id();
    velkran::mesh::ArraysByType by_type{{ElementType::TRI3, values}, {ElementType::QUAD4, values.deep_copy()}};
    values = ArrayF64();
    std::map<ElementType, std::vector<std::uint64_t>> targets{{ElementType::TRI3, {0}}};
    auto rows = block_rows(std::move(by_type), targets);
    const auto& [t, a] = rows.at(0);
    return py::make_tuple(rows.size(), a.buffer_id() == buffer, a.to_vec() == std::vector<double>{1.0, 2.0, 3.0, 4.0});
  });
  // One value repeated n times along a new leading axis, as whole-field assignment repeats it.
  m.def("broadcast_fill", [](py::handle value, std::uint64_t n) {
    const auto a = copy_from_numpy<double>(array_arg<double>(value, "value", std::nullopt));
    return to_numpy(broadcast_fill(a, n));
  });
}

#endif
