/*
 * Checks region::in_sphere. Points strictly inside pass and points on the sphere fail. A radius of
 * 0 holds nothing, and a negative radius keeps only points strictly farther from the centre than
 * its magnitude.
 */
#include <gtest/gtest.h>

#include "geometry/region.h"

using velkran::geometry::Point3;
using velkran::geometry::region::in_sphere;

TEST(Region, InSphereIsStrictAndExact) {
  const Point3 o{0, 0, 0};
  EXPECT_TRUE(in_sphere({0.5, 0, 0}, o, 1));
  EXPECT_TRUE(in_sphere({0, 0, 0}, o, 1));
  EXPECT_FALSE(in_sphere({1, 0, 0}, o, 1));
  EXPECT_FALSE(in_sphere({0, 0, -1}, o, 1));
  EXPECT_FALSE(in_sphere({2, 0, 0}, o, 1));
  EXPECT_FALSE(in_sphere({0, 0, 0}, o, 0));
  EXPECT_FALSE(in_sphere({1e-300, 0, 0}, o, 0));
  EXPECT_TRUE(in_sphere({2, 0, 0}, o, -1));
  EXPECT_FALSE(in_sphere({0.5, 0, 0}, o, -1));
  EXPECT_FALSE(in_sphere({0, 0, 0}, o, -1));
  // Far from the origin the sphere through the four rounded points still decides exactly.
  const Point3 c{1e8 + 0.5, -3e7, 12.25};
  EXPECT_FALSE(in_sphere({c[0], c[1] + 3, c[2] + 4}, c, 5));
  // The point at offset (0, 3, 4) from c is exactly 5 away, since every sum here is exact. One ulp
  // lower in z, towards 0 from 16.25, it lies inside.
  EXPECT_TRUE(in_sphere({c[0], c[1] + 3, std::nextafter(c[2] + 4, 0.0)}, c, 5));
}
