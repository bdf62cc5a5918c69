#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "geometry/edge_runs.h"
#include "geometry/polygon.h"
#include "geometry/predicates.h"

using namespace velkran::geometry;

namespace {

using Walk = std::vector<Point2>;

// A star-shaped walk of n nodes round (0, 0) at random radii: rough, never crossing itself.
Walk star(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> radius(0.2, 1.0);
  Walk w;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    const double r = radius(rng);
    w.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return w;
}

// A comb of `teeth` teeth on a spine, on the grid of quarters: nodes share ordinates and
// abscissas, so many points lie on a node's line or on an edge.
Walk comb(std::size_t teeth) {
  Walk w = {{0.0, 0.0}, {static_cast<double>(teeth), 0.0}};
  for (std::size_t k = teeth; k-- > 0;) {
    const double x = static_cast<double>(k);
    w.insert(w.end(), {{x + 1.0, 3.0}, {x + 0.5, 3.0}, {x + 0.5, 1.0}, {x, 1.0}});
  }
  return w;
}

// Points to ask about: the nodes, the middles of the edges, points on the nodes' ordinates and
// abscissas, and points spread over the walk's box.
std::vector<Point2> probes(const Walk& w, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.2, 1.2);
  double scale = 0.0;
  for (const auto& p : w) scale = std::max({scale, std::abs(p[0]), std::abs(p[1])});
  std::vector<Point2> out;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const Point2 &a = w[k], &b = w[(k + 1) % w.size()];
    out.push_back(a);
    out.push_back({0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])});
    out.push_back({scale * unit(rng), a[1]});
    out.push_back({a[0], scale * unit(rng)});
    out.push_back({scale * unit(rng), scale * unit(rng)});
  }
  return out;
}

int winding_by_every_edge(const Walk& w, const Point2& p) {
  int winding = 0;
  for (std::size_t k = 0; k < w.size(); ++k) winding += winding_step(w[k], w[(k + 1) % w.size()], p);
  return winding;
}

}  // namespace

// The runs answer what every edge taken one by one answers, wherever the point lies: on a node, on
// an edge, on a node's ordinate or abscissa; and beside a point off the walk the winding number of
// a walk that does not cross itself says whether it lies inside (walk_contains).
TEST(EdgeRuns, WindingBesideAPointIsEveryEdgesSum) {
  for (const Walk& w : {star(500, 1), star(37, 2), comb(40), Walk{{0, 0}, {1, 0}, {0, 1}}}) {
    EdgeRuns runs;
    runs.assign(w);
    for (const Point2& p : probes(w, 3)) {
      const int winding = runs.winding_beside(w, p);
      ASSERT_EQ(winding, winding_by_every_edge(w, p)) << p[0] << " " << p[1];
      ASSERT_TRUE(winding == 0 || winding == 1);
      bool on_walk = false;
      for (std::size_t k = 0; k < w.size() && !on_walk; ++k) {
        const Point2 &a = w[k], &b = w[(k + 1) % w.size()];
        on_walk = orient2d(a, b, p) == 0.0 && std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) &&
                  std::min(a[1], b[1]) <= p[1] && p[1] <= std::max(a[1], b[1]);
      }
      if (!on_walk) {
        ASSERT_EQ(winding == 1, walk_contains(w, p)) << p[0] << " " << p[1];
      }
    }
  }
}

// The point beside a node or an edge lies off it: right of it, or above where the line is level.
TEST(EdgeRuns, ThePointBesideLiesOffEveryLine) {
  EXPECT_EQ(side_beside({0, 0}, {0, 1}, {0, 0.5}), -1);   // right of a line going up
  EXPECT_EQ(side_beside({0, 1}, {0, 0}, {0, 0.5}), 1);
  EXPECT_EQ(side_beside({0, 0}, {1, 0}, {0.5, 0}), 1);    // above a level line going right
  EXPECT_EQ(side_beside({1, 0}, {0, 0}, {0.5, 0}), -1);
  EXPECT_EQ(side_beside({0, 0}, {1, 1}, {2, 2}), -1);     // right of a rising line, beyond its end
  EXPECT_EQ(side_beside({1, 1}, {1, 1}, {1, 1}), 0);      // a zero-length edge has no side
  // A node on the ray's line counts below the point beside it: the unit square's left side, its
  // bottom and its top add nothing at its corner (0, 0), its right side does.
  const Walk square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(winding_by_every_edge(square, {0, 0}), 1);
  EXPECT_EQ(winding_by_every_edge(square, {1, 0}), 0);
  EXPECT_EQ(winding_by_every_edge(square, {0, 1}), 0);
}

// The edges met are those a test of every edge finds, in edge order, for boxes anywhere: around a
// node, across the walk, flat along an ordinate, far away.
TEST(EdgeRuns, EdgesMeetingABoxAreEveryEdgeThatDoes) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.3, 1.3), size(0.0, 0.3);
  for (const Walk& w : {star(300, 5), comb(25)}) {
    EdgeRuns runs;
    runs.assign(w);
    double scale = 0.0;
    for (const auto& p : w) scale = std::max({scale, std::abs(p[0]), std::abs(p[1])});
    for (int q = 0; q < 2000; ++q) {
      const Point2 lo{scale * unit(rng), scale * unit(rng)};
      const double h = q % 4 == 0 ? 0.0 : scale * size(rng);
      const Point2 hi{lo[0] + scale * size(rng), lo[1] + h};
      std::vector<std::size_t> found, expected;
      runs.for_each_meeting(w, lo, hi, [&](std::size_t k) { found.push_back(k); });
      for (std::size_t k = 0; k < w.size(); ++k) {
        if (segment_meets_box(w[k], w[(k + 1) % w.size()], lo, hi)) expected.push_back(k);
      }
      ASSERT_EQ(found, expected) << q;
    }
  }
  // A segment meets a box it only touches, and not one its line passes beside.
  EXPECT_TRUE(segment_meets_box({0, 0}, {1, 1}, {1, 1}, {2, 2}));
  EXPECT_TRUE(segment_meets_box({0, 0}, {2, 0}, {1, 0}, {1, 0}));
  EXPECT_FALSE(segment_meets_box({0, 0}, {1, 1}, {0.6, 0}, {1, 0.5}));
}
