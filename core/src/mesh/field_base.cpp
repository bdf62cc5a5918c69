/*
 * A per-element field stored as one float array per element type in an ordered map; every
 * construction path goes through create, which rejects an empty map, and fields are compared by
 * their element-type lists.
 */
#include "mesh/field_base.h"

#include "mesh/ndarray_text.h"
#include "mesh/stop.h"

namespace velkran::mesh {

FieldBase FieldBase::create(ArraysByType map) {
  require_entries(map.size());
  return FieldBase{std::move(map)};
}

void FieldBase::require_entries(std::size_t entries) {
  if (entries == 0) stop("A field should not be empty.");
}

FieldBase FieldBase::to_owned() const {
  ArraysByType out;
  // Each array is deep-copied, and the result passes through create, so the non-empty check runs
  // again.
  for (const auto& [t, a] : map) out.emplace(t, a.deep_copy());
  return create(std::move(out));
}

std::optional<Dimension> FieldBase::dimension() const {
  if (map.empty()) return std::nullopt;
  // The map is ordered by ElementType, so begin() is the smallest type, whose dimension is never
  // above the others'.
  return mesh::dimension(map.begin()->first);
}

std::vector<ElementType> FieldBase::element_types() const {
  std::vector<ElementType> out;
  // Listed in map order, which lets the comparison below be a plain list equality.
  for (const auto& [t, a] : map) out.push_back(t);
  return out;
}

void FieldBase::panic_if_incompatible_with(const FieldBase& other) const {
  panic_if_incompatible(element_types(), other.element_types());
}

void FieldBase::panic_if_incompatible(const std::vector<ElementType>& mine, const std::vector<ElementType>& theirs) {
  if (mine != theirs) {
    stop("Fields with element types " + type_list_text(mine) + ", " + type_list_text(theirs) +
         " are not compatible for operation");
  }
}

void debug_fmt(DebugWriter& w, const FieldBase& f) {
  TupleWriter(w, "FieldBase").item([&] { debug_fmt(w, f.map); }).finish();
}

}  // namespace velkran::mesh
