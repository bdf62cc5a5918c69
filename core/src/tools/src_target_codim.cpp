/*
 * Resolves a topology request's dimensions: a missing src falls back to the mesh's topological
 * dimension, a missing target to src minus one, and codim is their difference.
 */
#include "tools/src_target_codim.h"

namespace velkran::tools {

using mesh::Dimension;

SrcTargetCodim compute_src_target_codim(const mesh::UMeshView& mesh, std::optional<Dimension> src,
                                        std::optional<Dimension> target) {
  if (!src) {
    src = mesh.topological_dimension();
    if (!src) mesh::stop("the mesh has no element block, so it has no topological dimension");
  }
  if (!target) return {*src, *src - Dimension::D1, Dimension::D1};
  return {*src, *target, *src - *target};
}

}  // namespace velkran::tools
