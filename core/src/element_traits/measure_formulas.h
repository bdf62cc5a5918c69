// The measure formulas of the element geometry, written over points rather than elements, so that
// the per-element measures (element_geo.h) and the mesh-wide loops over raw connectivity
// (tools/measure.h) evaluate the very same operations in the very same order.
//
// `at(k)` gives the point of node-list position k; each formula reads the positions in the order
// the element geometry has always read them, so an access that checks (the element path) stops
// at the same node as before.
#pragma once

#include <cmath>
#include <cstddef>

#include "geometry/newell.h"
#include "geometry/point.h"
#include "geometry/polygon.h"

namespace velkran::element_traits::formula {

using geometry::Point2;
using geometry::Point3;

// |x0 - x1| as the root of its square.
inline double length1(double x0, double x1) {
  const double d = x0 - x1;
  return std::sqrt(d * d);
}

inline double length2(const Point2& a, const Point2& b) {
  const double dy = a[1] - b[1], dx = a[0] - b[0];
  return std::sqrt(dy * dy + dx * dx);
}

inline double length3(const Point3& a, const Point3& b) {
  const Point3 d = geometry::sub(a, b);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// From the differences to a.
inline double triangle_area2(const Point2& a, const Point2& b, const Point2& c) {
  return 0.5 * std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

// The shoelace sum of the first n points, on their differences to the first one
// (geometry::shoelace_sum).
template <class At>
double shoelace(std::size_t n, At&& at) {
  return geometry::shoelace_sum(n, at);
}

// Half the length of the vector area  sum p_i x p_(i+1)  of the first n points, closing pair last:
// the Newell normal, summed on the differences to p_0, whose length is taken scaled (the area of
// a cell is a double wherever its size is, well beyond where its square's square would be).
template <class At>
double vector_area(std::size_t n, At&& at) {
  return 0.5 * geometry::norm(geometry::newell_normal_of(n, at));
}

// Signed: positive when b, c, d turn counter-clockwise seen from a.
inline double tet_volume(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  return geometry::dot(geometry::cross(geometry::sub(c, a), geometry::sub(d, a)), geometry::sub(b, a)) / 6.0;
}

}  // namespace velkran::element_traits::formula
