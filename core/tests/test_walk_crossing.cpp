// Whether a closed walk crosses itself: proper crossings of two of its edges, never touching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "geometry/predicates.h"
#include "geometry/walk_crossing.h"
#include "geometry/walk_sweep.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::testing::CaseName;

namespace {

using Walk = std::vector<Point2>;
using Pair = std::optional<std::pair<std::size_t, std::size_t>>;

struct CrossingCase {
  const char* name;
  Walk walk;
  Pair expected;
};

class WalkCrossing : public ::testing::TestWithParam<CrossingCase> {};

// A comb of `teeth` teeth one unit apart, 0.5 wide and `length` long below a back one unit high,
// walked counter-clockwise: 4 teeth + 2 points, long edges only on the back.
Walk comb(int teeth, double length) {
  Walk w;
  for (int t = 0; t < teeth; ++t) {
    const double x = t;
    w.push_back({x, 0});
    w.push_back({x + 0.5, 0});
    w.push_back({x + 0.5, -length});
    w.push_back({x + 1, -length});
  }
  w.push_back({static_cast<double>(teeth), 1});
  w.push_back({0, 1});
  return w;
}

// The same comb with the k-th point of its walk moved to `to`.
Walk comb_with(int teeth, std::size_t k, Point2 to) {
  Walk w = comb(teeth, 3);
  w[k] = to;
  return w;
}

// Whether edges i and j of the walk cross, by the definition.
bool edges_cross(const Walk& w, std::size_t i, std::size_t j) {
  const std::size_t n = w.size();
  const auto apart = [](double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); };
  const Point2 &a = w[i], &b = w[(i + 1) % n], &c = w[j], &d = w[(j + 1) % n];
  return apart(orient2d(a, b, c), orient2d(a, b, d)) && apart(orient2d(c, d, a), orient2d(c, d, b));
}

bool crosses_by_pairs(const Walk& w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    for (std::size_t j = i + 1; j < w.size(); ++j) {
      if (edges_cross(w, i, j)) return true;
    }
  }
  return false;
}

bool strictly_inside(const Point2& p, const Point2& a, const Point2& b) {
  if (p == a || p == b || orient2d(a, b, p) != 0.0) return false;
  return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
         p[1] <= std::max(a[1], b[1]);
}

// The first point of the walk at the same place as point k.
std::size_t first_at(const Walk& w, std::size_t k) {
  return static_cast<std::size_t>(std::find(w.begin(), w.end(), w[k]) - w.begin());
}

}  // namespace

