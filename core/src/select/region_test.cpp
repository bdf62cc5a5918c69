/*
 * Exact point tests against a circle or sphere; p must hold at least two values for the circle and
 * three for the sphere.
 */
#include "select/region_test.h"

#include "geometry/predicates.h"
#include "geometry/region.h"

namespace velkran::select {

bool in_circle(const double* p, const std::array<double, 2>& center, double r) {
  const auto [cx, cy] = center;
  return geometry::incircle({cx + r, cy}, {cx, cy + r}, {cx - r, cy}, {p[0], p[1]}) > 0.0;
}

bool in_sphere(const double* p, const std::array<double, 3>& center, double r) {
  return geometry::region::in_sphere({p[0], p[1], p[2]}, center, r);
}

}  // namespace velkran::select
