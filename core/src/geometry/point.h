// Points and the few vector operations the geometric kernels share. Every operation evaluates in
// the order written here (x, then y, then z); results are bit-exact and depend on that order.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkran::geometry {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

// Whether a comes first by smaller x, then y (then z): the order in which the lowest point of a
// face, or the first of two frames, is found the same whatever order the points come in.
template <std::size_t D>
bool lexicographically_lower(const std::array<double, D>& a, const std::array<double, D>& b) {
  for (std::size_t k = 0; k + 1 < D; ++k) {
    if (a[k] != b[k]) return a[k] < b[k];
  }
  return a[D - 1] < b[D - 1];
}

inline Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Point3 add(const Point3& a, const Point3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Point3 cross(const Point3& a, const Point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

namespace detail {

// Whether a sum of squares q is a finite double of at least 2^-968: it has not overflowed, and
// the squares of smaller components that dropped to subnormals lost nothing that counts. One
// test of its biased exponent (55 is that of 2^-968, 2046 that of the largest finite double):
// zero, subnormals, infinities, not-a-number and a sign bit all fall outside.
inline bool plain_squares_hold(double q) {
  return (std::bit_cast<std::uint64_t>(q) >> 52) - 55 <= 2046 - 55;
}

// The square root of a sum of squares. The C library's sqrt would test for a negative input (to
// set errno) on every call; the SSE2 instruction is the same correctly rounded IEEE operation.
inline double root(double q) {
#if defined(__SSE2__)
  const __m128d v = _mm_set_sd(q);
  return _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
#else
  return std::sqrt(q);
#endif
}

// The power of two by which the components of a vector whose plain sum of squares q overflowed
// (q > 1) or underflowed are scaled before squaring: 2^-600 brings the largest double to 2^424,
// 2^600 the smallest subnormal to 2^-474, so that the squares of the largest component are
// normal doubles either way. Multiplying by a power of two changes no bit that counts.
inline double norm_scale(double q) { return q > 1.0 ? 0x1p-600 : 0x1p600; }

}  // namespace detail

// The Euclidean length of a vector, scaled before squaring as a careful hypot is. A vector area
// grows as the square of a cell's size, and its plain sum of squares as the fourth power: it
// would overflow for cells from about 1e77 across and underflow below about 1e-77, where the
// length itself is a fine double. Where the plain sum neither overflowed nor underflowed it is
// the result as it always was; elsewhere the components are scaled first.
inline double norm(const Point3& v) {
  const double q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (detail::plain_squares_hold(q)) [[likely]] return detail::root(q);
  const double s = detail::norm_scale(q);
  const double x = v[0] * s, y = v[1] * s, z = v[2] * s;
  return detail::root(x * x + y * y + z * z) / s;
}
inline double norm(const Point2& v) {
  const double q = v[0] * v[0] + v[1] * v[1];
  if (detail::plain_squares_hold(q)) [[likely]] return detail::root(q);
  const double s = detail::norm_scale(q);
  const double x = v[0] * s, y = v[1] * s;
  return detail::root(x * x + y * y) / s;
}

}  // namespace velkran::geometry
