// The walk shared by the descending mesh, the boundaries and the neighbour graph: every element
// of one dimension, blocks in element-type order and elements in index order, numbered 0, 1, ...
// in that order (the element's unit), with the rule that lists its sub-entities at a
// codimension. Each element's sub-entities take consecutive positions in the list of all
// sub-entity occurrences, element after element; start()[u] is the position of unit u's first.
//
// The rule is looked up once per block, and only for a block that has elements, so an empty block
// of a type without sub-entities stops nothing. Building the walk lists every element once (to
// count its sub-entities) and stops as a sequential walk would: at the first element, in visiting
// order, whose node list the rule cannot read, or at the first block whose rule is refused.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <span>
#include <vector>

#include "element_traits/element_topo.h"
#include "mesh/umesh.h"
#include "tools/key_groups.h"

namespace velkran::tools {

class SubentityWalk {
 public:
  SubentityWalk(const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim);

  std::size_t elements() const { return start_.size() - 1; }
  std::size_t occurrences() const { return start_.back(); }
  std::span<const std::uint64_t> start() const { return start_; }
  mesh::ElementId element(std::size_t unit) const;
  // The unit whose sub-entities hold position pos (< occurrences()).
  std::size_t unit_at(std::uint64_t pos) const;

  // f(unit, sub_type, row) for every sub-entity of units [begin, end), in order; row is the
  // sub-entity's node list in the element's local order.
  template <class F>
  void for_each_subentity(std::size_t begin, std::size_t end, F&& f) const;

  // The sub-entity keys (rows sorted ascending), one unit per element.
  KeySource keys() const;
  // The key of the sub-entity at position pos (< occurrences()), into `key`.
  void key_at(std::uint64_t pos, std::vector<std::uint64_t>& key) const;

 private:
  struct Segment {
    mesh::ElementId first;  // type, and index 0
    const mesh::ConnectivityBase* conn;
    const std::uint64_t* regular = nullptr;  // the rows of a regular block
    std::size_t width = 0;
    element_traits::SubentityRule rule;
    std::size_t first_unit = 0;
    std::size_t units = 0;
  };

  std::span<const std::uint64_t> nodes(const Segment& s, std::size_t i) const {
    if (s.regular) return {s.regular + i * s.width, s.width};
    return s.conn->index(i);
  }
  const Segment& segment_of(std::size_t unit) const;
  std::uint64_t count(const Segment& s, std::size_t i) const;

  std::vector<Segment> segments_;
  std::vector<std::uint64_t> start_;
  std::size_t max_key_length_ = 0;
  std::size_t num_nodes_ = 0;
};

// The sub-entities of the elements of dimension src whose mark (key_groups.h) has `value` in its
// `mask` bits, as a new mesh over the parent's coordinates: each with the element type and node
// order its element lists it with, in position order. The descending mesh keeps the first
// occurrences, the boundary the only ones.
mesh::UMeshBase marked_subentities(const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim,
                                   std::uint8_t mask, std::uint8_t value);
// The same, with the mark of every sub-entity kept, per element type of the result in its order.
std::pair<mesh::UMeshBase, std::map<mesh::ElementType, std::vector<std::uint8_t>>> marked_subentities_with_marks(
    const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim, std::uint8_t mask, std::uint8_t value);

template <class F>
void SubentityWalk::for_each_subentity(std::size_t begin, std::size_t end, F&& f) const {
  for (const Segment& s : segments_) {
    const std::size_t b = std::max(begin, s.first_unit), e = std::min(end, s.first_unit + s.units);
    for (std::size_t u = b; u < e; ++u) {
      element_traits::for_each_subentity(s.rule, nodes(s, u - s.first_unit),
                                         [&](mesh::ElementType sub, std::span<const std::uint64_t> row) { f(u, sub, row); });
    }
  }
}

}  // namespace velkran::tools
