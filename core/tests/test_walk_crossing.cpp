// Whether a closed walk crosses itself: two edges that cross, or a walk that winds round some
// region twice or round two regions opposite ways; never where it only touches itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "geometry/walk_crossing.h"
#include "geometry/walk_sweep.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::testing::CaseName;

namespace {

using Walk = std::vector<Point2>;

// The brute-force answers, for coordinates that are small integers (every product exact).
double cross2(const Point2& o, const Point2& a, const Point2& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

bool properly_cross(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  const auto apart = [](double x, double y) { return (x > 0 && y < 0) || (x < 0 && y > 0); };
  return apart(cross2(a, b, c), cross2(a, b, d)) && apart(cross2(c, d, a), cross2(c, d, b));
}

bool edges_cross_properly(const Walk& w) {
  const std::size_t n = w.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (properly_cross(w[i], w[(i + 1) % n], w[j], w[(j + 1) % n])) return true;
    }
  }
  return false;
}

bool strictly_inside(const Point2& p, const Point2& a, const Point2& b) {
  if (p == a || p == b || cross2(a, b, p) != 0.0) return false;
  return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
         p[1] <= std::max(a[1], b[1]);
}

// The least and greatest winding of the walk about the points of a grid 1/12 apart over [-1/6,
// size + 1/6]^2, offset so that none lies on a line through two integer points of [0, size]^2 and
// every face of a walk on that grid whose edges cross nowhere holds one (its corners are grid
// points, so it holds a triangle of area 1/2 and of inradius above 1/12 / sqrt 2 for size <= 3).
std::pair<int, int> winding_range(const Walk& w, int size) {
  int lo = 0, hi = 0;
  for (int i = -2; i <= 12 * size + 2; ++i) {
    for (int j = -2; j <= 12 * size + 2; ++j) {
      const Point2 p{(i + 0.37) / 12, (j + 0.61) / 12};
      int wound = 0;
      for (std::size_t k = 0; k < w.size(); ++k) {
        const Point2 &a = w[k], &b = w[(k + 1) % w.size()];
        if (a[1] <= p[1] && b[1] > p[1] && cross2(a, b, p) > 0) ++wound;
        if (a[1] > p[1] && b[1] <= p[1] && cross2(a, b, p) < 0) --wound;
      }
      lo = std::min(lo, wound);
      hi = std::max(hi, wound);
    }
  }
  return {lo, hi};
}

// The first point of the walk at the same place as point k.
std::size_t first_at(const Walk& w, std::size_t k) {
  return static_cast<std::size_t>(std::find(w.begin(), w.end(), w[k]) - w.begin());
}

// Whether a reported crossing says something true of the walk: the two edges cross, or the named
// point is the first at a place the walk passes twice (a point given twice or lying inside an edge).
bool names_what_crosses(const Walk& w, const WalkCrossing& c) {
  const std::size_t n = w.size();
  if (!c.point) {
    return c.first < c.second &&
           properly_cross(w[c.first], w[(c.first + 1) % n], w[c.second], w[(c.second + 1) % n]);
  }
  const std::size_t k = *c.point;
  if (k >= n || first_at(w, k) != k || c.first >= c.second || c.second >= n) return false;
  bool twice = std::count(w.begin(), w.end(), w[k]) >= 2;
  for (std::size_t e = 0; e < n; ++e) twice = twice || strictly_inside(w[k], w[e], w[(e + 1) % n]);
  return twice;
}

// What the walk is expected to give: nothing, two edges, or a place named by its first point.
struct Expected {
  enum class Kind { None, Edges, Point } kind = Kind::None;
  std::size_t first = 0, second = 0;
};
Expected none() { return {}; }
Expected edges(std::size_t i, std::size_t j) { return {Expected::Kind::Edges, i, j}; }
Expected at(std::size_t point) { return {Expected::Kind::Point, point, point}; }

struct CrossingCase {
  const char* name;
  Walk walk;
  Expected expected;
};

class WalkCrossingCases : public ::testing::TestWithParam<CrossingCase> {};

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

// The walk scaled by k with k - 1 points inserted along each edge (point i becomes point i k).
Walk with_points_along(const Walk& w, int k) {
  Walk out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const Point2 &a = w[i], &b = w[(i + 1) % w.size()];
    for (int s = 0; s < k; ++s) out.push_back({a[0] * k + (b[0] - a[0]) * s, a[1] * k + (b[1] - a[1]) * s});
  }
  return out;
}

// Petals (triangles) round the origin, each walked from the origin out and back: they touch at
// the origin only. `reversed` walks one of them the other way round.
Walk flower(int petals, std::optional<int> reversed = std::nullopt) {
  Walk w;
  for (int p = 0; p < petals; ++p) {
    const double a = 2 * M_PI * p / petals, b = a + M_PI / petals;
    Point2 u{std::round(1000 * std::cos(a)), std::round(1000 * std::sin(a))};
    Point2 v{std::round(1000 * std::cos(b)), std::round(1000 * std::sin(b))};
    if (reversed == p) std::swap(u, v);
    w.push_back({0, 0});
    w.push_back(u);
    w.push_back(v);
  }
  return w;
}

