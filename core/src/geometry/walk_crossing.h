// Whether a closed walk through points in the plane crosses itself.
//
//   walk_crossing(points) -> two edges (i, j), i < j, that cross, or none
//
// Edge k runs from point k to point k + 1, the last back to the first. Two edges cross when each
// one's ends lie strictly on both sides of the other's line, as the exact orientation predicate
// decides: then the walk bounds no region, and which side of it is inside cannot be told. A walk
// that only touches itself does not cross: a slit or a keyhole's bridge run there and back, a
// point repeated, a vertex lying on another edge, two edges overlapping along one line, a
// clockwise walk.
//
// Points must be finite (the predicate is exact only within its range, about 1e-150 to 1e150 in
// the plane). A few edges are tested pair by pair (the first crossing pair in order); a longer
// walk is swept once in order of its points (walk_sweep.h: n log n, however its edges gather
// round a point). The answer is the same on every run.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "geometry/point.h"

namespace velkran::geometry {

std::optional<std::pair<std::size_t, std::size_t>> walk_crossing(std::span<const Point2> points);

}  // namespace velkran::geometry
