// Whether a closed walk through points in the plane crosses itself so that it bounds no region
// whose inside can be told.
//
//   walk_crossing(points) -> where it crosses itself, or none
//   crossing_place(crossing, ring) -> that place in words, the walk's points being nodes `ring`
//
// Edge k runs from point k to point k + 1, the last back to the first. The walk crosses itself
//   - where two of its edges cross: each one's ends lie strictly on both sides of the other's
//     line, as the exact orientation predicate decides (first < second name the two edges);
//   - or, its edges crossing nowhere, where it winds round some region more than once or round
//     two regions opposite ways: two loops through one point turning opposite ways (a figure
//     eight), a keyhole whose hole runs the same way as its outside, a loop gone round twice. It
//     then passes some place twice, a point of it given twice or lying inside one of its edges,
//     and `point` names the first point of the walk at the first such place on the edge of a
//     region wound wrong (walk_winding.h); first < second are the edges leaving it.
// Either way which side of the walk is inside cannot be told. A walk that only touches itself
// does not cross: a slit or a keyhole's bridge run there and back, a point repeated, a vertex
// lying on another edge, edges overlapping along one line, two loops that touch at one point and
// turn the same way, a clockwise walk; nor do slits that cross each other at a point of the walk,
// which bound nothing.
//
// Points must be finite (the predicate is exact only within its range, about 1e-150 to 1e150 in
// the plane). A walk of a few edges is tested pair by pair; a longer one is swept once in order of
// its points (walk_sweep.h: n log n, however its edges gather round a point). Only a walk that
// touches itself is looked at further, at the places it touches (n log n). The answer is the same
// on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "geometry/point.h"

namespace velkran::geometry {

struct WalkCrossing {
  std::size_t first = 0;
  std::size_t second = 0;
  // Set when the walk crosses itself at a place it passes more than once: a point of the walk
  // there, the first in walk order.
  std::optional<std::size_t> point;
};

// `touches`, when given, is set to whether the walk passes some place twice (a point given twice,
// or lying inside an edge) and does not cross itself.
std::optional<WalkCrossing> walk_crossing(std::span<const Point2> points, bool* touches = nullptr);

// Where the walk crosses itself, for a message that goes on "it crosses itself" and ends " so
// ...": " at node N, which its walk passes twice," or " (its edge from node A to node B crosses its
// edge from node C to node D),", the nodes being `ring[k]` for point k of the walk.
std::string crossing_place(const WalkCrossing& crossing, std::span<const std::uint64_t> ring);

}  // namespace velkran::geometry
