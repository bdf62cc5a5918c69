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

template <int D>
std::uint32_t leaves(std::uint32_t n) {
  if (n <= Bvh<D>::kLeafSize) return 1;
  return leaves<D>(n / 2) + leaves<D>(n - n / 2);
}

template <int D>
std::uint32_t nodes_for(std::uint32_t n) {
  return 2 * leaves<D>(n) - 1;
}

}  // namespace

template <int D>
Bvh<D>::Bvh(std::span<const Box<D>> boxes) {
  if (boxes.empty()) return;
  if (boxes.size() >= (std::size_t{1} << 31)) {
    mesh::stop("The spatial index holds at most 2147483647 boxes, got " + std::to_string(boxes.size()));
  }
  const auto n = static_cast<std::uint32_t>(boxes.size());
  // Box centres order the items along an axis; an empty box (NaN centre) sorts last.
  std::vector<std::array<float, D>> centres(n);
  mesh::parallel_for(n, [&](std::size_t i) {
    for (int a = 0; a < D; ++a) {
      const float c = boxes[i].lo[a] * 0.5f + boxes[i].hi[a] * 0.5f;
      centres[i][a] = std::isnan(c) ? std::numeric_limits<float>::infinity() : c;
    }
  }, 4096);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  nodes_.resize(nodes_for<D>(n));
  slot_boxes_.resize(n);
  slot_items_.resize(n);
  build(boxes, order.data(), n, 0, 0, centres);
}

template <int D>
void Bvh<D>::build(std::span<const Box<D>> boxes, std::uint32_t* order, std::uint32_t n, std::uint32_t node,
                   std::uint32_t slot, const std::vector<std::array<float, D>>& centres) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Box<D> bounds;
  std::array<float, D> clo, chi;
  bounds.lo.fill(kInf);
  bounds.hi.fill(-kInf);
  clo.fill(kInf);
  chi.fill(-kInf);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Box<D>& b = boxes[order[i]];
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
      slot_items_[slot + i] = order[i];
    }
    return;
  }
  int axis = 0;
  float widest = -1.0f;
  for (int a = 0; a < D; ++a) {
    const float extent = chi[a] - clo[a];
    if (extent > widest) {
      widest = extent;
      axis = a;
    }
  }
  const std::uint32_t left_n = n / 2;
  std::nth_element(order, order + left_n, order + n, [&](std::uint32_t x, std::uint32_t y) {
    const float cx = centres[x][axis], cy = centres[y][axis];
    return cx < cy || (cx == cy && x < y);
  });
  const std::uint32_t right = node + 1 + nodes_for<D>(left_n);
  out.first = right;
  out.count = 0;
  const auto left_task = [&] { build(boxes, order, left_n, node + 1, slot, centres); };
  const auto right_task = [&] { build(boxes, order + left_n, n - left_n, right, slot + left_n, centres); };
  if (n > kParallelSubtree) {
    mesh::parallel_invoke(left_task, right_task);
  } else {
    left_task();
    right_task();
  }
}

template <int D>
std::vector<std::uint32_t> Bvh<D>::leaf_of_items() const {
  std::vector<std::uint32_t> out(slot_items_.size(), 0);
  for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    for (std::uint32_t s = node.first; node.count > 0 && s < node.first + node.count; ++s) out[slot_items_[s]] = i;
  }
  return out;
}

template class Bvh<2>;
template class Bvh<3>;

}  // namespace velkran::tools
