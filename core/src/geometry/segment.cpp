#include "geometry/segment.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "geometry/frame.h"
#include "geometry/predicates.h"
#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

// A segment seen as a line. Its ends are taken in (x, y) order, so that every question about the
// same two points is computed alike whichever way a mesh runs the segment.
struct Line {
  Point2 a, b;
  Point2 d;          // b - a
  double length2;    // d . d
  double length;     // |d|
  Frame2 frame;      // of a and b: the segment's size and the rounding of its coordinates
  bool reversed;     // a is the segment's second end
};

Line line_of(const Point2& first, const Point2& second) {
  const bool reversed = second[0] < first[0] || (second[0] == first[0] && second[1] < first[1]);
  const Point2& a = reversed ? second : first;
  const Point2& b = reversed ? first : second;
  const Point2 d{b[0] - a[0], b[1] - a[1]};
  const double length2 = d[0] * d[0] + d[1] * d[1];
  Frame2 frame(a);
  frame.include(b);
  return {a, b, d, length2, std::sqrt(length2), frame, reversed};
}

// Where a point lies against a segment: on which side of its line (+1 to the left when walking
// the segment the way it runs, -1 to the right), or on it (0) to the tolerance of the pair, and
// then whether it lies between the ends.
struct Place {
  int side;
  bool between;
  bool inside = false;  // between, and at neither end
};

// The point is on the line within the edge intersection's tolerance (frame.h) of the smaller of
// the segment's size and the point's own (`size`: the shortest edge at that node) and of the
// larger of their coordinates. The answer depends on the point and the segment alone, so a node
// meets a segment alike in every pair of edges that holds them.
Place place_of(const Point2& p, double size, const Line& s) {
  const double tolerance =
      on_line_tolerance(std::min(s.frame.extent(), size), std::max(s.frame.magnitude(), Frame2(p).magnitude()));
  const Point2 w{p[0] - s.a[0], p[1] - s.a[1]};
  const double c = s.d[0] * w[1] - s.d[1] * w[0];
  if (std::abs(c) <= tolerance * s.length) {
    // The position along the segment, computed for its own far end exactly as its length2.
    const double t = w[0] * s.d[0] + w[1] * s.d[1];
    return {0, t >= 0.0 && t <= s.length2, t > 0.0 && t < s.length2};
  }
  // Away from the line, the exact sign: the decision cannot differ from the geometry.
  const double o = orient2d(s.a, s.b, p);
  if (o == 0.0) return {0, false};
  const int side = o > 0.0 ? 1 : -1;
  return {s.reversed ? -side : side, false};
}

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// The collinear case: the four ends ordered along the base segment's line decide, positions
// taken from P1 along the base's direction turned to run from P1 to P2.
SegmentIntersection collinear_overlap(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2,
                                      const Point2& direction) {
  const Point2 d1{p2[0] - p1[0], p2[1] - p1[1]};
  Point2 u = direction;
  if (d1[0] * u[0] + d1[1] * u[1] < 0.0) u = {-u[0], -u[1]};
  const auto position = [&](const Point2& p) { return (p[0] - p1[0]) * u[0] + (p[1] - p1[1]) * u[1]; };
  struct End {
    SegmentEnd name;
    double t;
  };
  std::array<End, 4> ends{End{SegmentEnd::P1, 0.0}, End{SegmentEnd::P2, position(p2)}, End{SegmentEnd::Q1, position(q1)},
                          End{SegmentEnd::Q2, position(q2)}};
  for (const End& e : ends) {
    if (std::isnan(e.t)) mesh::stop("the ends of two collinear segments cannot be ordered: a position is not a number");
  }
  // Insertion sort: stable, so equal positions keep the order P1, P2, Q1, Q2.
  for (std::size_t i = 1; i < ends.size(); ++i) {
    for (std::size_t j = i; j > 0 && ends[j].t < ends[j - 1].t; --j) std::swap(ends[j], ends[j - 1]);
  }
  std::size_t i1 = 0, i2 = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (ends[k].name == SegmentEnd::P1) i1 = k;
    if (ends[k].name == SegmentEnd::P2) i2 = k;
  }
  if (i2 < i1) mesh::stop("This situation should not be possible as P1 is before P2 along the P2 - P1 vec.");
  if (i2 == i1 + 1) {
    // P1, P2, Q, Q: disjoint or touching at P2 only; Q, Q, P1, P2: disjoint.
    if (i1 == 0 || i1 == 2) return SegmentIntersection::none();
    return SegmentIntersection::overlap(SegmentEnd::P1, SegmentEnd::P2);  // Q, P1, P2, Q
  }
  if (i1 == 0 && i2 == 2) return SegmentIntersection::overlap(ends[1].name, SegmentEnd::P2);
  if (i1 == 0 && i2 == 3) return SegmentIntersection::overlap(ends[1].name, ends[2].name);
  return SegmentIntersection::overlap(SegmentEnd::P1, ends[2].name);  // Q, P1, Q, P2
}

