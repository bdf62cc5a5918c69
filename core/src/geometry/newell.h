// The two plane conventions of the geometric kernels.
//
// Newell normal of a closed point sequence q_0 ... q_(k-1):
//   N_x = sum (y_i - y_(i+1)) (z_i + z_(i+1)),  N_y = sum (z_i - z_(i+1)) (x_i + x_(i+1)),
//   N_z = sum (x_i - x_(i+1)) (y_i + y_(i+1)),
// summed from i = 0 with the closing pair (q_(k-1), q_0) last, on the differences q_i - q_0 (the sum
// does not depend on the origin; taken from a point of the polygon it keeps the rounding of the
// polygon's own size wherever it lies). For a planar polygon it points to the side from which the
// sequence turns counter-clockwise, and its length is twice the area.
//
// Dominant-axis projection: drop the axis along which the normal is largest (ties favour x over
// y and z, y over z) and keep the other two in order: (y, z), (x, z) or (x, y).
#pragma once

#include <cstdint>
#include <span>

#include "geometry/point.h"

namespace velkran::geometry {

Point3 newell_normal(std::span<const Point3> points);
// The Newell normal of points[face[0]], points[face[1]], ...; stops on a position past the
// points.
Point3 newell_normal(std::span<const Point3> points, std::span<const std::uint64_t> face);

enum class Axis : std::uint8_t { X, Y, Z };

Axis dominant_axis(const Point3& normal);

inline Point2 project(const Point3& p, Axis dropped) {
  switch (dropped) {
    case Axis::X:
      return {p[1], p[2]};
    case Axis::Y:
      return {p[0], p[2]};
    case Axis::Z:
      break;
  }
  return {p[0], p[1]};
}

}  // namespace velkran::geometry