TEST_P(WalkCrossing, FindsProperCrossingsOnly) {
  const auto& c = GetParam();
  const Pair found = walk_crossing(c.walk);
  EXPECT_EQ(found.has_value(), c.expected.has_value());
  if (found && c.expected) {
    EXPECT_EQ(*found, *c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkCrossing,
    ::testing::Values(
        CrossingCase{"bow_tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, std::pair{0u, 2u}},
        CrossingCase{"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, std::nullopt},
        CrossingCase{"clockwise_square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, std::nullopt},
        CrossingCase{"triangle", {{0, 0}, {1, 0}, {0, 1}}, std::nullopt},
        CrossingCase{"pentagram", {{0, 1}, {0.59, -0.81}, {-0.95, 0.31}, {0.95, 0.31}, {-0.59, -0.81}}, std::pair{0u, 2u}},
        CrossingCase{"slit_inside", {{0, 0}, {1, 0}, {1, 0.8}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, std::nullopt},
        CrossingCase{"slit_through_its_own_side", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}, {3, 1}, {0, 1}},
                     std::pair{1u, 4u}},
        CrossingCase{"keyhole",
                     {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 2}},
                     std::nullopt},
        CrossingCase{"keyhole_bridge_across_the_hole",
                     {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {3, 2}, {3, 1}, {1, 1}, {1, 3}, {3, 3}, {3, 2}, {0, 2}},
                     std::pair{4u, 7u}},
        CrossingCase{"point_repeated", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, std::nullopt},
        CrossingCase{"vertex_on_an_edge", {{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, std::nullopt},
        CrossingCase{"edges_overlapping_on_one_line", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}, {3, 0}, {3, 2}, {0, 2}},
                     std::nullopt},
        CrossingCase{"crossing_by_a_rounding", {{0, 0}, {1, 0}, {0.5, -0x1p-53}, {0.5, 1}, {0, 1}}, std::pair{0u, 2u}},
        CrossingCase{"touching_by_a_rounding", {{0, 0}, {1, 0}, {0.5, 0}, {0.5, 1}, {0, 1}}, std::nullopt},
        CrossingCase{"long_comb", comb(300, 3), std::nullopt},
        CrossingCase{"long_comb_one_tooth_across_the_next", comb_with(300, 602, {151.25, -2}), std::pair{601u, 603u}},
        CrossingCase{"long_comb_at_1e15", [] {
                       Walk w = comb(300, 3);
                       for (auto& p : w) p = {p[0] + 1e15, p[1] + 1e15};
                       return w;
                     }(),
                     std::nullopt}),
    CaseName{});

// The sweep of long walks finds a crossing exactly when some pair of edges crosses, and the pair
// it names crosses: random walks on a small grid (many crossings, collinear and touching edges)
// and star-shaped walks (no crossing, but spikes and points repeated where angles tie).
TEST(WalkCrossing, LongWalksAgreeWithEveryPair) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> grid(0, 6);
  int crossing = 0;
  for (int trial = 0; trial < 400; ++trial) {
    Walk w;
    const std::size_t n = 17 + trial % 24;
    for (std::size_t k = 0; k < n; ++k) w.push_back({static_cast<double>(grid(rng)), static_cast<double>(grid(rng))});
    if (trial % 2 == 1) {
      // Around the centre by angle, then distance: a walk that never crosses itself.
      std::sort(w.begin(), w.end(), [](const Point2& a, const Point2& b) {
        const double ta = std::atan2(a[1] - 3.5, a[0] - 3.5), tb = std::atan2(b[1] - 3.5, b[0] - 3.5);
        return ta < tb || (ta == tb && std::hypot(a[0] - 3.5, a[1] - 3.5) < std::hypot(b[0] - 3.5, b[1] - 3.5));
      });
    }
    const bool expected = crosses_by_pairs(w);
    crossing += expected ? 1 : 0;
    const Pair found = walk_crossing(w);
    ASSERT_EQ(found.has_value(), expected) << trial;
    if (found) {
      EXPECT_TRUE(found->first < found->second && edges_cross(w, found->first, found->second)) << trial;
    }
  }
  EXPECT_GT(crossing, 100);
  EXPECT_LT(crossing, 300);
}

// The sweep of long walks finds a crossing exactly when some pair of edges crosses, and the pair
// it names crosses; without one, it lists every point inside an edge, as every point against every
// edge does: random walks on a small grid (many crossings, collinear and touching edges) and walks
// sorted round a centre (no crossing, but points repeated and walks back and forth along a ray,
// points lying inside other edges).
TEST(WalkSweep, FindsWhatEveryPairFinds) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> grid(0, 6);
  int crossing = 0, touching = 0;
  for (int trial = 0; trial < 600; ++trial) {
    Walk w;
    const std::size_t n = 17 + trial % 48;
    for (std::size_t k = 0; k < n; ++k) w.push_back({static_cast<double>(grid(rng)), static_cast<double>(grid(rng))});
    if (trial % 2 == 1) {
      // Round the centre by angle, points on one ray in any order: a walk whose edges never
      // cross, but run back and forth along the rays.
      std::vector<std::pair<std::pair<double, std::uint64_t>, Point2>> keyed;
      for (const Point2& p : w) keyed.push_back({{std::atan2(p[1] - 3.5, p[0] - 3.5), rng()}, p});
      std::sort(keyed.begin(), keyed.end());
      for (std::size_t k = 0; k < n; ++k) w[k] = keyed[k].second;
    }
    const WalkSweep swept = walk_sweep(w);
    const bool expected = crosses_by_pairs(w);
    ASSERT_EQ(swept.crossing.has_value(), expected) << trial;
    if (swept.crossing) {
      const auto [i, j] = *swept.crossing;
      EXPECT_TRUE(i < j && edges_cross(w, i, j)) << trial;
      ++crossing;
      continue;
    }
    std::set<std::pair<std::size_t, std::size_t>> inside, listed;
    bool repeated = false;
    for (std::size_t k = 0; k < n; ++k) {
      repeated = repeated || first_at(w, k) != k;
      for (std::size_t e = 0; e < n; ++e) {
        if (strictly_inside(w[k], w[e], w[(e + 1) % n])) inside.insert({first_at(w, k), e});
      }
    }
    for (const VertexInEdge& v : swept.inside) listed.insert({first_at(w, v.vertex), v.edge});
    EXPECT_EQ(listed, inside) << trial;
    EXPECT_EQ(swept.inside.size(), listed.size()) << trial;
    EXPECT_EQ(swept.repeated, repeated) << trial;
    touching += inside.empty() ? 0 : 1;
  }
  EXPECT_GT(crossing, 200);
  EXPECT_GT(touching, 100);
}
