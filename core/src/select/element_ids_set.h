// ElementIdsSet: the working set of selections. Element indices grouped by element type, the
// types walked in element-type order. A selection receives its candidates as one set and returns
// the candidates it keeps as another; the mesh entry point turns the last one into `ElementIds`.
//
// A type may be present with an empty set: built from `ElementIds` that list it with no index,
// or left alone by a difference. The empty set holds no type at all. Each operation says when it
// drops empty types.
//
// Copying a set copies every index set (the deep copy that both operands of a binary selection
// start from); moving it is cheap.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "select/index_set.h"

namespace velkran::select {

struct ElementIdsSet {
  std::map<mesh::ElementType, IndexSet> sets;

  // Every type of the ids with its indices held once; a type listed without indices stays, empty.
  static ElementIdsSet from(const mesh::ElementIds& ids);
  // For every block of the mesh, its type with the indices 0 .. n - 1 (an empty block gives its
  // type with an empty set; a mesh without blocks gives the empty set).
  static ElementIdsSet all_elements(const mesh::UMeshView& mesh);

  // Keeps the elements that the other set holds too; drops every type that ends up empty (or was
  // empty) and every type the other set lacks.
  void intersection(const ElementIdsSet& other);
  // Removes the elements that the other set holds. A type that becomes empty is dropped; types
  // that the other set lacks stay as they are, empty ones included.
  void difference(const ElementIdsSet& other);

  // Every element, types in ascending order and each type's indices ascending, on the calling
  // thread.
  template <class F>
  void for_each(F&& f) const;
  // The elements that pass: keep_of(type, set) returns the part of the type's set to keep. The
  // types run concurrently (and `IndexSet::filter` spreads the indices of one type over the pool
  // again). Types with an empty set are not visited; types left without an element are absent
  // from the result. A stop in keep_of reaches the caller, the earliest type's first.
  template <class KeepOf>
  ElementIdsSet filter(KeepOf&& keep_of) const;

  // The elements as `ElementIds`, each type's indices ascending (an empty set gives an empty
  // list); consumes the set type by type.
  mesh::ElementIds into_ids() &&;
};

template <class F>
void ElementIdsSet::for_each(F&& f) const {
  for (const auto& [t, s] : sets) s.for_each([&](std::uint64_t i) { f(mesh::ElementId{t, i}); });
}

template <class KeepOf>
ElementIdsSet ElementIdsSet::filter(KeepOf&& keep_of) const {
  std::vector<std::pair<mesh::ElementType, const IndexSet*>> work;
  for (const auto& [t, s] : sets) {
    if (!s.empty()) work.emplace_back(t, &s);
  }
  auto kept = mesh::parallel_map<IndexSet>(
      work.size(), [&](std::size_t k) { return keep_of(work[k].first, *work[k].second); }, 1);
  ElementIdsSet out;
  for (std::size_t k = 0; k < work.size(); ++k) {
    if (!kept[k].empty()) out.sets.emplace(work[k].first, std::move(kept[k]));
  }
  return out;
}

}  // namespace velkran::select
