#include "fields/unary.h"

namespace velkran::fields {

PendingField pending_mapv(PendingField field, UnaryOp op) {
  PendingField out;
  for (auto& [t, e] : field) out.emplace(t, Elementwise::unary(op, std::move(e)));
  mesh::FieldBase::require_entries(out.size());
  return out;
}

mesh::FieldBase mapv(mesh::FieldBase field, UnaryOp op) { return computed(pending_mapv(pending(std::move(field)), op)); }

}  // namespace velkran::fields
