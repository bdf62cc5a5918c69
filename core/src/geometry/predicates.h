// Exact geometric predicates: orientation of three points in the plane and of four points in
// space, in-circle of four points in the plane and in-sphere of five points in space.
//
// Each returns a double whose SIGN is the sign of the exact determinant of its inputs (taken as
// exact binary64 values), provided no intermediate product overflows or underflows; its magnitude
// is only an approximation. A plain floating-point evaluation with a forward error bound decides
// the common case; when the bound cannot certify the sign, the determinant is evaluated again in
// exact expansion arithmetic (sums of non-overlapping doubles built from error-free sums and
// products). The results are deterministic and independent of the calling thread; nothing
// allocates except the exact stage of `incircle` and `insphere`.
#pragma once

#include "geometry/point.h"

namespace velkran::geometry {

// Error-bound coefficients of the floating-point stage (machine epsilon e = 2^-53).
inline constexpr double kOrient2dBound = 3.3306690738754716e-16;  // (3 + 16e) e
inline constexpr double kOrient3dBound = 7.7715611723761027e-16;  // (7 + 56e) e
inline constexpr double kIncircleBound = 1.1102230246251577e-15;  // (10 + 96e) e
inline constexpr double kInsphereBound = 1.7763568394002532e-15;  // (16 + 224e) e

// (a_x - c_x)(b_y - c_y) - (a_y - c_y)(b_x - c_x): positive when a, b, c turn counter-clockwise,
// negative when clockwise, zero when collinear.
double orient2d(const Point2& a, const Point2& b, const Point2& c);

// det(a - d, b - d, c - d): positive when d lies below the plane through a, b, c, "below" being
// the side from which a, b, c appear clockwise (so from above they turn counter-clockwise);
// negative when above, zero when the four points are coplanar. Equals n . (a - d) for the plane
// normal n = (b - a) x (c - a).
double orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d);

// Positive when d lies strictly inside the circle through a, b, c (taken counter-clockwise),
// negative when outside, zero when the four points are co-circular. The sign flips when a, b, c
// run clockwise.
double incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d);

// Positive when e lies strictly inside the sphere through a, b, c, d, negative when outside, zero
// when the five points are co-spherical; this holds when a, b, c, d are positively oriented
// (d on the side of plane abc from which a, b, c appear clockwise), and the sign flips otherwise.
double insphere(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e);

}  // namespace velkran::geometry
