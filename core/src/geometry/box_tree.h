// A tree over boxes in the plane, to find the boxes that hold a point among many, wherever they lie.
//
//   BoxTree tree(boxes);   tree.holding(p, f)   calls f(i) for every box i that holds p
//
// A box holds the points of its closed rectangle; a box with a coordinate that is not a number
// holds none. The tree splits the boxes in halves by their centres, across the wider spread of
// the centres, down to a few boxes a leaf; each node keeps the box around its boxes. So it
// adapts to where the boxes lie: boxes packed into a corner of a wide region are split as finely
// as boxes spread over it, and a point meets the few boxes near it and those that reach over it.
// Built in O(n log n); a query costs O(log n) plus the nodes whose box holds the point and the
// boxes that do. Nothing changes after construction, so any number of threads may query at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/point.h"

namespace velkran::geometry {

struct Box2 {
  Point2 lo, hi;
  bool holds(const Point2& p) const { return p[0] >= lo[0] && p[0] <= hi[0] && p[1] >= lo[1] && p[1] <= hi[1]; }
};

class BoxTree {
 public:
  BoxTree() = default;
  explicit BoxTree(std::span<const Box2> boxes);

  // Calls f(i) for every box i that holds p, in no particular order.
  template <class F>
  void holding(const Point2& p, F&& f) const {
    for (std::size_t n = 0; n < nodes_.size();) {
      const Node& node = nodes_[n];
      if (!node.box.holds(p)) {
        n = node.skip;
        continue;
      }
      if (node.skip != n + 1) {  // an inner node: its first child follows it
        ++n;
        continue;
      }
      for (std::uint32_t k = node.begin; k < node.end; ++k) {
        if (boxes_[k].holds(p)) f(std::size_t{order_[k]});
      }
      n = node.skip;
    }
  }

 private:
  // Nodes in depth-first order: an inner node is followed by its two subtrees; `skip` is the
  // node after its own subtree. A leaf holds the boxes [begin, end) of `boxes_` (in tree order).
  struct Node {
    Box2 box;
    std::uint32_t begin, end;
    std::size_t skip;
  };
  void build(std::uint32_t begin, std::uint32_t end, std::vector<Point2>& centres);

  std::vector<Node> nodes_;
  std::vector<Box2> boxes_;            // the boxes in tree order
  std::vector<std::uint32_t> order_;   // their indices as given
};

}  // namespace velkran::geometry
