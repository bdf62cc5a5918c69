// The two plane conventions of the geometric kernels.
//
// Newell normal of a closed point sequence q_0 ... q_(k-1): the vector area  sum q_i x q_(i+1)
// over the cycle, twice the area of a planar polygon, pointing to the side from which the
// sequence turns counter-clockwise (its components are Newell's sums
// N_x = sum (y_i - y_(i+1)) (z_i + z_(i+1)) and so on). It is summed on the differences
// a_i = q_i - q_0, as  a_1 x a_2 + a_2 x a_3 + ... + a_(k-2) x a_(k-1)  (the two products with
// a_0 = 0 vanish): the sum does not depend on the origin, and taken from a point of the polygon it
// keeps the rounding of the polygon's own size wherever it lies. Each component is the shoelace
// sum of the polygon's projection on a coordinate plane, evaluated as the shoelace sum of the
// measures is, so a flat cell in space has to the bit the area it has in the plane.
//
// Dominant-axis projection: drop the axis along which the normal is largest (ties favour x over
// y and z, y over z) and keep the other two in order: (y, z), (x, z) or (x, y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "geometry/point.h"

namespace velkran::geometry {

// The Newell normal of the k points at(0) ... at(k - 1), each read once and in order (none when
// fewer than three, which span no area); inline for the loops that measure whole blocks of
// surface cells. The origin is the first point, as a Frame3 of it would give, held in a plain
// local: GCC keeps a frame's copy of it in memory, and the round trips cost these loops a tenth
// of their time. The sum starts from the first product rather than from +0, so a component that
// cancels to zero may be -0.
template <class At>
Point3 newell_normal_of(std::size_t k, const At& at) {
  if (k < 3) return {0.0, 0.0, 0.0};
  const Point3 o = at(0);
  Point3 a = sub(at(1), o), b = sub(at(2), o);
  Point3 n = cross(a, b);
  for (std::size_t i = 3; i < k; ++i) {
    a = b;
    b = sub(at(i), o);
    const Point3 c = cross(a, b);
    n = {n[0] + c[0], n[1] + c[1], n[2] + c[2]};
  }
  return n;
}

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
