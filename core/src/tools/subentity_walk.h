// The walk shared by the descending mesh, the boundaries and the neighbour graph: every element
// of one dimension, blocks in element-type order and elements in index order, with the rule that
// lists its sub-entities at a codimension. The rule is looked up once per block, and only for a
// block that has elements, so an empty block of a type without sub-entities stops nothing.
#pragma once

#include <span>

#include "element_traits/element_topo.h"
#include "mesh/umesh.h"

namespace velkran::tools {

// Calls f(id, rule, nodes) for every element of dimension `src`; the caller lists the element's
// sub-entities with element_traits::for_each_subentity(rule, nodes, ...).
template <class F>
void for_each_element_with_rule(const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim, F&& f) {
  for (const auto& [type, block] : mesh.element_blocks) {
    if (mesh::dimension(type) != src || block.len() == 0) continue;
    const element_traits::SubentityRule rule = element_traits::subentity_rule(type, codim);
    std::uint64_t index = 0;
    block.connectivity.for_each([&](std::span<const std::uint64_t> nodes) {
      f(mesh::ElementId{type, index}, rule, nodes);
      ++index;
    });
  }
}

}  // namespace velkran::tools
