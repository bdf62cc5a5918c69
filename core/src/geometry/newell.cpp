#include "geometry/newell.h"

#include <cmath>

#include "mesh/stop.h"

namespace velkran::geometry {

Point3 newell_normal(std::span<const Point3> points) {
  return newell_normal_of(points.size(), [&](std::size_t i) { return points[i]; });
}

Point3 newell_normal(std::span<const Point3> points, std::span<const std::uint64_t> face) {
  for (auto f : face) mesh::check_index(f, points.size(), "face position");
  return newell_normal_of(face.size(), [&](std::size_t i) { return points[face[i]]; });
}

Axis dominant_axis(const Point3& normal) {
  const double ax = std::abs(normal[0]), ay = std::abs(normal[1]), az = std::abs(normal[2]);
  if (ax >= ay && ax >= az) return Axis::X;
  if (ay >= az) return Axis::Y;
  return Axis::Z;
}

}  // namespace velkran::geometry
