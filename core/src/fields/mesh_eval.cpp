#include "fields/mesh_eval.h"

#include "fields/evaluate.h"
#include "mesh/stop.h"

namespace velkran::fields {

namespace {

// The values with every array in storage of its own: a computed array that nobody else holds is
// kept as it is, any other is copied (once).
mesh::FieldBase owned(mesh::FieldBase values) {
  mesh::ArraysByType out;
  for (auto& [t, a] : values.map) {
    if (a.is_unique() && a.is_standard_layout()) {
      out.emplace(t, std::move(a));
    } else {
      out.emplace(t, a.deep_copy());
    }
  }
  return mesh::FieldBase::create(std::move(out));
}

// Stops unless every array meant for the mesh's blocks has a block of its type with one row per
// element (or is a single constant value). Only a transfer brings element types of its own: values
// for a block the mesh lacks were laid out for another mesh.
void check_rows(const mesh::UMeshBase& mesh, const std::string& name, const mesh::FieldBase& values) {
  const auto dim = values.dimension();
  for (const auto& [t, a] : values.map) {
    if (mesh::dimension(t) != dim) continue;  // not stored (see UMeshBase::update_field)
    const auto* block = mesh.block(t);
    if (block == nullptr) {
      mesh::stop("cannot store the values as field " + mesh::string_literal(name) + ": the mesh has no " +
                 std::string(mesh::name(t)) + " block");
    }
    if (a.ndim() == 0 || a.shape()[0] == block->len()) continue;
    mesh::stop("cannot store the values as field " + mesh::string_literal(name) + ": the " +
               std::string(mesh::name(t)) + " block has " + std::to_string(block->len()) +
               " elements but the values have shape " + mesh::shape_text(a.shape()));
  }
}

}  // namespace

mesh::FieldBase eval_field(const mesh::UMeshBase& mesh, std::optional<mesh::Dimension> dim, FieldExpr expr) {
  return owned(evaluate(expr, mesh.view(), dim));
}

std::optional<mesh::FieldBase> eval_update_field(mesh::UMeshBase& mesh, const std::string& name,
                                                 std::optional<mesh::Dimension> dim, FieldExpr expr) {
  mesh::FieldBase values = owned(evaluate(expr, mesh.view(), dim));
  check_rows(mesh, name, values);
  return mesh.update_field(name, std::move(values));
}

mesh::FieldBase eval_source(const mesh::UMeshBase& mesh, FieldExpr expr) {
  return owned(evaluate(expr, mesh.view(), std::nullopt));
}

}  // namespace velkran::fields
