// Joining holes to the ring around them: one walk that bounds the region less the holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "geometry/hole_bridge.h"
#include "geometry/polygon.h"
#include "geometry/predicates.h"

using namespace velkran::geometry;

namespace {

using Ring = std::vector<std::uint32_t>;

// Adds a ring of points (an axis-aligned rectangle), counter-clockwise or clockwise.
Ring rectangle(std::vector<Point2>& points, double x0, double y0, double x1, double y1, bool clockwise) {
  const std::vector<Point2> corners = clockwise ? std::vector<Point2>{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}
                                                : std::vector<Point2>{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  Ring ring;
  for (const auto& c : corners) {
    ring.push_back(static_cast<std::uint32_t>(points.size()));
    points.push_back(c);
  }
  return ring;
}

// Whether two segments cross at a point inside both (sharing an end, or touching, is not crossing).
bool cross(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  const double o1 = orient2d(a, b, c), o2 = orient2d(a, b, d), o3 = orient2d(c, d, a), o4 = orient2d(c, d, b);
  return o1 * o2 < 0 && o3 * o4 < 0;
}

// The walk bounds the outer region less the holes: its area is theirs, each hole comes once round
// (every hole point appears), and no edge of it crosses another.
void expect_bounds_region(const std::vector<Point2>& points, const Ring& walk, double area) {
  std::vector<Point2> w;
  for (const auto i : walk) w.push_back(points[i]);
  EXPECT_NEAR(signed_area(w), area, 1e-12 * std::abs(area));
  for (std::uint32_t p = 0; p < points.size(); ++p) EXPECT_NE(std::find(walk.begin(), walk.end(), p), walk.end()) << p;
  for (std::size_t i = 0; i < w.size(); ++i) {
    for (std::size_t j = i + 1; j < w.size(); ++j) {
      EXPECT_FALSE(cross(w[i], w[(i + 1) % w.size()], w[j], w[(j + 1) % w.size()])) << i << " " << j;
    }
  }
}

}  // namespace

TEST(HoleBridge, OneHoleJoinsFromItsLeftmostNodeToTheRingOnItsLeft) {
  std::vector<Point2> points;
  const Ring outer = rectangle(points, 0, 0, 4, 4, false);
  const Ring hole = rectangle(points, 1, 1, 2, 2, true);
  const auto walk = bridge_holes(points, outer, {hole});
  ASSERT_TRUE(walk.has_value());
  // From the square's corner (0, 0) to the hole's (1, 1), round the hole clockwise and back.
  EXPECT_EQ(*walk, (Ring{0, 4, 5, 6, 7, 4, 0, 1, 2, 3}));
  expect_bounds_region(points, *walk, 15);
}

TEST(HoleBridge, HolesHiddenBehindEachOtherJoinWithoutCrossing) {
  // Three holes in a row along one line, given right to left; a fourth below them. Each ray to the
  // left meets the hole joined before it, which is part of the ring by then.
  std::vector<Point2> points;
  const Ring outer = rectangle(points, 0, 0, 10, 4, false);
  std::vector<Ring> holes{rectangle(points, 7, 1, 8, 3, true), rectangle(points, 4, 1, 5, 3, true),
                          rectangle(points, 1, 1, 2, 3, true), rectangle(points, 4.5, 0.25, 6, 0.75, true)};
  const auto walk = bridge_holes(points, outer, holes);
  ASSERT_TRUE(walk.has_value());
  expect_bounds_region(points, *walk, 40 - 3 * 2 - 0.75);
}

TEST(HoleBridge, RandomHolesInAGrid) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> jitter(0.05, 0.45);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<Point2> points;
    const Ring outer = rectangle(points, 0, 0, 8, 8, false);
    std::vector<Ring> holes;
    double area = 64;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        if ((i * 8 + j + trial) % 3 != 0) continue;
        const double x0 = i + jitter(rng), y0 = j + jitter(rng), x1 = i + 1 - jitter(rng), y1 = j + 1 - jitter(rng);
        holes.push_back(rectangle(points, x0, y0, x1, y1, true));
        area -= (x1 - x0) * (y1 - y0);
      }
    }
    const auto walk = bridge_holes(points, outer, holes);
    ASSERT_TRUE(walk.has_value());
    expect_bounds_region(points, *walk, area);
  }
}

TEST(HoleBridge, NoRingNoWalk) {
  std::vector<Point2> points{{0, 0}, {1, 0}};
  EXPECT_FALSE(bridge_holes(points, Ring{0, 1}, {}).has_value());
  // A hole lying outside the ring: no edge of the ring on its left.
  std::vector<Point2> p2;
  const Ring outer = rectangle(p2, 0, 0, 1, 1, false);
  const Ring hole = rectangle(p2, -3, 0.2, -2, 0.8, true);
  EXPECT_FALSE(bridge_holes(p2, outer, {hole}).has_value());
}