const Walk kKeyhole{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 2}};
const Walk kKeyholeSameWay{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2},
                           {1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 2}, {0, 2}};

}  // namespace

TEST_P(WalkCrossingCases, NamesTheCrossingOrNone) {
  const auto& c = GetParam();
  const auto found = walk_crossing(c.walk);
  switch (c.expected.kind) {
    case Expected::Kind::None:
      EXPECT_FALSE(found.has_value());
      break;
    case Expected::Kind::Edges:
      ASSERT_TRUE(found.has_value());
      EXPECT_FALSE(found->point.has_value());
      EXPECT_EQ(std::pair(found->first, found->second), std::pair(c.expected.first, c.expected.second));
      break;
    case Expected::Kind::Point:
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->point, std::optional<std::size_t>(c.expected.first));
      break;
  }
  if (found) {
    EXPECT_TRUE(names_what_crosses(c.walk, *found));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkCrossingCases,
    ::testing::Values(
        // Edges that cross.
        CrossingCase{"bow_tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, edges(0, 2)},
        CrossingCase{"pentagram", {{0, 1}, {0.59, -0.81}, {-0.95, 0.31}, {0.95, 0.31}, {-0.59, -0.81}}, edges(0, 2)},
        CrossingCase{"slit_through_its_own_side", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}, {3, 1}, {0, 1}},
                     edges(1, 4)},
        CrossingCase{"keyhole_bridge_across_the_hole",
                     {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {3, 2}, {3, 1}, {1, 1}, {1, 3}, {3, 3}, {3, 2}, {0, 2}},
                     edges(4, 7)},
        CrossingCase{"crossing_by_a_rounding", {{0, 0}, {1, 0}, {0.5, -0x1p-53}, {0.5, 1}, {0, 1}}, edges(0, 2)},
        CrossingCase{"long_comb_one_tooth_across_the_next", comb_with(300, 602, {151.25, -2}), edges(601, 603)},
        // Passages that cross at a place passed twice.
        CrossingCase{"figure_eight_loops_turning_opposite_ways", {{1, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 0}, {0, 2}},
                     at(0)},
        CrossingCase{"figure_eight_its_middle_given_as_two_points",
                     {{0, 0}, {0, 2}, {1, 1}, {2, 0}, {2, 2}, {1, 1}}, at(2)},
        CrossingCase{"figure_eight_its_middle_inside_an_edge", {{0, 0}, {1, 1}, {2, 2}, {2, 0}, {0, 2}}, at(1)},
        CrossingCase{"keyhole_whose_hole_runs_the_same_way", kKeyholeSameWay, at(5)},
        CrossingCase{"keyhole_same_way_with_points_along_its_sides", with_points_along(kKeyholeSameWay, 4), at(20)},
        CrossingCase{"square_gone_round_twice", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}},
                     at(0)},
        CrossingCase{"loop_wound_twice_along_an_overlap",
                     {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}, {3, 0}, {3, 2}, {0, 2}}, at(1)},
        CrossingCase{"triangles_on_one_side_turning_opposite_ways_with_a_slit",
                     {{0, 1}, {2, 1}, {2, 2}, {2, 1}, {1, 0}, {0, 1}, {2, 1}, {2, 2}}, at(0)},
        CrossingCase{"flower_with_one_petal_turned_back", flower(12, 5), at(0)},
        // Walks that only touch themselves.
        CrossingCase{"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, none()},
        CrossingCase{"clockwise_square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, none()},
        CrossingCase{"triangle", {{0, 0}, {1, 0}, {0, 1}}, none()},
        CrossingCase{"slit_inside", {{0, 0}, {1, 0}, {1, 0.8}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, none()},
        CrossingCase{"slit_with_its_tip_on_a_corner", {{0, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}, {0, 1}, {2, 1}, {0, 1}},
                     none()},
        CrossingCase{"keyhole", kKeyhole, none()},
        CrossingCase{"keyhole_with_points_along_its_sides", with_points_along(kKeyhole, 4), none()},
        CrossingCase{"figure_eight_loops_turning_the_same_way", {{1, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 2}, {0, 0}},
                     none()},
        CrossingCase{"point_repeated", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, none()},
        CrossingCase{"vertex_on_an_edge", {{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, none()},
        CrossingCase{"zigzag_along_its_side", {{0, 0}, {2, 0}, {1, 0}, {3, 0}, {3, 2}, {0, 2}}, none()},
        CrossingCase{"one_segment_walked_there_and_back_twice", {{0, 0}, {1, 0}, {0, 0}, {1, 0}}, none()},
        CrossingCase{"touching_by_a_rounding", {{0, 0}, {1, 0}, {0.5, 0}, {0.5, 1}, {0, 1}}, none()},
        CrossingCase{"flower", flower(12), none()},
        CrossingCase{"long_comb", comb(300, 3), none()},
        // Walks that cross themselves where they bound nothing: which side is inside is still told.
        CrossingCase{"slit_out_through_a_corner_of_its_own_side",
                     {{0, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}, {0, 1}, {3, 1}, {0, 1}}, none()},
        CrossingCase{"two_slits_through_one_point",
                     {{0, 0}, {2, 0}, {2, 2}, {2, 3}, {2, 2}, {2, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {2, 2}, {3, 2},
                      {2, 2}, {0, 2}},
                     none()},
        CrossingCase{"long_comb_at_1e15", [] {
                       Walk w = comb(300, 3);
                       for (auto& p : w) p = {p[0] + 1e15, p[1] + 1e15};
                       return w;
                     }(),
                     none()}),
    CaseName{});

// Whether a walk that does not cross itself touches itself, for the overlay to look there (short
// walks pair by pair, long ones by the sweep); a walk that crosses itself is not said to touch.
TEST(WalkCrossing, SaysWhetherTheWalkTouchesItself) {
  const std::pair<Walk, bool> cases[] = {
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, false},
      {{{0, 0}, {1, 0}, {0, 1}}, false},
      {comb(300, 3), false},
      {{{0, 0}, {1, 1}, {1, 0}, {0, 1}}, false},  // a bow tie crosses
      {{{0, 0}, {1, 0}, {1, 0.8}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, true},
      {{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
      {{{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, true},
      {{{0, 0}, {3, 0}, {0, 2}, {1, 0}}, true},
      {flower(12), true},
  };
  for (const auto& [walk, touches] : cases) {
    bool found = !touches;
    (void)walk_crossing(walk, &found);
    EXPECT_EQ(found, touches) << walk.size() << " points";
  }
}

// Random walks on a 4 x 4 grid against the brute-force answer (every pair of edges, and the winding
// round every face): short walks of every kind (edges crossing, touching, overlapping along a line,
// points repeated, slits), and long ones that go round one centre by angle (edges running back and
// forth along the rays through it) and then round a second centre either way, so that the two
// loops touch, wind round one region twice or two regions opposite ways, or cross.
TEST(WalkCrossing, AgreesWithEveryPairOfEdgesAndTheWindingRoundEveryFace) {
  std::mt19937_64 rng(11);
  const auto round_a_centre = [&](std::size_t count, Point2 centre, bool clockwise) {
    std::uniform_int_distribution<int> grid(0, 3);
    std::vector<std::pair<std::pair<double, std::uint64_t>, Point2>> keyed;
    for (std::size_t k = 0; k < count; ++k) {
      const Point2 p{static_cast<double>(grid(rng)), static_cast<double>(grid(rng))};
      const double angle = std::atan2(p[1] - centre[1], p[0] - centre[0]);
      keyed.push_back({{clockwise ? -angle : angle, rng()}, p});
    }
    std::sort(keyed.begin(), keyed.end());
    Walk w;
    for (const auto& k : keyed) w.push_back(k.second);
    return w;
  };
  int apart = 0, edges_cross = 0, wound_wrong = 0, long_wound_wrong = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Walk w;
    if (trial % 3 == 0) {
      w = round_a_centre(17 + trial % 24, {1.5, 1.5}, false);
      const Walk second = round_a_centre(6 + trial % 11, {trial % 2 ? 1.4 : 1.6, 1.7}, trial % 4 == 0);
      w.insert(w.end(), second.begin(), second.end());
    } else {
      std::uniform_int_distribution<int> grid(0, 1 + trial % 3);
      for (int k = 0; k < 4 + trial % 9; ++k) {
        w.push_back({static_cast<double>(grid(rng)), static_cast<double>(grid(rng))});
      }
    }
    const auto found = walk_crossing(w);
    const bool crossing = edges_cross_properly(w);
    const auto [lo, hi] = winding_range(w, 3);
    ASSERT_EQ(found.has_value(), crossing || hi - lo > 1) << trial;
    if (!found) {
      ++apart;
      continue;
    }
    ASSERT_TRUE(names_what_crosses(w, *found)) << trial;
    ASSERT_EQ(found->point.has_value(), !crossing) << trial;
    edges_cross += crossing ? 1 : 0;
    wound_wrong += crossing ? 0 : 1;
    long_wound_wrong += !crossing && w.size() > 16 ? 1 : 0;
  }
  EXPECT_GT(apart, 400);
  EXPECT_GT(edges_cross, 1000);
  EXPECT_GT(wound_wrong, 300);
  EXPECT_GT(long_wound_wrong, 200);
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
    const bool expected = edges_cross_properly(w);
    ASSERT_EQ(swept.crossing.has_value(), expected) << trial;
    if (swept.crossing) {
      const auto [i, j] = *swept.crossing;
      EXPECT_TRUE(i < j && properly_cross(w[i], w[(i + 1) % n], w[j], w[(j + 1) % n])) << trial;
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
