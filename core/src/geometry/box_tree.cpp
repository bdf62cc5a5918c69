#include "geometry/box_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velkran::geometry {

namespace {

// Up to this many boxes a leaf: a few tests of boxes cost less than another level of nodes.
constexpr std::size_t kLeafBoxes = 4;

}  // namespace

BoxTree::BoxTree(std::span<const Box2> boxes) {
  order_.resize(boxes.size());
  std::iota(order_.begin(), order_.end(), std::uint32_t{0});
  // Twice each box's centre, only ever compared; a box of a coordinate that is not a number (or of
  // infinite sides) goes where 0 would.
  std::vector<Point2> centres(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    for (int a = 0; a < 2; ++a) {
      const double c = boxes[i].lo[a] + boxes[i].hi[a];
      centres[i][a] = std::isnan(c) ? 0.0 : c;
    }
  }
  boxes_.assign(boxes.begin(), boxes.end());
  if (!boxes.empty()) build(0, static_cast<std::uint32_t>(boxes.size()), centres);
  for (std::size_t k = 0; k < order_.size(); ++k) boxes_[k] = boxes[order_[k]];
}

void BoxTree::build(std::uint32_t begin, std::uint32_t end, std::vector<Point2>& centres) {
  const std::size_t at = nodes_.size();
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box2 box{{inf, inf}, {-inf, -inf}};
  Point2 clo = box.lo, chi = box.hi;
  for (std::uint32_t k = begin; k < end; ++k) {
    const Box2& b = boxes_[order_[k]];
    const Point2& c = centres[order_[k]];
    for (int a = 0; a < 2; ++a) {
      // A coordinate that is not a number fails both comparisons and widens nothing.
      if (b.lo[a] < box.lo[a]) box.lo[a] = b.lo[a];
      if (b.hi[a] > box.hi[a]) box.hi[a] = b.hi[a];
      clo[a] = std::min(clo[a], c[a]);
      chi[a] = std::max(chi[a], c[a]);
    }
  }
  nodes_.push_back({box, begin, end, at + 1});
  if (end - begin <= kLeafBoxes) return;
  const int axis = chi[0] - clo[0] >= chi[1] - clo[1] ? 0 : 1;
  const std::uint32_t mid = begin + (end - begin) / 2;
  std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                   [&](std::uint32_t i, std::uint32_t j) {
                     return centres[i][axis] < centres[j][axis] || (centres[i][axis] == centres[j][axis] && i < j);
                   });
  build(begin, mid, centres);
  build(mid, end, centres);
  nodes_[at].skip = nodes_.size();
}

}  // namespace velkran::geometry
