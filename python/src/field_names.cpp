#include "field_names.h"

#include <algorithm>
#include <set>
#include <string>

#include "fields/field_references.h"
#include "mesh/debug_text.h"
#include "mesh/stop.h"
#include "select/field_references.h"
#include "support/args.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The field of `name` at `dim`, which some block of that dimension holds; ends the call naming
// the first block of the dimension without it when the name is not on all of them.
mesh::FieldBase stored_field(const mesh::UMeshBase& mesh, const std::string& name, mesh::Dimension dim) {
  if (auto field = mesh.field(name, dim)) return std::move(*field);
  for (const auto& [t, b] : mesh.element_blocks) {
    if (mesh::dimension(t) == dim && !b.fields.contains(name)) {
      mesh::stop("field " + mesh::string_literal(name) + " is not stored on the " + std::string(mesh::name(t)) +
                 " block");
    }
  }
  mesh::stop("field " + mesh::string_literal(name) + " is not stored on dimension " +
             std::to_string(mesh::to_int(dim)));
}

}  // namespace

std::vector<FieldInstance> find_instances(const mesh::UMeshBase& mesh, std::string_view name) {
  // Names are compared before any array is fetched: another field stored on only part of its
  // blocks does not stand in the way of this one.
  const std::string key(name);
  std::set<mesh::Dimension> dims;
  for (const auto& [t, b] : mesh.element_blocks) {
    if (b.fields.contains(key)) dims.insert(mesh::dimension(t));
  }
  std::vector<FieldInstance> out;
  for (auto dim : dims) out.push_back({dim, stored_field(mesh, key, dim).map});
  return out;
}

FieldInstance resolve_field(const mesh::UMeshBase& mesh, std::string_view name) {
  auto instances = find_instances(mesh, name);
  if (instances.empty()) {
    std::string text = "no field named '";
    text += name;
    text += "' available on this mesh";
    raise_with_text(PyExc_KeyError, text);
  }
  auto highest = std::max_element(instances.begin(), instances.end(),
                                  [](const FieldInstance& a, const FieldInstance& b) { return a.dim < b.dim; });
  return std::move(*highest);
}

std::vector<std::string> listed_names(const mesh::UMeshBase& mesh) {
  std::vector<std::string> out;
  for (const auto& [name, dim] : mesh.fields()) {
    (void)stored_field(mesh, name, dim);
    // The pairs come ordered by name, so a name stored at several dimensions is adjacent.
    if (out.empty() || out.back() != name) out.push_back(name);
  }
  return out;
}

Reads reads_of(const fields::FieldExpr& expr) { return fields::names_fields(expr) ? Reads::Fields : Reads::Topology; }

Reads reads_of(const select::Selection& selection) {
  return select::names_fields(selection) ? Reads::Fields : Reads::Topology;
}

}  // namespace velkran::python
