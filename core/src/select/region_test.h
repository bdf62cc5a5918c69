// The point tests of the region filters, shared by the node filters (each node of an element)
// and the centroid filters (the element's centroid).
//
//   in_box     min <= p < max on every axis, the axes in order; comparisons with a NaN are false,
//              so a NaN coordinate never puts the point outside
//   in_circle  strictly inside the circle through (cx + r, cy), (cx, cy + r), (cx - r, cy), decided
//              exactly (on the circle: outside; r = 0: nothing inside; a negative r gives the same
//              counter-clockwise turn, so the same circle up to the rounding of the three sums)
//   in_sphere  strictly inside the sphere through c + r ex, c + r ey, c + r ez, c - r ex, decided
//              exactly (a negative r takes the points strictly outside the sphere of radius |r|)
#pragma once

#include <array>
#include <cstddef>

namespace velkran::select {

template <std::size_t N>
bool in_box(const double* p, const std::array<double, N>& min, const std::array<double, N>& max) {
  for (std::size_t a = 0; a < N; ++a) {
    if (p[a] < min[a] || p[a] >= max[a]) return false;
  }
  return true;
}

bool in_circle(const double* p, const std::array<double, 2>& center, double r);
bool in_sphere(const double* p, const std::array<double, 3>& center, double r);

}  // namespace velkran::select
