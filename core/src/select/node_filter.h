// Node filters: the candidates whose nodes pass a test. The region cases test each node's
// coordinate row (box, rectangle, sphere, circle); `Ids` tests node numbers against a list. With
// `all` every node of an element must pass, so an element without nodes passes; without it one
// passing node suffices, so an element without nodes fails. Nodes are tested in node-list order
// up to the first that decides; the face separators of a polyhedron are skipped.
//
// Stops, each at the first node actually tested (so never on an empty candidate set or on
// elements without nodes): a node number beyond the coordinate rows, and a coordinate width other
// than the test's with "Coords should have 3 components." (BBox), "Coords should have 2
// components." (Rect) or "Coords should have N components." (Sphere, Circle). `Ids` reads no
// coordinates: a listed id that names no node simply matches nothing.
#pragma once

#include <string>

#include "mesh/umesh.h"
#include "select/element_ids_set.h"
#include "select/selection.h"

namespace velkran::select {

// Stops on a candidate type that has no block in the mesh.
[[noreturn]] void stop_no_block(mesh::ElementType t);

// The candidates that pass, decided one by one on the pool: decide_of(block) gives the test of
// one index of that block (made once per type that has candidates). Shared by the node and the
// centroid filters.
template <class DecideOf>
ElementIdsSet filter_candidates(const mesh::UMeshView& mesh, const ElementIdsSet& candidates, DecideOf&& decide_of) {
  return candidates.filter([&](mesh::ElementType t, const IndexSet& set) {
    const auto* block = mesh.block(t);
    if (block == nullptr) stop_no_block(t);
    return set.filter(decide_of(*block));
  });
}

namespace node {

ElementIdsSet filter(const NodeSelection& selection, const mesh::UMeshView& mesh, const ElementIdsSet& candidates);

}  // namespace node

}  // namespace velkran::select
