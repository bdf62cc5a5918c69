#include "geometry/closed_containment.h"

#include <optional>

#include "geometry/newell.h"

namespace velkran::geometry {

namespace {

constexpr Axis kAxes[] = {Axis::X, Axis::Y, Axis::Z};

inline bool in_closed_box(const Point3& a, const Point3& b, const Point3& p) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < std::min(a[k], b[k]) || p[k] > std::max(a[k], b[k])) return false;
  }
  return true;
}

// p on the closed segment ab: within its box, and the three components of (b - a) x (p - a) zero.
bool on_closed_segment(const Point3& a, const Point3& b, const Point3& p) {
  if (!in_closed_box(a, b, p)) return false;
  for (const Axis drop : kAxes) {
    if (orient2d(project(a, drop), project(b, drop), project(p, drop)) != 0.0) return false;
  }
  return true;
}

// The sign of orient2d(a, b, p + s (e, e^2)) for an infinitely small e > 0 and s = 1 or -1, in
// the coordinates (u, v) of a projection: the sign of orient2d(a, b, p), else s times that of its
// derivative along u, a_v - b_v, else s times that of its derivative along v, b_u - a_u. Zero
// only when a and b coincide.
inline int moved_side(const Point2& a, const Point2& b, const Point2& p, int s = 1) {
  const double o = orient2d(a, b, p);
  if (o != 0.0) return o > 0.0 ? 1 : -1;
  if (a[1] != b[1]) return a[1] > b[1] ? s : -s;
  if (a[0] != b[0]) return b[0] > a[0] ? s : -s;
  return 0;
}

// Whether the triangle (a, b, c) holds p moved by s (e, e^2), all in one projection; a triangle
// without area there holds nothing.
bool holds_moved(const Point2& a, const Point2& b, const Point2& c, const Point2& p, int s) {
  const double area = orient2d(a, b, c);
  if (area == 0.0) return false;
  const int turn = area > 0.0 ? 1 : -1;
  return moved_side(a, b, p, s) == turn && moved_side(b, c, p, s) == turn && moved_side(c, a, p, s) == turn;
}

// Whether p, which lies on a closed triangle of the fan from corner 0, lies on the face itself.
// On an edge of the face it does. Otherwise p is no corner, and the fan's diagonals through p all
// lie on the one line through corner 0 and p; in the plane of a fan triangle, the triangles of
// that plane then cover the points beside p on either side of that line a constant number of
// times, and p is on the face when one of the two counts is odd (within a planar face both are
// odd inside it and even over its notches; on the crease of a warped face one is odd). The two
// sides are the points p + (e, e^2) and p - (e, e^2) of the plane's first projection with area,
// which is the same for every triangle of that plane.
bool on_face(const FaceCorners& c, const Point3& p) {
  const std::size_t k = c.size();
  for (std::size_t i = 0; i < k; ++i) {
    if (on_closed_segment(c[i], c[(i + 1) % k], p)) return true;
  }
  const Point3 apex = c[0];
  for (std::size_t i = 1; i + 1 < k; ++i) {
    const Point3 a = c[i], b = c[i + 1];
    const auto area_axis = projection_with_area(apex, a, b);
    if (!area_axis || orient3d(apex, a, b, p) != 0.0) continue;
    const Axis drop = *area_axis;
    const Point2 apex2 = project(apex, drop), p2 = project(p, drop);
    int plus = 0, minus = 0;
    bool planar = true;  // every corner of the face in this plane
    for (std::size_t j = 1; j + 1 < k; ++j) {
      const Point3 u = c[j], v = c[j + 1];
      if (orient3d(apex, a, b, u) != 0.0 || orient3d(apex, a, b, v) != 0.0) {
        planar = false;
        continue;
      }
      const Point2 u2 = project(u, drop), v2 = project(v, drop);
      plus += holds_moved(apex2, u2, v2, p2, 1);
      minus += holds_moved(apex2, u2, v2, p2, -1);
    }
    if (plus % 2 == 1 || minus % 2 == 1) return true;
    if (planar) return false;  // no triangle of another plane to ask
  }
  return false;
}

}  // namespace

