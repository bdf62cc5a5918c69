// Points and the few vector operations the geometric kernels share. Every operation evaluates in
// the order written here (x, then y, then z); results are bit-exact and depend on that order.
#pragma once

#include <array>
#include <cmath>
#include <span>

namespace velkran::geometry {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

inline Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Point3 add(const Point3& a, const Point3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Point3 cross(const Point3& a, const Point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace velkran::geometry
