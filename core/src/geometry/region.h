// Region tests of the selections.
#pragma once

#include "geometry/point.h"

namespace velkran::geometry::region {

// Whether q lies strictly inside the sphere of the given center and radius, decided exactly by
// `insphere` on the four sphere points c + r e_x, c + r e_y, c + r e_z, c - r e_x (each
// coordinate one rounded addition). A point on the sphere is outside; r = 0 contains nothing;
// a negative r contains exactly the points strictly outside the sphere of radius |r|.
bool in_sphere(const Point3& q, const Point3& center, double radius);

}  // namespace velkran::geometry::region
