/*
 * Builds the packed hierarchy in two stages. The constructor computes every box centre over the
 * pool, sizes the node and slot arrays from the leaf count, and calls build on the whole index
 * range. build folds the bounds and the centre range of its items, then either writes a leaf or
 * splits at the median along the widest centre axis. The left child sits at node + 1 and the right
 * child right after the left subtree's nodes. Because every subtree's node, slot and order ranges
 * are known before it is built, the two halves write disjoint memory and can run on separate
 * workers.
 */
#include "tools/bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "mesh/parallel.h"
#include "mesh/stop.h"

namespace velkran::tools {

namespace {

// Subtrees larger than this are split over the worker pool.
constexpr std::uint32_t kParallelSubtree = 16384;

// A leaf holds as many items for every dimension and precision.
std::uint32_t leaves(std::uint32_t n) {
  // The split rule must match build's (n / 2 and n - n / 2). For example, n = 10 gives leaves(5) +
  // leaves(5), and leaves(5) = leaves(2) + leaves(3) = 2, so there are 4 leaves.
  if (n <= Bvh<2>::kLeafSize) return 1;
  return leaves(n / 2) + leaves(n - n / 2);
}

// Every inner node has two children, so the tree has one node fewer than twice its leaves; n = 10
// gives 7 nodes.
std::uint32_t nodes_for(std::uint32_t n) { return 2 * leaves(n) - 1; }

}  // namespace

void check_bvh_size(std::size_t n) {
  if (n >= (std::size_t{1} << 31)) {
    mesh::stop("The spatial index holds at most 2147483647 boxes, got " + std::to_string(n));
  }
}

template <int D, class T>
Bvh<D, T>::Bvh(std::span<const BoxT> boxes, std::span<const std::uint32_t> ids) {
  // No boxes leave nodes_ empty, so empty() is true and a walk returns at once.
  if (boxes.empty()) return;
  check_bvh_size(boxes.size());
  const auto n = static_cast<std::uint32_t>(boxes.size());
  // Box centres order the items along an axis; an empty box (NaN centre) sorts last.
  std::vector<std::array<T, D>> centres(n);
  mesh::parallel_for(n, [&](std::size_t i) {
    for (int a = 0; a < D; ++a) {
      // Adding halves instead of halving the sum keeps large finite bounds from overflowing. An
      // empty box gives inf * 0.5 + (-inf) * 0.5 = NaN, which is replaced by +inf.
      const T c = boxes[i].lo[a] * T(0.5) + boxes[i].hi[a] * T(0.5);
      centres[i][a] = std::isnan(c) ? std::numeric_limits<T>::infinity() : c;
    }
  }, 4096);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  nodes_.resize(nodes_for(n));
  slot_boxes_.resize(n);
  slot_items_.resize(n);
  build(boxes, ids, order.data(), n, 0, 0, centres);
}

template <int D, class T>
void Bvh<D, T>::build(std::span<const BoxT> boxes, std::span<const std::uint32_t> ids, std::uint32_t* order,
                      std::uint32_t n, std::uint32_t node, std::uint32_t slot,
                      const std::vector<std::array<T, D>>& centres) {
  constexpr T kInf = std::numeric_limits<T>::infinity();
  // The bounds and centre range start as an empty box so the min/max folds below take the first
  // item as is.
  BoxT bounds;
  std::array<T, D> clo, chi;
  bounds.lo.fill(kInf);
  bounds.hi.fill(-kInf);
  clo.fill(kInf);
  chi.fill(-kInf);
  for (std::uint32_t i = 0; i < n; ++i) {
    const BoxT& b = boxes[order[i]];
    const auto& c = centres[order[i]];
    for (int a = 0; a < D; ++a) {
      bounds.lo[a] = std::min(bounds.lo[a], b.lo[a]);
      bounds.hi[a] = std::max(bounds.hi[a], b.hi[a]);
      clo[a] = std::min(clo[a], c[a]);
      chi[a] = std::max(chi[a], c[a]);
    }
  }
  Node& out = nodes_[node];
  out.box = bounds;
  if (n <= kLeafSize) {
    out.first = slot;
    out.count = n;
    for (std::uint32_t i = 0; i < n; ++i) {
      slot_boxes_[slot + i] = boxes[order[i]];
      // With no ids, the item number is the box's position in the input.
      slot_items_[slot + i] = ids.empty() ? order[i] : ids[order[i]];
    }
    return;
  }
  int axis = 0;
  // Starting below zero lets an axis of zero extent still win, so all items on one centre still
  // pick axis 0.
  T widest = -1;
  for (int a = 0; a < D; ++a) {
    const T extent = chi[a] - clo[a];
    if (extent > widest) {
      widest = extent;
      axis = a;
    }
  }
  const std::uint32_t left_n = n / 2;
  // Afterwards the left_n smallest items by (centre, item) come first. Breaking ties on the index
  // makes the split, and so the tree, deterministic.
  std::nth_element(order, order + left_n, order + n, [&](std::uint32_t x, std::uint32_t y) {
    const T cx = centres[x][axis], cy = centres[y][axis];
    return cx < cy || (cx == cy && x < y);
  });
  // This skips the left subtree's nodes. For n = 10 at node 0: left_n = 5 and nodes_for(5) = 3, so
  // the right child is node 4.
  const std::uint32_t right = node + 1 + nodes_for(left_n);
  out.first = right;
  out.count = 0;
  const auto left_task = [&] { build(boxes, ids, order, left_n, node + 1, slot, centres); };
  const auto right_task = [&] { build(boxes, ids, order + left_n, n - left_n, right, slot + left_n, centres); };
  // Both halves read the same centres but write disjoint order, node and slot ranges.
  if (n > kParallelSubtree) {
    mesh::parallel_invoke(left_task, right_task);
  } else {
    left_task();
    right_task();
  }
}

// The four dimension and precision pairs the header's template is built for.
template class Bvh<2, float>;
template class Bvh<3, float>;
template class Bvh<2, double>;
template class Bvh<3, double>;

}  // namespace velkran::tools
