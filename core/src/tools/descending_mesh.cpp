/*
 * Both functions resolve the source dimension and codimension, then take the sub-entities marked
 * kFirst as the descending mesh. The boundary variant also returns the per-sub-entity marks,
 * turned into flags.
 */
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

DescendingWithBoundary compute_descending_with_boundary(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                                        std::optional<mesh::Dimension> target) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, target);
  auto [sub, marks] = marked_subentities_with_marks(mesh, dims.src, dims.codim, kFirst, kFirst);
  for (auto& [type, list] : marks) {
    // A mark becomes 1 when its key occurred once (kOnly) and 0 when it repeated, rewriting the
    // marks in place.
    for (std::uint8_t& m : list) m = m == kOnly;
  }
  return {std::move(sub), std::move(marks)};
}

}  // namespace velkran::tools
