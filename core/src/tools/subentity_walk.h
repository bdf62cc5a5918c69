// The walk shared by the descending mesh, the boundaries and the neighbour graph: every element
// of one dimension, blocks in element-type order and elements in index order, with the rule that
// lists its sub-entities at a codimension. The rule is looked up once per block, and only for a
// block that has elements, so an empty block of a type without sub-entities stops nothing.
#pragma once

#include <span>

#include "element_traits/element_topo.h"
#include "element_traits/sorted_key_index.h"
#include "mesh/umesh.h"

namespace velkran::tools {

// How far ahead of the element being handled the walk announces elements, so that the hash
// table lines they will need are on their way from memory when their turn comes.
inline constexpr std::size_t kLookahead = 8;

// Calls f(id, rule, nodes) for every element of dimension `src`; the caller lists the element's
// sub-entities with element_traits::for_each_subentity(rule, nodes, ...). Before each element,
// ahead(rule, nodes) is called for the element kLookahead places further in the same block.
template <class F, class Ahead>
void for_each_element_with_rule(const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim, F&& f,
                                Ahead&& ahead) {
  for (const auto& [type, block] : mesh.element_blocks) {
    if (mesh::dimension(type) != src || block.len() == 0) continue;
    const element_traits::SubentityRule rule = element_traits::subentity_rule(type, codim);
    const auto& conn = block.connectivity;
    const std::size_t n = block.len();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kLookahead < n) ahead(rule, conn.index(i + kLookahead));
      f(mesh::ElementId{type, i}, rule, conn.index(i));
    }
  }
}

// A guess at the number of distinct sub-entities, to size the key table once instead of growing
// it: every sub-entity occurrence counted (poly rows by their length, an upper bound), halved at
// codimension 1 where an interior face or edge has two parents, quartered otherwise; never more
// vertices than nodes.
inline std::size_t expected_subentity_keys(const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim) {
  std::size_t occurrences = 0;
  for (const auto& [type, block] : mesh.element_blocks) {
    if (mesh::dimension(type) != src || block.len() == 0) continue;
    if (block.connectivity.is_regular()) {
      const element_traits::SubentityRule rule = element_traits::subentity_rule(type, codim);
      occurrences += block.len() * (rule.kind == element_traits::SubentityRule::Kind::Table ? rule.rows : 1);
    } else {
      occurrences += block.connectivity.poly().data.len();
    }
  }
  std::size_t keys = codim == mesh::Dimension::D1 ? occurrences / 2 : occurrences / 4;
  if (mesh::to_int(src) == mesh::to_int(codim)) keys = std::min(occurrences, mesh.num_nodes());
  return keys + 1;
}

// Prefetches the table slots of the sub-entity keys of one element.
inline void prefetch_subentity_keys(const element_traits::SortedKeyIndex& keys, const element_traits::SubentityRule& rule,
                                    std::span<const std::uint64_t> nodes) {
  element_traits::for_each_subentity(rule, nodes, [&](mesh::ElementType, std::span<const std::uint64_t> row) {
    keys.prefetch(element_traits::SortedVecKey(row));
  });
}

}  // namespace velkran::tools
