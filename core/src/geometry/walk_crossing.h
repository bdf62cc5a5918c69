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
// the plane). A few edges are tested pair by pair; more are sorted along the axis on which their
// extents overlap less, and each is tested only against the edges whose extents meet its own on
// both axes: n log n plus the pairs whose boxes meet, never every pair of a long walk whose
// edges lie apart. The answer is the same on every run (the first crossing pair in that order).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "geometry/point.h"

namespace velkran::geometry {

std::optional<std::pair<std::size_t, std::size_t>> walk_crossing(std::span<const Point2> points);

}  // namespace velkran::geometry
