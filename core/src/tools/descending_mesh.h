// The descending mesh: every distinct sub-entity (face, edge or node) of the elements of one
// dimension, once, as elements of a new mesh over the parent's nodes.
//
// In: a mesh (only read) and the optional source and target dimensions, resolved by
// compute_src_target_codim. Out: a new mesh that shares the parent's coordinate array (same node
// numbering, unused nodes kept) and holds each sub-entity in order of first appearance, with the
// element type and node order it has in the first element that lists it; families 0, no fields,
// no groups. Sub-entities are told apart by their sorted node lists (SortedVecKey).
//
// Runs over the pool: the keys are grouped in parallel (key_groups.h), every first occurrence is
// marked, and parallel chunks of elements append their marked sub-entities, joined in element
// order; the numbering is the sequential one for every pool size.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::tools {

mesh::UMeshBase compute_descending(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                   std::optional<mesh::Dimension> target);

// The descending mesh, with for each of its sub-entities (per element type, in the mesh's order)
// whether it occurs only once among the sub-entities of the elements: whether it lies on their
// boundary. One grouping of the keys serves both.
struct DescendingWithBoundary {
  mesh::UMeshBase mesh;
  std::map<mesh::ElementType, std::vector<std::uint8_t>> once;
};
DescendingWithBoundary compute_descending_with_boundary(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                                        std::optional<mesh::Dimension> target);

}  // namespace velkran::tools