TEST(HoleBridge, ManyHolesOfManyShapesJoinWithoutCrossing) {
  // Holes in every cell of a 20 x 20 grid, triangles and quadrilaterals of random corners; then
  // 300 holes in one row, each ray meeting the hole before it. The walk goes round each once and
  // no bridge crosses an edge.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> inside(0.1, 0.9);
  std::vector<Point2> points;
  const Ring outer = rectangle(points, 0, 0, 20, 20, false);
  std::vector<Ring> holes;
  double area = 400;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      // Corners in the four quarters of the cell, clockwise; every third hole a triangle.
      std::vector<Point2> corners{{i + 0.5 * inside(rng), j + 0.5 * inside(rng)},
                                  {i + 0.5 * inside(rng), j + 0.5 + 0.5 * inside(rng)},
                                  {i + 0.5 + 0.5 * inside(rng), j + 0.5 + 0.5 * inside(rng)},
                                  {i + 0.5 + 0.5 * inside(rng), j + 0.5 * inside(rng)}};
      if ((i + j) % 3 == 0) corners.erase(corners.begin() + 1);
      Ring ring;
      for (const auto& c : corners) {
        ring.push_back(static_cast<std::uint32_t>(points.size()));
        points.push_back(c);
      }
      area += signed_area(corners);
      holes.push_back(ring);
    }
  }
  const auto walk = bridge_holes(points, outer, holes);
  ASSERT_TRUE(walk.has_value());
  expect_bounds_region(points, *walk, area);

  std::vector<Point2> row;
  const Ring long_outer = rectangle(row, 0, 0, 301, 1, false);
  std::vector<Ring> row_holes;
  for (int i = 0; i < 300; ++i) row_holes.push_back(rectangle(row, i + 0.5, 0.25, i + 1.25, 0.75, true));
  const auto row_walk = bridge_holes(row, long_outer, row_holes);
  ASSERT_TRUE(row_walk.has_value());
  expect_bounds_region(row, *row_walk, 301 - 300 * 0.75 * 0.5);
}

namespace {

// Holes packed into small squares of a large ring: k x k square holes, each half its pitch across,
// in the square of side `span` at (x0, y0).
void pack(std::vector<Point2>& points, std::vector<Ring>& holes, double& area, double x0, double y0, double span,
          int k) {
  const double pitch = span / k;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      const double x = x0 + i * pitch, y = y0 + j * pitch;
      holes.push_back(rectangle(points, x, y, x + 0.5 * pitch, y + 0.5 * pitch, true));
      area -= 0.25 * pitch * pitch;
    }
  }
}

struct Packing {
  std::string name;
  void (*lay)(std::vector<Point2>&, std::vector<Ring>&, double&);
};

class PackedHoles : public ::testing::TestWithParam<Packing> {};

}  // namespace

// Holes packed far more densely than the ring's size: in one corner, in two opposite corners, a
// pack beside a pack a thousand times smaller still, and a pack with holes in a row to its right
// whose rays run through it. Each hole is placed among the holes near it, wherever they are
// packed, and the walk goes round each once with no bridge crossing an edge.
TEST_P(PackedHoles, JoinWithoutCrossing) {
  std::vector<Point2> points;
  const Ring outer = rectangle(points, 0, 0, 1, 1, false);
  std::vector<Ring> holes;
  double area = 1;
  GetParam().lay(points, holes, area);
  const auto walk = bridge_holes(points, outer, holes);
  ASSERT_TRUE(walk.has_value());
  expect_bounds_region(points, *walk, area);
}

INSTANTIATE_TEST_SUITE_P(
    , PackedHoles,
    ::testing::Values(
        Packing{"corner",
                [](std::vector<Point2>& p, std::vector<Ring>& h, double& a) { pack(p, h, a, 0.05, 0.05, 1e-3, 20); }},
        Packing{"opposite_corners",
                [](std::vector<Point2>& p, std::vector<Ring>& h, double& a) {
                  pack(p, h, a, 0.05, 0.05, 1e-3, 14);
                  pack(p, h, a, 0.9, 0.9, 1e-3, 14);
                }},
        Packing{"pack_beside_a_finer_pack",
                [](std::vector<Point2>& p, std::vector<Ring>& h, double& a) {
                  pack(p, h, a, 0.05, 0.05, 1e-3, 14);
                  pack(p, h, a, 0.0515, 0.05, 1e-6, 10);
                }},
        Packing{"row_of_holes_right_of_a_pack",
                [](std::vector<Point2>& p, std::vector<Ring>& h, double& a) {
                  pack(p, h, a, 0.05, 0.5, 1e-3, 16);
                  for (int i = 0; i < 20; ++i) {
                    const double y = 0.5 + i * 5e-5;
                    h.push_back(rectangle(p, 0.3 + 0.02 * i, y, 0.31 + 0.02 * i, y + 2e-5, true));
                    a -= 0.01 * 2e-5;
                  }
                }}),
    [](const auto& info) { return info.param.name; });