std::optional<Axis> projection_with_area(const Point3& a, const Point3& b, const Point3& c) {
  for (const Axis drop : kAxes) {
    if (orient2d(project(a, drop), project(b, drop), project(c, drop)) != 0.0) return drop;
  }
  return std::nullopt;
}

bool on_closed_triangle(const Point3& a, const Point3& b, const Point3& c, const Point3& p) {
  for (const Axis drop : kAxes) {
    const Point2 a2 = project(a, drop), b2 = project(b, drop), c2 = project(c, drop), p2 = project(p, drop);
    const double area = orient2d(a2, b2, c2);
    if (area == 0.0) continue;
    // Coplanar, and the projection keeps the triangle's area: it maps the triangle's plane onto
    // the projection plane one to one, so inside there is inside here.
    const double o1 = orient2d(a2, b2, p2), o2 = orient2d(b2, c2, p2), o3 = orient2d(c2, a2, p2);
    if (area > 0.0) return o1 >= 0.0 && o2 >= 0.0 && o3 >= 0.0;
    return o1 <= 0.0 && o2 <= 0.0 && o3 <= 0.0;
  }
  return on_closed_segment(a, b, p) || on_closed_segment(b, c, p) || on_closed_segment(c, a, p);
}

void ClosedSurfaceTest::face(const FaceCorners& corners) {
  const std::size_t k = corners.size();
  if (on_boundary_ || k < 3) return;
  const Point3 apex = corners[0];
  Point3 prev = corners[1];
  bool touched = false;
  for (std::size_t i = 2; i < k; ++i) {
    const Point3 next = corners[i];
    touched = cross(apex, prev, next) || touched;
    prev = next;
  }
  // A triangle is its own face; a point on no fan triangle is on no part of the face.
  if (touched) on_boundary_ = k == 3 || on_face(corners, p_);
}

bool ClosedSurfaceTest::cross(const Point3& a, const Point3& b, const Point3& c) {
  // The moved point's (y, z) is inside the projection only if the point's (y, z) lies in the
  // projection's closed box; a triangle wholly behind the point (smaller x) is neither touched nor
  // crossed ahead of it.
  for (int k = 1; k < 3; ++k) {
    if (p_[k] < std::min({a[k], b[k], c[k]}) || p_[k] > std::max({a[k], b[k], c[k]})) return false;
  }
  if (p_[0] > std::max({a[0], b[0], c[0]})) return false;
  // A point before the whole triangle (smaller x) is not on it, and every point of the triangle
  // lies ahead of it; otherwise the plane decides both questions.
  const bool ahead = p_[0] < std::min({a[0], b[0], c[0]});
  const double side = ahead ? 0.0 : orient3d(a, b, c, p_);
  if (!ahead && side == 0.0) {
    // In the triangle's plane: on the triangle or not, but never crossed. Off the triangle the
    // moved point's projection lies outside the triangle's too. On it, the moved ray meets the
    // plane an infinitely small step away: every triangle of that plane that it crosses there is
    // crossed on the same side of the point, and where the surface's triangles in that plane
    // cover the point's surroundings an even number of times the crossings cancel; where odd, the
    // point is on the boundary.
    return on_closed_triangle(a, b, c, p_);
  }
  const Point2 a2{a[1], a[2]}, b2{b[1], b[2]}, c2{c[1], c[2]}, p2{p_[1], p_[2]};
  const double area = orient2d(a2, b2, c2);
  if (area == 0.0) return false;
  const int turn = area > 0.0 ? 1 : -1;
  if (moved_side(a2, b2, p2) != turn || moved_side(b2, c2, p2) != turn || moved_side(c2, a2, p2) != turn) return false;
  // The ray's line meets the plane at p + t e_x with t = orient3d(a, b, c, p) / area: ahead of
  // the point when the two signs agree.
  if (ahead || (side > 0.0) == (area > 0.0)) inside_ = !inside_;
  return false;
}

}  // namespace velkran::geometry
