// Bvh<D, T>: a packed bounding-volume hierarchy over axis-aligned boxes in 2 or 3 dimensions, of
// single (T = float) or double precision, answering "which stored boxes overlap this box" and
// "which contain this point".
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
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velkran::tools {

template <int D, class T = float>
struct Box {
  std::array<T, D> lo;
  std::array<T, D> hi;

  bool overlaps(const Box& q) const {
    for (int a = 0; a < D; ++a) {
      if (!(lo[a] <= q.hi[a] && hi[a] >= q.lo[a])) return false;
    }
    return true;
  }
  bool contains(const std::array<T, D>& p) const {
    for (int a = 0; a < D; ++a) {
      if (!(lo[a] <= p[a] && p[a] <= hi[a])) return false;
    }
    return true;
  }
};

// Stops when n boxes are more than a hierarchy holds (2^31 - 1).
void check_bvh_size(std::size_t n);

template <int D, class T = float>
class Bvh {
 public:
  static constexpr std::uint32_t kLeafSize = 4;
  using BoxT = Box<D, T>;

  Bvh() = default;
  // Builds over `boxes`; boxes[i] is item ids[i], or item i when `ids` is empty. Stops beyond
  // 2^31 boxes.
  explicit Bvh(std::span<const BoxT> boxes, std::span<const std::uint32_t> ids = {});

  bool empty() const { return nodes_.empty(); }
  std::size_t num_nodes() const { return nodes_.size(); }
  // f(item, leaf) for every item and the leaf node that holds it, in leaf order.
  template <class F>
  void for_each_leaf_item(F&& f) const {
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      const Node& node = nodes_[i];
      for (std::uint32_t s = node.first; node.count > 0 && s < node.first + node.count; ++s) f(slot_items_[s], i);
    }
  }

  // f(item) for every stored box that overlaps q / contains p, each once, in depth-first order.
  template <class F>
  void query_box(const BoxT& q, F&& f) const {
    walk([&](const BoxT& b) { return b.overlaps(q); }, f);
  }
  template <class F>
  void query_point(const std::array<T, D>& p, F&& f) const {
    walk([&](const BoxT& b) { return b.contains(p); }, f);
  }

 private:
  struct Node {
    BoxT box;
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

  void build(std::span<const BoxT> boxes, std::span<const std::uint32_t> ids, std::uint32_t* order,
             std::uint32_t n, std::uint32_t node, std::uint32_t slot, const std::vector<std::array<T, D>>& centres);

  std::vector<Node> nodes_;
  std::vector<BoxT> slot_boxes_;           // item boxes in leaf order
  std::vector<std::uint32_t> slot_items_;  // item number of each slot
};

}  // namespace velkran::tools
