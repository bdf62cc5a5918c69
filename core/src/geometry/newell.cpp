#include "geometry/newell.h"

#include <cmath>

#include "geometry/frame.h"
#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

inline void newell_add(Point3& n, const Point3& a, const Point3& b) {
  n[0] += (a[1] - b[1]) * (a[2] + b[2]);
  n[1] += (a[2] - b[2]) * (a[0] + b[0]);
  n[2] += (a[0] - b[0]) * (a[1] + b[1]);
}

// The sum over the cycle of the points' differences to the first one: the Newell normal does not
// depend on the origin, but its rounding does, and the differences of nearby points are exact.
template <class At>
Point3 newell_of(std::size_t k, const At& at) {
  Point3 n{0.0, 0.0, 0.0};
  if (k == 0) return n;
  const Frame3 frame(at(0));
  const Point3 zero{0.0, 0.0, 0.0};
  Point3 a = zero;
  for (std::size_t i = 1; i < k; ++i) {
    const Point3 b = frame.local(at(i));
    newell_add(n, a, b);
    a = b;
  }
  newell_add(n, a, zero);
  return n;
}

}  // namespace

Point3 newell_normal(std::span<const Point3> points) {
  return newell_of(points.size(), [&](std::size_t i) { return points[i]; });
}

Point3 newell_normal(std::span<const Point3> points, std::span<const std::uint64_t> face) {
  for (auto f : face) mesh::check_index(f, points.size(), "face position");
  return newell_of(face.size(), [&](std::size_t i) { return points[face[i]]; });
}

Axis dominant_axis(const Point3& normal) {
  const double ax = std::abs(normal[0]), ay = std::abs(normal[1]), az = std::abs(normal[2]);
  if (ax >= ay && ax >= az) return Axis::X;
  if (ay >= az) return Axis::Y;
  return Axis::Z;
}

}  // namespace velkran::geometry
