// The door through which the rest of the system evaluates a selection on a mesh.
//
//   select_ids(mesh, selection, dim)  -> {element type: selected indices, ascending, each once}
//   select_sets(mesh, selection, dim) -> the same as index sets, for a caller that writes the
//                                        lists into buffers of its own (IndexSet::write_to)
//
// The candidates are every element of every block, whatever its dimension; a block without
// elements is a candidate type too, so it may come back with an empty list. The target dimension
// only reaches leaves that evaluate field expressions. A stop anywhere in the evaluation reaches
// the caller; the mesh is only read.
#pragma once

#include <optional>

#include "mesh/element_type.h"
#include "mesh/umesh.h"
#include "select/element_ids_set.h"
#include "select/selection.h"

namespace velkran::select {

mesh::ElementIds select_ids(const mesh::UMeshBase& mesh, const Selection& selection,
                            std::optional<mesh::Dimension> dim = std::nullopt);

ElementIdsSet select_sets(const mesh::UMeshBase& mesh, const Selection& selection,
                          std::optional<mesh::Dimension> dim = std::nullopt);

}  // namespace velkran::select
