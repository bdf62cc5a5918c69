#include "tools/descending_mesh.h"

#include "tools/element_appender.h"
#include "tools/key_groups.h"
#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

mesh::UMeshBase compute_descending(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                   std::optional<mesh::Dimension> target) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, target);
  const SubentityWalk walk(mesh, dims.src, dims.codim);
  const auto marks = mark_first_occurrences(walk.keys());
  // The first occurrences, in position order, are the sub-entities in order of first appearance.
  return append_in_parallel(
      walk.elements(), mesh::kMinChunk,
      [&](std::size_t b, std::size_t e, ElementSink& out) {
        std::uint64_t pos = walk.start()[b];
        walk.for_each_subentity(b, e, [&](std::size_t, mesh::ElementType sub, std::span<const std::uint64_t> row) {
          if (marks[pos++] & kFirst) out.add(sub, row);
        });
      },
      mesh.coords);
}

}  // namespace velkran::tools
