#include "geometry/closed_containment.h"

namespace velkran::geometry {

namespace {

// The coordinates that remain when `drop` (0, 1 or 2) is left out, in axis order.
inline Point2 project(const Point3& q, int drop) {
  return drop == 0 ? Point2{q[1], q[2]} : (drop == 1 ? Point2{q[0], q[2]} : Point2{q[0], q[1]});
}

inline bool in_closed_box(const Point3& a, const Point3& b, const Point3& p) {
  for (int k = 0; k < 3; ++k) {
    if (p[k] < std::min(a[k], b[k]) || p[k] > std::max(a[k], b[k])) return false;
  }
  return true;
}

// p on the closed segment ab: within its box, and the three components of (b - a) x (p - a) zero.
bool on_closed_segment(const Point3& a, const Point3& b, const Point3& p) {
  if (!in_closed_box(a, b, p)) return false;
  for (int drop = 0; drop < 3; ++drop) {
    if (orient2d(project(a, drop), project(b, drop), project(p, drop)) != 0.0) return false;
  }
  return true;
}

// The sign of orient2d(a, b, p + (e, e^2)) for an infinitely small e > 0, in (y, z) coordinates:
// the sign of orient2d(a, b, p), else of its derivative along y, a_z - b_z, else of its
// derivative along z, b_y - a_y. Zero only when a and b coincide.
inline int moved_side(const Point2& a, const Point2& b, const Point2& p) {
  const double o = orient2d(a, b, p);
  if (o != 0.0) return o > 0.0 ? 1 : -1;
  if (a[1] != b[1]) return a[1] > b[1] ? 1 : -1;
  if (a[0] != b[0]) return b[0] > a[0] ? 1 : -1;
  return 0;
}

}  // namespace

bool on_closed_triangle(const Point3& a, const Point3& b, const Point3& c, const Point3& p) {
  for (int drop = 0; drop < 3; ++drop) {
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

void ClosedSurfaceTest::triangle(const Point3& a, const Point3& b, const Point3& c) {
  if (on_boundary_) return;
  // The moved point's (y, z) is inside the projection only if the point's (y, z) lies in the
  // projection's closed box; a triangle wholly behind the point (smaller x) is neither touched nor
  // crossed ahead of it.
  for (int k = 1; k < 3; ++k) {
    if (p_[k] < std::min({a[k], b[k], c[k]}) || p_[k] > std::max({a[k], b[k], c[k]})) return;
  }
  if (p_[0] > std::max({a[0], b[0], c[0]})) return;
  // A point before the whole triangle (smaller x) is not on it, and every point of the triangle
  // lies ahead of it; otherwise the plane decides both questions.
  const bool ahead = p_[0] < std::min({a[0], b[0], c[0]});
  const double side = ahead ? 0.0 : orient3d(a, b, c, p_);
  if (!ahead && side == 0.0) {
    // In the triangle's plane: on the triangle or not, but never crossed (the moved point's
    // projection lies outside the triangle's when the point's lies outside).
    on_boundary_ = on_closed_triangle(a, b, c, p_);
    return;
  }
  const Point2 a2{a[1], a[2]}, b2{b[1], b[2]}, c2{c[1], c[2]}, p2{p_[1], p_[2]};
  const double area = orient2d(a2, b2, c2);
  if (area == 0.0) return;
  const int turn = area > 0.0 ? 1 : -1;
  if (moved_side(a2, b2, p2) != turn || moved_side(b2, c2, p2) != turn || moved_side(c2, a2, p2) != turn) return;
  // The ray's line meets the plane at p + t e_x with t = orient3d(a, b, c, p) / area: ahead of
  // the point when the two signs agree.
  if (ahead || (side > 0.0) == (area > 0.0)) inside_ = !inside_;
}

}  // namespace velkran::geometry
