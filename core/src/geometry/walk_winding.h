// Whether a closed walk whose edges cross nowhere winds round some region more than once, or both
// ways (walk_crossing's second half).
//
//   winding_crossing(points, inside) -> the place where it crosses itself so, or none
//
// `inside` lists every point of the walk that lies strictly inside one of its edges (exactly: on
// the edge's line and between its ends), at least once per place and edge; the walk's edges must
// cross nowhere. Points at one exact place count as one place. Each edge is cut at the places
// inside it, so that the walk becomes a cyclic sequence of places and its pieces of edges meet
// only at their ends (two pieces between the same two places lie on each other). The pieces hang
// together and bound faces; the walk winds round the outside 0 times and, across each piece, the
// face on its left once more than the face on its right for each time the walk runs along it one
// way more than the other. A walk that only touches itself winds round every face 0 or s times,
// s = 1 or -1 the same for all, and bounds the region wound s times. Otherwise (two loops turning
// opposite ways, a keyhole whose hole runs the same way as its outside, a loop gone round twice)
// it bounds no region whose inside can be told, and the place named is the first point of the
// walk at the first place along it that it passes twice on the edge of a face wound wrong; first
// < second are the edges that leave that place on the walk's first two passes. Crossings that
// bound nothing (two slits through one point) leave every face wound right and pass.
//
// Every test is exact: equality of coordinates, the order of places along an edge, and the
// orientation predicate round a place. O(n log n) in the places and pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "geometry/point.h"
#include "geometry/walk_crossing.h"
#include "geometry/walk_sweep.h"

namespace velkran::geometry {

std::optional<WalkCrossing> winding_crossing(std::span<const Point2> points, std::span<const VertexInEdge> inside);

}  // namespace velkran::geometry
