/*
 * Evaluates a selection with every element of the mesh as a candidate and, for `select_ids`,
 * converts the resulting sets into id lists.
 */
#include "select/select_ids.h"

namespace velkran::select {

mesh::ElementIds select_ids(const mesh::UMeshBase& mesh, const Selection& selection,
                            std::optional<mesh::Dimension> dim) {
  return select_sets(mesh, selection, dim).into_ids();
}

ElementIdsSet select_sets(const mesh::UMeshBase& mesh, const Selection& selection,
                          std::optional<mesh::Dimension> dim) {
  return selection.select(mesh.view(), ElementIdsSet::all_elements(mesh), dim);
}

}  // namespace velkran::select