bool degenerate(const Line& s) { return s.frame.extent() <= s.frame.coincidence(); }

}  // namespace

bool lies_within_segment(const Point2& p, double size, const Point2& a, const Point2& b) {
  if (!finite(p) || !finite(a) || !finite(b)) return false;
  const Line s = line_of(a, b);
  if (degenerate(s)) return false;
  const Place at = place_of(p, size, s);
  return at.side == 0 && at.inside;
}

SegmentIntersection intersect_segments(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2,
                                       const SegmentEndSizes& sizes) {
  if (!finite(p1) || !finite(p2) || !finite(q1) || !finite(q2)) return SegmentIntersection::none();
  const Line p = line_of(p1, p2), q = line_of(q1, q2);
  // A segment whose ends are one point to rounding has no direction.
  if (degenerate(p) || degenerate(q)) {
    return SegmentIntersection::none();
  }

  // Each end against the other segment, once; an end's own size is at most its segment's.
  const double p_size = p.frame.extent(), q_size = q.frame.extent();
  const Place at_q1 = place_of(q1, std::min(sizes.q1, q_size), p), at_q2 = place_of(q2, std::min(sizes.q2, q_size), p);
  const Place at_p1 = place_of(p1, std::min(sizes.p1, p_size), q), at_p2 = place_of(p2, std::min(sizes.p2, p_size), q);

  const bool q_on_p = at_q1.side == 0 && at_q2.side == 0;
  const bool p_on_q = at_p1.side == 0 && at_p2.side == 0;
  if (q_on_p || p_on_q) {
    // One segment lies along the other: ordered along the one the other lies on (the longer
    // when both do).
    const bool along_p = q_on_p && (!p_on_q || p.length >= q.length);
    return collinear_overlap(p1, p2, q1, q2, along_p ? p.d : q.d);
  }

  // Ends lying on the other segment: at most one of each (two of one segment are collinear).
  const bool p1_on = at_p1.side == 0 && at_p1.between, p2_on = at_p2.side == 0 && at_p2.between;
  const bool q1_on = at_q1.side == 0 && at_q1.between, q2_on = at_q2.side == 0 && at_q2.between;
  const SegmentEnd p_end = p1_on ? SegmentEnd::P1 : SegmentEnd::P2;
  const SegmentEnd q_end = q1_on ? SegmentEnd::Q1 : SegmentEnd::Q2;
  const Point2& p_at = p1_on ? p1 : p2;
  const Point2& q_at = q1_on ? q1 : q2;
  if ((p1_on || p2_on) && (q1_on || q2_on) && p_at != q_at) {
    // An end of each on the other, at two points: both are kept, as the overlap between them
    // (the end of P1-P2 and the end of Q1-Q2 that lies inside it), so that each segment is split
    // where the other's end lies on it, as every other pair holding those ends splits it.
    return p1_on ? SegmentIntersection::overlap(SegmentEnd::P1, q_end) : SegmentIntersection::overlap(q_end, SegmentEnd::P2);
  }
  if (p1_on || p2_on) return SegmentIntersection::at(p_end, p_at);
  if (q1_on || q2_on) return SegmentIntersection::at(q_end, q_at);

  // A crossing needs each segment's ends strictly on both sides of the other's line.
  if (at_q1.side * at_q2.side >= 0 || at_p1.side * at_p2.side >= 0) return SegmentIntersection::none();
  const Point2 d1{p2[0] - p1[0], p2[1] - p1[1]};
  const Point2 d2{q2[0] - q1[0], q2[1] - q1[1]};
  const Point2 w{q1[0] - p1[0], q1[1] - p1[1]};
  const double denom = d1[0] * d2[1] - d1[1] * d2[0];
  // The parameter lies in (0, 1); its rounding is kept there.
  double s = (w[0] * d2[1] - w[1] * d2[0]) / denom;
  if (!(s >= 0.0)) s = 0.0;
  if (s > 1.0) s = 1.0;
  return SegmentIntersection::at(SegmentEnd::New, {p1[0] + s * d1[0], p1[1] + s * d1[1]});
}

}  // namespace velkran::geometry
