#include "geometry/walk_crossing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "geometry/predicates.h"

namespace velkran::geometry {

namespace {

// Walks of up to this many edges are tested pair by pair.
constexpr std::size_t kPairwiseEdges = 16;

// Strictly on both sides: both orientations nonzero and of opposite signs.
bool apart(double o1, double o2) { return (o1 > 0.0 && o2 < 0.0) || (o1 < 0.0 && o2 > 0.0); }

bool cross(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  return apart(orient2d(a, b, c), orient2d(a, b, d)) && apart(orient2d(c, d, a), orient2d(c, d, b));
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> walk_crossing(std::span<const Point2> points) {
  const std::size_t n = points.size();
  // Three edges or fewer each share an end with every other.
  if (n < 4) return std::nullopt;
  const auto end_of = [&](std::size_t k) -> const Point2& { return points[k + 1 == n ? 0 : k + 1]; };
  const auto test = [&](std::size_t i, std::size_t j) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (cross(points[i], end_of(i), points[j], end_of(j))) return std::pair{std::min(i, j), std::max(i, j)};
    return std::nullopt;
  };
  if (n <= kPairwiseEdges) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 2; j < n; ++j) {
        if (const auto found = test(i, j)) return found;
      }
    }
    return std::nullopt;
  }

  // Each edge's extent on both axes; the sweep axis is the one on which the extents cover the
  // walk's extent fewer times over.
  struct Extent {
    std::array<double, 2> lo, hi;
  };
  std::vector<Extent> extents(n);
  std::array<double, 2> covered{0.0, 0.0}, lo{points[0][0], points[0][1]}, hi = lo;
  for (std::size_t k = 0; k < n; ++k) {
    const Point2 &a = points[k], &b = end_of(k);
    for (int axis = 0; axis < 2; ++axis) {
      extents[k].lo[axis] = std::min(a[axis], b[axis]);
      extents[k].hi[axis] = std::max(a[axis], b[axis]);
      covered[axis] += extents[k].hi[axis] - extents[k].lo[axis];
      lo[axis] = std::min(lo[axis], a[axis]);
      hi[axis] = std::max(hi[axis], a[axis]);
    }
  }
  // covered / width compared without dividing by a width of zero.
  const int along = covered[0] * (hi[1] - lo[1]) <= covered[1] * (hi[0] - lo[0]) ? 0 : 1;
  const int across = 1 - along;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return extents[x].lo[along] < extents[y].lo[along] || (extents[x].lo[along] == extents[y].lo[along] && x < y);
  });
  for (std::size_t p = 0; p < n; ++p) {
    const Extent& e = extents[order[p]];
    for (std::size_t q = p + 1; q < n && extents[order[q]].lo[along] <= e.hi[along]; ++q) {
      const Extent& f = extents[order[q]];
      if (f.lo[across] > e.hi[across] || f.hi[across] < e.lo[across]) continue;
      if (const auto found = test(order[p], order[q])) return found;
    }
  }
  return std::nullopt;
}

}  // namespace velkran::geometry
