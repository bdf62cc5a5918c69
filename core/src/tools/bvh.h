// Bvh<D>: a packed bounding-volume hierarchy over axis-aligned single-precision boxes in 2 or 3
// dimensions, answering "which stored boxes overlap this box" and "which contain this point".
//
// Layout: one flat node array in depth-first order; an inner node's left child follows it
// directly and it stores the position of its right child; a leaf stores a run of the items,
// whose boxes are copied next to each other in leaf order so a query walks memory forwards.
// Build: top-down median splits along the widest axis of the box centres, at most kLeafSize
// items per leaf. The shape of the tree depends only on the boxes (ties broken by item number),
// so it is the same whatever the pool size; large subtrees are built on the worker pool.
//
// Tests are closed: touching boxes overlap, a point on a face is contained. A NaN query bound or
// coordinate matches nothing; an empty box (min = +inf, max = -inf) is never matched by a finite
// query.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velkran::tools {

template <int D>
struct Box {
  std::array<float, D> lo;
  std::array<float, D> hi;

  bool overlaps(const Box& q) const {
    for (int a = 0; a < D; ++a) {
      if (!(lo[a] <= q.hi[a] && hi[a] >= q.lo[a])) return false;
    }
    return true;
  }
  bool contains(const std::array<float, D>& p) const {
    for (int a = 0; a < D; ++a) {
      if (!(lo[a] <= p[a] && p[a] <= hi[a])) return false;
    }
    return true;
  }
};

template <int D>
class Bvh {
 public:
  static constexpr std::uint32_t kLeafSize = 4;

  Bvh() = default;
  // Builds over `boxes`; item i is boxes[i]. Stops beyond 2^31 items.
  explicit Bvh(std::span<const Box<D>> boxes);

  bool empty() const { return nodes_.empty(); }
  std::size_t num_nodes() const { return nodes_.size(); }
  // The leaf node holding each item.
  std::vector<std::uint32_t> leaf_of_items() const;

  // f(item) for every stored box that overlaps q / contains p, each once, in depth-first order.
  template <class F>
  void query_box(const Box<D>& q, F&& f) const {
    walk([&](const Box<D>& b) { return b.overlaps(q); }, f);
  }
  template <class F>
  void query_point(const std::array<float, D>& p, F&& f) const {
    walk([&](const Box<D>& b) { return b.contains(p); }, f);
  }

 private:
  struct Node {
    Box<D> box;
    std::uint32_t first;  // leaf: first slot of its items; inner: position of the right child
    std::uint32_t count;  // leaf: number of items; inner: 0
  };

  template <class Test, class F>
  void walk(Test&& test, F&& f) const {
    if (nodes_.empty()) return;
    std::uint32_t stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const std::uint32_t i = stack[--top];
      const Node& node = nodes_[i];
      if (!test(node.box)) continue;
      if (node.count > 0) {
        for (std::uint32_t s = node.first; s < node.first + node.count; ++s) {
          if (test(slot_boxes_[s])) f(slot_items_[s]);
        }
      } else {
        stack[top++] = node.first;  // right, visited after the left subtree
        stack[top++] = i + 1;
      }
    }
  }

  void build(std::span<const Box<D>> boxes, std::uint32_t* order, std::uint32_t n, std::uint32_t node,
             std::uint32_t slot, const std::vector<std::array<float, D>>& centres);

  std::vector<Node> nodes_;
  std::vector<Box<D>> slot_boxes_;         // item boxes in leaf order
  std::vector<std::uint32_t> slot_items_;  // item number of each slot
};

}  // namespace velkran::tools
