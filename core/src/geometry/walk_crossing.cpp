#include "geometry/walk_crossing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/predicates.h"
#include "geometry/walk_winding.h"
#include "geometry/walk_sweep.h"

namespace velkran::geometry {

namespace {

// Walks of up to this many edges are tested pair by pair.
constexpr std::size_t kPairwiseEdges = 16;

bool within_box(const Point2& p, const Point2& a, const Point2& b) {
  return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
         p[1] <= std::max(a[1], b[1]);
}

// walk_sweep's answer for a short walk: every point against every edge.
WalkSweep pairwise(std::span<const Point2> points) {
  const std::size_t n = points.size();
  const auto end_of = [&](std::size_t k) { return k + 1 == n ? 0 : k + 1; };
  // side[e][k]: point k against the line of edge e (0 for the edge's own ends and for an edge of
  // one point).
  double side[kPairwiseEdges][kPairwiseEdges];
  // A point given twice or inside an edge lies on the line of some edge (the edge from its twin,
  // or an edge of one point).
  bool on_a_line = false;
  for (std::size_t e = 0; e < n; ++e) {
    const std::size_t f = end_of(e);
    const Point2 a = points[e], b = points[f];
    double* row = side[e];
    row[e] = row[f] = 0.0;
    if (a == b) {
      on_a_line = true;
      for (std::size_t k = 0; k < n; ++k) row[k] = 0.0;
      continue;
    }
    for (std::size_t k = end_of(f); k != e; k = end_of(k)) {
      row[k] = orient2d(a, b, points[k]);
      on_a_line = on_a_line || row[k] == 0.0;
    }
  }
  WalkSweep result;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (on_both_sides(side[i][j], side[i][end_of(j)]) && on_both_sides(side[j][i], side[j][end_of(i)])) {
        result.crossing = std::pair{i, j};
        return result;
      }
    }
  }
  if (!on_a_line) return result;
  for (std::size_t k = 0; k < n && !result.repeated; ++k) {
    for (std::size_t l = k + 1; l < n; ++l) result.repeated = result.repeated || points[k] == points[l];
  }
  for (std::size_t e = 0; e < n; ++e) {
    const Point2 &a = points[e], &b = points[end_of(e)];
    for (std::size_t k = 0; k < n; ++k) {
      // On the line of a proper edge, between its ends and at neither.
      const Point2& p = points[k];
      if (side[e][k] != 0.0 || k == e || k == end_of(e) || a == b || p == a || p == b || !within_box(p, a, b)) {
        continue;
      }
      result.inside.push_back({k, e});
    }
  }
  return result;
}

}  // namespace

std::optional<WalkCrossing> walk_crossing(std::span<const Point2> points, bool* touches) {
  if (touches != nullptr) *touches = false;
  // Three edges or fewer each share an end with every other and wind round one region at most.
  if (points.size() < 4) return std::nullopt;
  const WalkSweep swept = points.size() <= kPairwiseEdges ? pairwise(points) : walk_sweep(points);
  if (swept.crossing) return WalkCrossing{swept.crossing->first, swept.crossing->second, std::nullopt};
  if (!swept.repeated && swept.inside.empty()) return std::nullopt;
  auto crossing = winding_crossing(points, swept.inside);
  if (touches != nullptr) *touches = !crossing;
  return crossing;
}

std::string crossing_place(const WalkCrossing& crossing, std::span<const std::uint64_t> ring) {
  if (crossing.point) return " at node " + std::to_string(ring[*crossing.point]) + ", which its walk passes twice,";
  const auto edge = [&](std::size_t k) {
    return "from node " + std::to_string(ring[k]) + " to node " + std::to_string(ring[k + 1 == ring.size() ? 0 : k + 1]);
  };
  return " (its edge " + edge(crossing.first) + " crosses its edge " + edge(crossing.second) + "),";
}

}  // namespace velkran::geometry
