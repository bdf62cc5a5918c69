// The application side of field transfer: what values are (`FieldNature`) and what a transfer
// does with them (`Transfer`): `apply` maps per-element source values to per-element target
// values; `apply_update` is built on top of it and stores the result as a field of a target mesh.
#pragma once

#include <concepts>
#include <optional>
#include <string>

#include "mesh/debug_text.h"
#include "mesh/field_base.h"
#include "mesh/umesh.h"

namespace velkran::tools::transfer {

// Intensive values are densities (averaged over the overlap); extensive values are amounts
// (summed). Only the conservative method tells them apart.
enum class FieldNature { Intensive, Extensive };

void debug_fmt(mesh::DebugWriter& w, FieldNature n);

// A transfer supplies `apply(values, nature, default_value) -> FieldBase`.
template <class T>
concept Transfer = requires(const T& op, const mesh::FieldBase& values, FieldNature nature, double d) {
  { op.apply(values, nature, d) } -> std::same_as<mesh::FieldBase>;
};

// Stops unless every array of `result` has a block of its type in `target` with one row per element
// of that block: rows laid out for another mesh would be stored as a corrupt field.
void check_rows_fit(const mesh::FieldBase& result, const mesh::UMeshBase& target);

// Applies the transfer and stores the result on `target` under `name` through
// `UMeshBase::update_field`; returns the arrays that the stored field displaced. `target` should be
// the mesh the transfer's rows were built for: a block type missing on either side, or a block
// whose element count differs, stops the call before anything is stored.
template <Transfer T>
std::optional<mesh::FieldBase> apply_update(const T& op, mesh::UMeshBase& target, const std::string& name,
                                            const mesh::FieldBase& values, FieldNature nature,
                                            double default_value) {
  mesh::FieldBase result = op.apply(values, nature, default_value);
  check_rows_fit(result, target);
  return target.update_field(name, mesh::FieldBase::create(std::move(result.map)));
}

}  // namespace velkran::tools::transfer
