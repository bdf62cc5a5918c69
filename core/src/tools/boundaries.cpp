/*
 * Resolves the optional dimensions to a source dimension and codimension and has the sub-entity
 * walk build the boundary mesh from them.
 */
#include "tools/boundaries.h"

#include "tools/key_groups.h"
#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

mesh::UMeshBase compute_submesh_with_n_neighbours(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                                  std::optional<mesh::Dimension> target) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, target);
  return marked_subentities(mesh, dims.src, dims.codim, 0xff, kOnly);
}

}  // namespace velkran::tools
