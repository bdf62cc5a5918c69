#include "tools/descending_mesh.h"

#include "tools/key_groups.h"
#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

mesh::UMeshBase compute_descending(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                   std::optional<mesh::Dimension> target) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, target);
  // The first occurrences, in position order, are the sub-entities in order of first appearance.
  return marked_subentities(mesh, dims.src, dims.codim, kFirst, kFirst);
}

}  // namespace velkran::tools
