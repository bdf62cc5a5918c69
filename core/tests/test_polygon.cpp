#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geometry/polygon.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::testing::CaseName;

namespace {

Polygon unit_square() { return Polygon(std::vector<Point2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}); }
Polygon l_shape() { return Polygon(std::vector<Point2>{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}); }
// An L whose reflex node (1.5, 1.5) is listed twice in a row.
Polygon l_doubled() {
  return Polygon(std::vector<Point2>{{0.5, 0.5}, {3.5, 0.5}, {3.5, 1.5}, {1.5, 1.5}, {1.5, 1.5}, {1.5, 3.5}, {0.5, 3.5}});
}
Polygon one_point() { return Polygon(std::vector<Point2>{{1, 1}, {1, 1}, {1, 1}}); }

struct ContainsCase {
  const char* name;
  Polygon (*polygon)();
  Point2 point;
  bool inside;
};

class ContainsStable : public ::testing::TestWithParam<ContainsCase> {};

}  // namespace

TEST_P(ContainsStable, Answers) {
  const auto& c = GetParam();
  EXPECT_EQ(c.polygon().contains_stable(c.point[0], c.point[1]), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainsStable,
    ::testing::Values(ContainsCase{"square_centre", unit_square, {0.5, 0.5}, true},
                      ContainsCase{"square_edge", unit_square, {1, 0.5}, false},
                      ContainsCase{"square_vertex", unit_square, {0, 0}, false},
                      ContainsCase{"square_far", unit_square, {2, 2}, false},
                      ContainsCase{"square_just_inside", unit_square, {1e-300, 0.5}, true},
                      ContainsCase{"square_just_outside", unit_square, {-1e-300, 0.5}, false},
                      ContainsCase{"l_below_reflex", l_shape, {0.9, 0.9}, true},
                      ContainsCase{"l_right_of_reflex", l_shape, {1.1, 0.9}, true},
                      ContainsCase{"l_in_notch", l_shape, {1.1, 1.1}, false},
                      ContainsCase{"l_reflex_vertex", l_shape, {1, 1}, false},
                      ContainsCase{"l_notch_diagonal", l_shape, {1.5, 1.5}, false},
                      // Nearest to the doubled node: its turn is taken between the nodes around
                      // the pair.
                      ContainsCase{"l_doubled_below_reflex", l_doubled, {1.4, 1.4}, true},
                      ContainsCase{"l_doubled_left_below_reflex", l_doubled, {1.3, 1.45}, true},
                      ContainsCase{"l_doubled_in_notch", l_doubled, {1.6, 1.6}, false},
                      ContainsCase{"l_doubled_reflex_vertex", l_doubled, {1.5, 1.5}, false},
                      ContainsCase{"one_point_at_it", one_point, {1, 1}, false},
                      ContainsCase{"one_point_beside_it", one_point, {1.5, 1}, false}),
    CaseName{});

TEST(Polygon, ClockwiseAndDegeneratePolygonsContainNothing) {
  Polygon cw(std::vector<Point2>{{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  EXPECT_FALSE(cw.contains_stable(0.5, 0.5));
  EXPECT_LT(cw.signed_area(), 0.0);
  cw.reverse();
  EXPECT_TRUE(cw.contains_stable(0.5, 0.5));
  EXPECT_EQ(cw.signed_area(), 1.0);
  EXPECT_FALSE(Polygon(std::vector<Point2>{{0, 0}, {1, 0}}).contains_stable(0.5, 0.0));
  EXPECT_FALSE(Polygon().contains_stable(0, 0));
  EXPECT_EQ(Polygon().signed_area(), 0.0);
}

TEST(Polygon, KeepsVerticesBeyondTheInlineRoom) {
  Polygon p = l_shape();
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p.vertices()[4], (Point2{1, 2}));
  EXPECT_EQ(p.signed_area(), 3.0);
  p.reverse();
  EXPECT_EQ(p.vertices()[0], (Point2{0, 2}));
  EXPECT_EQ(p.signed_area(), -3.0);
}

// Star-shaped polygons with integer vertices against an integer winding-number oracle: the
// exact answer is known for every point, boundary points included.
TEST(Polygon, ContainsStableMatchesAnExactOracleOnRandomStarPolygons) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> radius(1, 8), coord(-18, 18);
  const auto cross = [](std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) { return ax * by - ay * bx; };
  int polygons = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 3 + trial % 9;
    std::vector<std::array<std::int64_t, 2>> v;
    for (int k = 0; k < n; ++k) {
      const double th = 6.283185307179586 * k / n;
      const int r = radius(rng);
      v.push_back({static_cast<std::int64_t>(std::lround(2 * r * std::cos(th))),
                   static_cast<std::int64_t>(std::lround(2 * r * std::sin(th)))});
    }
    // Keep only strictly star-shaped (hence simple) polygons: each edge turns left around 0.
    bool star = true;
    for (int k = 0; k < n; ++k) star = star && cross(v[k][0], v[k][1], v[(k + 1) % n][0], v[(k + 1) % n][1]) > 0;
    if (!star) continue;
    ++polygons;
    std::vector<Point2> verts;
    for (auto [x, y] : v) verts.push_back({static_cast<double>(x), static_cast<double>(y)});
    const Polygon poly(verts);
    for (int q = 0; q < 100; ++q) {
      const std::int64_t px = coord(rng), py = coord(rng);  // half-units: the point is (px, py) / 2
      bool on_boundary = false;
      int winding = 0;
      for (int k = 0; k < n; ++k) {
        const auto a = v[k], b = v[(k + 1) % n];
        const std::int64_t ax = 2 * a[0], ay = 2 * a[1], bx = 2 * b[0], by = 2 * b[1];
        const std::int64_t side = cross(bx - ax, by - ay, px - ax, py - ay);
        if (side == 0 && std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py &&
            py <= std::max(ay, by)) {
          on_boundary = true;
        }
        if (ay <= py) {
          if (by > py && side > 0) ++winding;
        } else if (by <= py && side < 0) {
          --winding;
        }
      }
      const bool inside = !on_boundary && winding != 0;
      ASSERT_EQ(poly.contains_stable(px / 2.0, py / 2.0), inside) << trial << " " << px << " " << py;
    }
  }
  EXPECT_GT(polygons, 100);
}

TEST(Polygon, StrictInteriorPointLiesOnTheWidestOrdinateGap) {
  // ys = [0, 1], ymid = 0.5, crossings 0 and 1.
  EXPECT_EQ(Polygon(std::vector<Point2>{{0, 0}, {2, 0}, {0, 1}}).strict_interior_point(), (Point2{0.5, 0.5}));
  // Clockwise works the same.
  EXPECT_EQ(Polygon(std::vector<Point2>{{0, 1}, {2, 0}, {0, 0}}).strict_interior_point(), (Point2{0.5, 0.5}));
  // L shape: gaps [0, 1] and [1, 2] are equally wide, the first wins: y = 0.5, crossings 0 and 2.
  EXPECT_EQ(l_shape().strict_interior_point(), (Point2{1, 0.5}));
  // A U shape whose scan line crosses four times: the first interval inside is taken.
  const Polygon u(std::vector<Point2>{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}});
  const auto p = u.strict_interior_point();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (Point2{0.5, 2}));
  EXPECT_TRUE(u.contains_stable((*p)[0], (*p)[1]));
}

