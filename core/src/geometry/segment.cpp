#include "geometry/segment.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

double squared_norm(double x, double y) { return x * x + y * y; }

// The collinear case: the four ends ordered along the first segment's dominant axis decide.
SegmentIntersection collinear_overlap(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2,
                                      const Point2& d1) {
  const int a = std::abs(d1[0]) > std::abs(d1[1]) ? 0 : 1;
  const double origin = (p1[a] + p2[a] + q1[a] + q2[a]) * 0.25;
  struct End {
    SegmentEnd name;
    double t;
  };
  std::array<End, 4> ends{End{SegmentEnd::P1, (p1[a] - origin) / d1[a]}, End{SegmentEnd::P2, (p2[a] - origin) / d1[a]},
                          End{SegmentEnd::Q1, (q1[a] - origin) / d1[a]}, End{SegmentEnd::Q2, (q2[a] - origin) / d1[a]}};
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

}  // namespace

SegmentIntersection intersect_segments(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2) {
  const Point2 d1{p2[0] - p1[0], p2[1] - p1[1]};
  const Point2 d2{q2[0] - q1[0], q2[1] - q1[1]};
  double m = 0.0;
  for (const double v : {d1[0], d1[1], d2[0], d2[1]}) {
    if (std::abs(v) > m) m = std::abs(v);  // NaN fails the comparison and is passed over
  }
  if (m == 0.0) return SegmentIntersection::none();  // two points
  // Every quantity compared with it is a product of two differences: the tolerance follows the
  // square of the segments' size, so that the answer does not depend on the unit.
  const double tol = m * m * (64.0 * kEpsilon);
  if (tol > squared_norm(d2[0], d2[1]) || tol > squared_norm(d1[0], d1[1])) return SegmentIntersection::none();

  const double denom = d1[0] * d2[1] - d1[1] * d2[0];
  const Point2 w{q1[0] - p1[0], q1[1] - p1[1]};
  const double c = w[0] * d1[1] - w[1] * d1[0];

  if (tol > std::abs(denom)) {
    if (std::abs(c) > tol) return SegmentIntersection::none();
    return collinear_overlap(p1, p2, q1, q2, d1);
  }

  // The bounds are exact and a NaN parameter fails them.
  const double s = (w[0] * d2[1] - w[1] * d2[0]) / denom;
  if (!(s >= 0.0 && s <= 1.0)) return SegmentIntersection::none();
  const double u = c / denom;
  if (!(u >= 0.0 && u <= 1.0)) return SegmentIntersection::none();
  const Point2 x{p1[0] + s * d1[0], p1[1] + s * d1[1]};

  const auto near = [&](const Point2& e) { return tol > squared_norm(e[0] - x[0], e[1] - x[1]); };
  if (near(p1)) return SegmentIntersection::at(SegmentEnd::P1, x);
  if (near(p2)) return SegmentIntersection::at(SegmentEnd::P2, x);
  if (near(q1)) return SegmentIntersection::at(SegmentEnd::Q1, x);
  if (near(q2)) return SegmentIntersection::at(SegmentEnd::Q2, x);
  return SegmentIntersection::at(SegmentEnd::New, x);
}

}  // namespace velkran::geometry
