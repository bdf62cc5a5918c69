// Intersection of two segments in the plane, as the overlay needs it: the segment P1-P2 (an edge
// of the first mesh) against Q1-Q2 (an edge of the second).
//
//   intersect_segments(p1, p2, q1, q2, sizes) -> None | Point(location, X) | Overlap(a, b)
//
// Each end is placed once against the other segment: on its line when within the tolerance of
// the pair, otherwise on one side (decided exactly). The tolerance of a point against a segment
// is the eps (2^-46) of the smaller of the segment's size and the point's own, plus the
// coincidence of their coordinates (four roundings of the largest of them). A point's own size is
// its segment's, or less when `sizes` says so: the overlay gives the shortest edge at the node,
// which makes the answer depend on the point and the segment alone, so that a node is on a
// segment or not for every edge that holds it. A line is thus kinked onto a point by no more than
// the rounding of the smaller size and of the coordinates, and ends one point to rounding off a
// line lie on it wherever the segments are.
//
//   - both ends of one segment on the other's line: collinear; the four ends are ordered along
//     the segment whose line they lie on and give the overlap, reported by its two ends as ends
//     of the input segments, in the order met when walking from P1 to P2 (or nothing);
//   - otherwise ends on the other segment, between its ends (at most one of each): the common
//     point, the first of them in the order P1, P2, Q1, Q2; an end of each at two different
//     points gives the overlap between them, so that each segment is split where the other's end
//     lies on it;
//   - otherwise a crossing when each segment's ends lie strictly on both sides of the other's
//     line: a new point X = P1 + s (P2 - P1).
//
// So a crossing is new only farther from every end than the tolerance, and nothing snaps by a
// fraction of the longer segment. Sizes are frames' extents (the largest coordinate difference).
// Only differences of the ends enter, and the rounding term only decides ends that lie within a
// few roundings of a line: the answer is the same wherever the segments lie and whatever their
// unit (exactly so under scaling by a power of two), except that ends this close to a line,
// which are on it to the rounding of far coordinates, count as on it there. A segment whose ends
// are one point to rounding, or a coordinate that is not finite, meets nothing.
#pragma once

#include <cstdint>
#include <limits>

#include "geometry/point.h"

namespace velkran::geometry {

// Where a common point lies: at one of the four input ends, or somewhere new.
enum class SegmentEnd : std::uint8_t { P1, P2, Q1, Q2, New };

struct SegmentIntersection {
  enum class Kind : std::uint8_t { None, Point, Overlap };
  Kind kind = Kind::None;
  // Point: where the common point lies and its coordinates.
  SegmentEnd location = SegmentEnd::New;
  Point2 point{0.0, 0.0};
  // Overlap: its two ends (never New), the first met first when walking from P1 to P2.
  SegmentEnd first = SegmentEnd::P1;
  SegmentEnd second = SegmentEnd::P2;

  static SegmentIntersection none() { return {}; }
  static SegmentIntersection at(SegmentEnd where, const Point2& x) {
    SegmentIntersection r;
    r.kind = Kind::Point;
    r.location = where;
    r.point = x;
    return r;
  }
  static SegmentIntersection overlap(SegmentEnd a, SegmentEnd b) {
    SegmentIntersection r;
    r.kind = Kind::Overlap;
    r.first = a;
    r.second = b;
    return r;
  }
  bool operator==(const SegmentIntersection&) const = default;
};

// The size of the geometry at each end: the length (largest coordinate difference) of the
// shortest edge at that node. Infinite, or more than the end's segment: that segment's size.
struct SegmentEndSizes {
  static constexpr double kNone = std::numeric_limits<double>::infinity();
  double p1 = kNone, p2 = kNone, q1 = kNone, q2 = kNone;
};

SegmentIntersection intersect_segments(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2,
                                       const SegmentEndSizes& sizes = {});

// Whether the point lies on the segment a-b strictly between its ends, by the rule an end meets
// the other segment with above: on its line to the tolerance of the pair (`size`: the shortest
// edge at the point's node). A node of a mesh lying inside one of that mesh's own edges (a
// hanging node) is found with it, so it is on the edge exactly where an end of the other mesh
// would be.
bool lies_within_segment(const Point2& p, double size, const Point2& a, const Point2& b);

}  // namespace velkran::geometry
