#include "geometry/walk_crossing.h"

#include <algorithm>

#include "geometry/predicates.h"
#include "geometry/walk_sweep.h"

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

  const WalkSweep swept = walk_sweep(points);
  return swept.crossing;
}

}  // namespace velkran::geometry
