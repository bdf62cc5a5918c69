// The edges of a closed walk swept once in order of its points (walk_crossing's first half for
// long walks).
//
//   walk_sweep(points) -> two edges that cross, or every point lying inside an edge and whether a
//                         point is given twice
//
// Edge k runs from point k to point k + 1, the last back to the first. Two edges cross when each
// one's ends lie strictly on both sides of the other's line (the exact orientation predicate).
// The sweep visits the points in lexicographic order (x, then y) and keeps the edges that span the
// sweep ordered from below to above; an edge is compared with its neighbours when it comes in and
// the two edges on either side of one when it leaves. Touching edges keep their order, so a
// crossing cannot hide: just before the first place where two edges cross, the edges between them
// all pass through that place, and the first two of them that are not on one line cross there and
// meet as neighbours by the time the edges that end there have left. Until then the edges that
// hold a point of the walk inside them stand together, next to where the point would stand, and
// are listed. The edges' order holds without any crossing in front of the sweep, so the sweep
// stops at the first crossing it meets, which is the same on every run. O(n log n) plus the
// points listed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geometry/point.h"

namespace velkran::geometry {

// points[vertex] lies strictly inside edge `edge` (from points[edge] to the next point).
struct VertexInEdge {
  std::size_t vertex;
  std::size_t edge;
};

struct WalkSweep {
  // Two edges that cross (first < second); nothing else is filled then.
  std::optional<std::pair<std::size_t, std::size_t>> crossing;
  // Each point of the walk inside an edge, once per place and edge (the first point there).
  std::vector<VertexInEdge> inside;
  // Two points of the walk at one place.
  bool repeated = false;
};

WalkSweep walk_sweep(std::span<const Point2> points);

// The indices of the points in the order the sweep visits them: lexicographic (x, then y), points
// at one place by index.
std::vector<std::size_t> lexicographic_order(std::span<const Point2> points);

// Whether two orientations put two points strictly on both sides of a line: both nonzero and of
// opposite signs.
inline bool on_both_sides(double o1, double o2) { return (o1 > 0.0 && o2 < 0.0) || (o1 < 0.0 && o2 > 0.0); }

}  // namespace velkran::geometry
