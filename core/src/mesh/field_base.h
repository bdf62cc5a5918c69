// FieldBase: one per-element field, as one array of 64-bit floats per element type. Axis 0 of
// each array runs over the elements of that type's block; further axes hold the components. A
// field carries no name: whoever stores it names it.
//
// The array type covers all storage forms (shared, view, copy-on-write, owned), so one record
// serves them all: `view` and `from` share buffers, `to_owned` copies. (`create` stands for the
// constructor named "new" elsewhere.)
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "mesh/debug_text.h"
#include "mesh/element_type.h"
#include "mesh/ndarray.h"

namespace velkran::mesh {

using ArraysByType = std::map<ElementType, ArrayF64>;

struct FieldBase {
  ArraysByType map;

  // Takes the map over; stops with "A field should not be empty." when it has no entry.
  static FieldBase create(ArraysByType map);
  // The check of `create`, for values that become a field later: stops with "A field should not
  // be empty." when `entries` is 0.
  static void require_entries(std::size_t entries);
  // The same arrays, no element data copied.
  FieldBase view() const { return create(map); }
  static FieldBase from(FieldBase owned) { return create(std::move(owned.map)); }
  // Every array copied into a fresh buffer.
  FieldBase to_owned() const;

  // The dimension of the first (smallest) element type; absent only without entries.
  std::optional<Dimension> dimension() const;
  std::vector<ElementType> element_types() const;
  // Stops with "Fields with element types {:?}, {:?} are not compatible for operation" unless both
  // fields hold exactly the same element types (shapes are not compared).
  void panic_if_incompatible_with(const FieldBase& other) const;
  // The same check on two lists of element types.
  static void panic_if_incompatible(const std::vector<ElementType>& self, const std::vector<ElementType>& other);

  bool operator==(const FieldBase&) const = default;
};

// "FieldBase({TRI3: <array>})"
void debug_fmt(DebugWriter& w, const FieldBase& f);

}  // namespace velkran::mesh