TEST(Polygon, DegeneratePolygonsHaveNoStrictInteriorPoint) {
  EXPECT_FALSE(Polygon().strict_interior_point().has_value());
  EXPECT_FALSE(Polygon(std::vector<Point2>{{0, 0}, {1, 1}}).strict_interior_point().has_value());
  EXPECT_FALSE(Polygon(std::vector<Point2>{{0, 0}, {1, 1}, {2, 2}}).strict_interior_point().has_value());
  EXPECT_FALSE(Polygon(std::vector<Point2>{{0, 0}, {1, 0}, {1, 1e-31}}).strict_interior_point().has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(velkran::testing::stop_text([&] {
              Polygon(std::vector<Point2>{{0, 0}, {1, nan}, {1, 1}}).strict_interior_point();
            }),
            "<no stop>");
}

// A square with a square hole joined to its left side by an edge walked there and back (a keyhole),
// a square with a slit walked into it and back, and two triangles walked as one through their
// common vertex.
std::vector<Point2> keyhole() {
  return {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 2}};
}
std::vector<Point2> slit() { return {{0, 0}, {1, 0}, {1, 0.8}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}; }
std::vector<Point2> bow() { return {{0, 0}, {1, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 2}}; }

struct WalkCase {
  const char* name;
  std::vector<Point2> (*walk)();
  Point2 point;
  bool inside;
};

