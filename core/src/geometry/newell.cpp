#include "geometry/newell.h"

#include <cmath>

#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

inline void newell_add(Point3& n, const Point3& a, const Point3& b) {
  n[0] += (a[1] - b[1]) * (a[2] + b[2]);
  n[1] += (a[2] - b[2]) * (a[0] + b[0]);
  n[2] += (a[0] - b[0]) * (a[1] + b[1]);
}

}  // namespace

Point3 newell_normal(std::span<const Point3> points) {
  Point3 n{0.0, 0.0, 0.0};
  const std::size_t k = points.size();
  for (std::size_t i = 0; i < k; ++i) newell_add(n, points[i], points[i + 1 == k ? 0 : i + 1]);
  return n;
}

Point3 newell_normal(std::span<const Point3> points, std::span<const std::uint64_t> face) {
  for (auto f : face) mesh::check_index(f, points.size(), "face position");
  Point3 n{0.0, 0.0, 0.0};
  const std::size_t k = face.size();
  for (std::size_t i = 0; i < k; ++i) newell_add(n, points[face[i]], points[face[i + 1 == k ? 0 : i + 1]]);
  return n;
}

Axis dominant_axis(const Point3& normal) {
  const double ax = std::abs(normal[0]), ay = std::abs(normal[1]), az = std::abs(normal[2]);
  if (ax >= ay && ax >= az) return Axis::X;
  if (ay >= az) return Axis::Y;
  return Axis::Z;
}

}  // namespace velkran::geometry
