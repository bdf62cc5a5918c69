// The boundary: the sub-entities that occur exactly once among the sub-entities of the elements
// of one dimension, as elements of a new mesh over the parent's nodes.
//
// In: a mesh (only read) and the optional source and target dimensions, resolved by
// compute_src_target_codim. Out: a new mesh sharing the parent's coordinate array; each boundary
// sub-entity keeps the element type and node order it has in its only parent (the orientation of
// that parent's local table); families 0, no fields, no groups. Occurrences are counted, not
// parents: a sub-entity listed twice by one element, or shared by three elements, is not on the
// boundary. Within each block the sub-entities come in order of first appearance.
//
// Runs over the pool: the keys are grouped in parallel (key_groups.h), the only occurrence of
// every key seen once is marked, and parallel chunks of elements append their marked
// sub-entities, joined in element order; the result is the same for every pool size.
#pragma once

#include <optional>

#include "mesh/umesh.h"

namespace velkran::tools {

mesh::UMeshBase compute_submesh_with_n_neighbours(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                                  std::optional<mesh::Dimension> target);

}  // namespace velkran::tools