class WalkContains : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkContains, Answers) {
  const auto& c = GetParam();
  EXPECT_EQ(walk_contains(c.walk(), c.point), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkContains,
    ::testing::Values(WalkCase{"keyhole_below_bridge", keyhole, {0.5, 1.9}, true},
                      WalkCase{"keyhole_above_bridge", keyhole, {0.5, 2.1}, true},
                      // The bridge and the slit bound nothing: on them is inside, but for their
                      // ends on the boundary.
                      WalkCase{"keyhole_on_bridge", keyhole, {0.5, 2}, true},
                      WalkCase{"keyhole_at_the_bridges_outer_end", keyhole, {0, 2}, false},
                      WalkCase{"keyhole_at_the_bridges_inner_end", keyhole, {1, 2}, false},
                      WalkCase{"keyhole_in_hole", keyhole, {2, 2}, false},
                      WalkCase{"keyhole_on_hole_edge", keyhole, {1, 2.5}, false},
                      WalkCase{"slit_beside", slit, {0.99, 0.5}, true},
                      WalkCase{"slit_on_it", slit, {1, 0.5}, true},
                      WalkCase{"slit_at_its_tip", slit, {1, 0.8}, true},
                      WalkCase{"slit_at_its_base", slit, {1, 0}, false},
                      WalkCase{"slit_past_its_end", slit, {1, 0.9}, true},
                      WalkCase{"bow_left", bow, {0.2, 1}, true},
                      WalkCase{"bow_right", bow, {1.8, 1}, true},
                      WalkCase{"bow_at_the_pinch", bow, {1, 1}, false},
                      WalkCase{"bow_between_lobes", bow, {1, 0.5}, false},
                      WalkCase{"clockwise_square", [] { return std::vector<Point2>{{0, 0}, {0, 1}, {1, 1}, {1, 0}}; },
                               {0.5, 0.5}, true}),
    CaseName{});

// Random walks of integer vertices, crossing themselves or not, some with a slit walked out of a
// vertex and back, against an exact winding-number oracle: inside where the winding is not zero;
// on the walk, inside where the windings just beside every edge through the point are one and the
// same and not zero (a point of a slit in the region), outside otherwise.
TEST(Polygon, WalkContainsMatchesAnExactWindingOracle) {
  using P = std::array<std::int64_t, 2>;
  std::mt19937_64 rng(9);
  std::uniform_int_distribution<int> vertex(-6, 6), coord(-14, 14);
  // The winding about q of the walk v, all scaled by `scale`; q must not lie on the walk.
  const auto winding = [](const std::vector<P>& v, std::int64_t scale, P q) {
    int w = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const P a{v[k][0] * scale, v[k][1] * scale}, b{v[(k + 1) % v.size()][0] * scale, v[(k + 1) % v.size()][1] * scale};
      const __int128 side = static_cast<__int128>(b[0] - a[0]) * (q[1] - a[1]) -
                            static_cast<__int128>(b[1] - a[1]) * (q[0] - a[0]);
      if (a[1] <= q[1]) {
        if (b[1] > q[1] && side > 0) ++w;
      } else if (b[1] <= q[1] && side < 0) {
        --w;
      }
    }
    return w;
  };
  int on_slits = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<P> v(3 + trial % 8);
    for (auto& p : v) p = {2 * vertex(rng), 2 * vertex(rng)};
    if (trial % 3 == 0) {
      const std::size_t k = rng() % v.size();
      const P base = v[k];
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(k) + 1, {P{2 * vertex(rng), 2 * vertex(rng)}, base});
    }
    std::vector<Point2> walk;
    for (auto [x, y] : v) walk.push_back({static_cast<double>(x), static_cast<double>(y)});
    for (int q = 0; q < 60; ++q) {
      const P p{coord(rng), coord(rng)};
      // The directions of the edges through p.
      std::vector<P> rays;
      for (std::size_t k = 0; k < v.size(); ++k) {
        const P a = v[k], b = v[(k + 1) % v.size()];
        if (a == b) continue;
        const std::int64_t side = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
        if (side == 0 && std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
            p[1] <= std::max(a[1], b[1])) {
          rays.push_back({b[0] - a[0], b[1] - a[1]});
        }
      }
      bool inside;
      if (rays.empty()) {
        inside = winding(v, 1, p) != 0;
      } else {
        // Beside each such edge, on both sides, nearer p than any other edge and at a smaller
        // angle to the edge than between any two edge directions: the windings of the sectors.
        constexpr std::int64_t kScale = 1'000'000'000;
        std::vector<int> beside;
        for (const P& d : rays) {
          for (const int sign : {1, -1}) {
            for (const int way : {1, -1}) {
              const P s{p[0] * kScale + way * d[0] * 10000 - sign * d[1], p[1] * kScale + way * d[1] * 10000 + sign * d[0]};
              beside.push_back(winding(v, kScale, s));
            }
          }
        }
        inside = beside.front() != 0 && std::all_of(beside.begin(), beside.end(), [&](int w) { return w == beside.front(); });
        on_slits += inside;
      }
      ASSERT_EQ(walk_contains(walk, {static_cast<double>(p[0]), static_cast<double>(p[1])}), inside)
          << trial << " " << p[0] << " " << p[1];
    }
  }
  EXPECT_GT(on_slits, 0);  // the cases where the walk passes p inside the region come up
}

TEST(Polygon, StrictInteriorPointPassesStretchesOfNoLength) {
  // A spike walked out of the square's left side and back crosses the scan line twice at one
  // abscissa, left of the square: the stretch between is no part of the region.
  const Polygon spike(std::vector<Point2>{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1.9}, {-1, 0.2}, {0, 1.9}});
  const auto p = spike.strict_interior_point();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (Point2{1, 1.05}));
  // A keyhole: the point lies in the region, off the bridge and the hole.
  const auto k = Polygon(keyhole()).strict_interior_point();
  ASSERT_TRUE(k.has_value());
  EXPECT_TRUE(walk_contains(keyhole(), *k));
}
