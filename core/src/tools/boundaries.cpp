#include "tools/boundaries.h"

#include <algorithm>

#include "element_traits/sorted_key_index.h"
#include "mesh/element_appender.h"
#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

using element_traits::SortedVecKey;
using mesh::ElementId;
using mesh::ElementType;

mesh::UMeshBase compute_submesh_with_n_neighbours(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                                  std::optional<mesh::Dimension> target) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, target);

  // Counting pass. Only "once" matters, so the count saturates.
  element_traits::SortedKeyIndex keys;
  keys.reserve(expected_subentity_keys(mesh, dims.src, dims.codim));
  std::vector<ElementId> parent;
  std::vector<std::uint8_t> seen_again;
  for_each_element_with_rule(
      mesh, dims.src, dims.codim,
      [&](ElementId id, const element_traits::SubentityRule& rule, std::span<const std::uint64_t> nodes) {
        element_traits::for_each_subentity(rule, nodes, [&](ElementType, std::span<const std::uint64_t> row) {
          const auto [k, inserted] = keys.insert(SortedVecKey(row));
          if (inserted) {
            parent.push_back(id);
            seen_again.push_back(0);
          } else {
            seen_again[k] = 1;
          }
        });
      },
      [&](const element_traits::SubentityRule& rule, std::span<const std::uint64_t> nodes) {
        prefetch_subentity_keys(keys, rule, nodes);
      });

  // Emitting pass, keys in order of first appearance.
  mesh::ElementAppender out;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (seen_again[k]) continue;
    const auto key = keys.nodes(k);
    const auto* block = mesh.block(parent[k].type);
    const auto nodes = block->connectivity.index(parent[k].index);
    element_traits::for_each_subentity(parent[k].type, nodes, dims.codim,
                                       [&](ElementType sub, std::span<const std::uint64_t> row) {
                                         const SortedVecKey sorted(row);
                                         if (std::ranges::equal(sorted.nodes(), key)) out.add(sub, row);
                                       });
  }
  return std::move(out).finish(mesh.coords);
}

}  // namespace velkran::tools
