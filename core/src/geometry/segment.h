// Intersection of two segments in the plane, as the overlay needs it: the segment P1-P2 (an edge
// of the first mesh) against Q1-Q2 (an edge of the second).
//
//   intersect_segments(p1, p2, q1, q2) -> None | Point(location, X) | Overlap(a, b)
//
// A crossing reports where it lies: at one of the four ends when it is within tolerance of it
// (checked in the order P1, P2, Q1, Q2), otherwise at a new point X = P1 + s (P2 - P1). A
// collinear overlap reports its two ends as ends of the input segments, in the order met when
// walking from P1 to P2. The crossing parameters are bounded by 0 and 1 exactly, so a segment
// that stops just short of the other meets nothing.
//
// The tolerance is M^2 x 64 machine epsilons, M the largest coordinate difference along either
// segment, and is compared with squared lengths, squared distances and cross products (each the
// product of two differences): it decides degenerate segments (shorter than about 1.2e-7 M),
// parallel lines and the snapping of a crossing onto an end (within about 1.2e-7 M). Only
// differences of the ends enter it, so the answer is the same wherever the segments lie and
// whatever their unit (exactly so under scaling by a power of two). A NaN coordinate, or two
// segments that are both single points, meet nothing.
#pragma once

#include <cstdint>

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

SegmentIntersection intersect_segments(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2);

}  // namespace velkran::geometry
