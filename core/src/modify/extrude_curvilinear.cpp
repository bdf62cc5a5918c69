#include "modify/extrude_curvilinear.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/point.h"

namespace velkran::modify {

namespace {

using Vec3 = geometry::Point3;
using geometry::dot;

double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 divided(const Vec3& v, double by) { return {v[0] / by, v[1] / by, v[2] / by}; }

// The unit axis of the half turn: normal to t0, from the coordinate axis along which t0 is
// smallest.
Vec3 half_turn_axis(const Vec3& t0) {
  const double ax = std::fabs(t0[0]), ay = std::fabs(t0[1]), az = std::fabs(t0[2]);
  Vec3 e;
  if (ax < ay && ax < az) {
    e = {1.0, 0.0, 0.0};
  } else if (az <= ay) {
    e = {0.0, 0.0, 1.0};
  } else {
    e = {0.0, 1.0, 0.0};
  }
  const Vec3 u = geometry::cross(t0, e);
  return divided(u, norm(u));
}

}  // namespace

std::array<double, 3> cross(std::span<const double> a, std::span<const double> b) {
  if (a.size() < 3 || b.size() < 3) {
    mesh::stop("index out of bounds: a cross product needs three entries, got " + std::to_string(std::min(a.size(), b.size())));
  }
  return geometry::cross({a[0], a[1], a[2]}, {b[0], b[1], b[2]});
}

mesh::ArrayF64 extrude_coords_curvilinear(const mesh::ArrayF64& coords, const mesh::ArrayF64& polyline) {
  const std::size_t d = coords.dim(1);
  const std::size_t points = polyline.dim(0);
  const std::size_t k = polyline.dim(1);
  if (k != d + 1) {
    mesh::stop("assertion `left == right` failed: the polyline points need one coordinate more than the mesh nodes\n"
               "  left: " + std::to_string(static_cast<long long>(k) - 1) + "\n right: " + std::to_string(d));
  }
  if (points == 0) mesh::stop("index out of bounds: the polyline has no point");
  if (k != 3) {
    mesh::stop("incompatible shapes: steps of " + std::to_string(k) +
               " coordinates cannot follow the first step (0, 0, 0): curvilinear extrusion needs a planar mesh and "
               "points of three coordinates");
  }
  if (points == 1) mesh::stop("assertion failed: the polyline has a single point; curvilinear extrusion needs at least two");
  const std::size_t n = coords.dim(0);
  if (n == 0) mesh::stop("the mesh has no node: a layer without nodes has no centroid to turn about");

  const auto line = polyline.to_standard();
  std::vector<Vec3> p(points);
  for (std::size_t i = 0; i < points; ++i) p[i] = {line.at(i, 0), line.at(i, 1), line.at(i, 2)};
  // tangent[i + 1] is the tangent at p_i; tangent[0] the normal of the flat mesh.
  std::vector<Vec3> tangent(points + 1);
  tangent[0] = {0.0, 0.0, 1.0};
  tangent[1] = geometry::sub(p[1], p[0]);
  for (std::size_t i = 1; i + 1 < points; ++i) tangent[i + 1] = geometry::sub(p[i + 1], p[i - 1]);
  tangent[points] = geometry::sub(p[points - 1], p[points - 2]);
  for (std::size_t i = 1; i <= points; ++i) {
    if (norm(tangent[i]) == 0.0) {
      mesh::stop("Cannot extrude along the polyline: its tangent at point " + std::to_string(i - 1) +
                 " has zero length (equal consecutive points, or equal neighbours of that point)");
    }
  }

  const auto source = coords.to_standard();
  const auto xy = source.values();
  mesh::ArrayF64 out(mesh::Shape{mesh::shape_size({points, n}), 3});
  const auto dst = out.values_mut();
  std::vector<Vec3> cur(n), next(n);
  for (std::size_t i = 0; i < n; ++i) cur[i] = {xy[2 * i], xy[2 * i + 1], p[0][2]};
  for (std::size_t layer = 0; layer < points; ++layer) {
    Vec3 center = {0.0, 0.0, 0.0};
    for (const auto& q : cur) center = {center[0] + q[0], center[1] + q[1], center[2] + q[2]};
    center = divided(center, static_cast<double>(n));
    const Vec3 t0 = divided(tangent[layer], norm(tangent[layer]));
    const Vec3 t1 = divided(tangent[layer + 1], norm(tangent[layer + 1]));
    const double c = dot(t0, t1);
    const Vec3 step = layer == 0 ? Vec3{0.0, 0.0, 0.0} : geometry::sub(p[layer], p[layer - 1]);
    if (c > 0.999999) {
      next = cur;
    } else if (c < -0.999999) {
      const Vec3 u = half_turn_axis(t0);
      for (std::size_t i = 0; i < n; ++i) {
        const Vec3 v = geometry::sub(cur[i], center);
        const double twice = 2.0 * dot(v, u);
        for (std::size_t a = 0; a < 3; ++a) next[i][a] = (center[a] + twice * u[a]) - v[a];
      }
    } else {
      const Vec3 axis = geometry::cross(t0, t1);  // its length is the sine of the angle
      const double one_plus_c = 1.0 + c;
      for (std::size_t i = 0; i < n; ++i) {
        const Vec3 v = geometry::sub(cur[i], center);
        const Vec3 kv = geometry::cross(axis, v);
        const Vec3 kkv = geometry::cross(axis, kv);
        for (std::size_t a = 0; a < 3; ++a) next[i][a] = ((center[a] + v[a]) + kv[a]) + kkv[a] / one_plus_c;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t a = 0; a < 3; ++a) {
        next[i][a] = next[i][a] + step[a];
        dst[(layer * n + i) * 3 + a] = next[i][a];
      }
    }
    cur.swap(next);
  }
  return out;
}

}  // namespace velkran::modify
