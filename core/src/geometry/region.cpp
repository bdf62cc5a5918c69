/*
 * Tests sphere membership by passing four points on the sphere, plus the query point, to insphere.
 */
#include "geometry/region.h"

#include "geometry/predicates.h"

namespace velkran::geometry::region {

bool in_sphere(const Point3& q, const Point3& center, double radius) {
  const auto [cx, cy, cz] = center;
  return insphere({cx + radius, cy, cz}, {cx, cy + radius, cz}, {cx, cy, cz + radius}, {cx - radius, cy, cz}, q) > 0.0;
}

}  // namespace velkran::geometry::region
