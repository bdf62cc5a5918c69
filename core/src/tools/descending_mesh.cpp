#include "tools/descending_mesh.h"

#include "element_traits/sorted_key_index.h"
#include "mesh/element_appender.h"
#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

using element_traits::SortedVecKey;
using mesh::ElementType;

mesh::UMeshBase compute_descending(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                   std::optional<mesh::Dimension> target) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, target);
  mesh::ElementAppender out;
  element_traits::SortedKeyIndex seen;
  seen.reserve(expected_subentity_keys(mesh, dims.src, dims.codim));
  for_each_element_with_rule(
      mesh, dims.src, dims.codim,
      [&](mesh::ElementId, const element_traits::SubentityRule& rule, std::span<const std::uint64_t> nodes) {
        element_traits::for_each_subentity(rule, nodes, [&](ElementType sub, std::span<const std::uint64_t> row) {
          if (seen.insert(SortedVecKey(row)).second) out.add(sub, row);
        });
      },
      [&](const element_traits::SubentityRule& rule, std::span<const std::uint64_t> nodes) {
        prefetch_subentity_keys(seen, rule, nodes);
      });
  return std::move(out).finish(mesh.coords);
}

}  // namespace velkran::tools
