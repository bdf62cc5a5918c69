/*
 * Implements the set operations of ElementIdsSet on its map from element type to IndexSet. These
 * cover building from ids or from a mesh's blocks, intersection and difference in place, and the
 * final conversion to ElementIds.
 */
#include "select/element_ids_set.h"

namespace velkran::select {

ElementIdsSet ElementIdsSet::from(const mesh::ElementIds& ids) {
  ElementIdsSet out;
  for (const auto& [t, list] : ids.ids) out.sets.emplace(t, IndexSet::from_list(list));
  return out;
}

ElementIdsSet ElementIdsSet::all_elements(const mesh::UMeshView& mesh) {
  ElementIdsSet out;
  for (const auto& [t, block] : mesh.element_blocks) out.sets.emplace(t, IndexSet::range(block.len()));
  return out;
}

void ElementIdsSet::intersection(const ElementIdsSet& other) {
  for (auto it = sets.begin(); it != sets.end();) {
    const auto o = other.sets.find(it->first);
    if (o != other.sets.end()) it->second.intersect(o->second);
    if (o == other.sets.end() || it->second.empty()) {
      // erase returns the following entry, which keeps the walk valid while types are dropped.
      it = sets.erase(it);
    } else {
      ++it;
    }
  }
}

void ElementIdsSet::difference(const ElementIdsSet& other) {
  for (const auto& [t, o] : other.sets) {
    const auto it = sets.find(t);
    if (it == sets.end()) continue;
    it->second.subtract(o);
    if (it->second.empty()) sets.erase(it);
  }
}

mesh::ElementIds ElementIdsSet::into_ids() && {
  mesh::ElementIds out;
  while (!sets.empty()) {
    // Extracting each node hands over its index set and frees the map entry before the next type
    // is converted.
    auto node = sets.extract(sets.begin());
    out.ids.emplace(node.key(), node.mapped().to_vector());
  }
  return out;
}

}  // namespace velkran::select
