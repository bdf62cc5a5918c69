#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "geometry/polygon.h"
#include "geometry/walk_index.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::testing::CaseName;

namespace {

// The points where a walk's answer turns: every vertex, the middle of every edge, points a few
// roundings to either side of each edge at each vertex ordinate and between them, and a lattice
// over the walk's box and a margin round it, `cells` steps across its larger side, with its rows
// also on every vertex ordinate.
std::vector<Point2> probe_points(const std::vector<Point2>& walk, double cells) {
  std::vector<Point2> out;
  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  std::vector<double> ys;
  for (const Point2& v : walk) {
    if (!std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], v[a]);
      hi[a] = std::max(hi[a], v[a]);
    }
    ys.push_back(v[1]);
  }
  if (ys.empty()) return {{0, 0}};
  const double size = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  const double step = size > 0.0 ? size / cells : 1.0;
  std::sort(ys.begin(), ys.end());
  const std::size_t distinct = ys.size();
  for (std::size_t k = 0; k + 1 < distinct; ++k) ys.push_back(0.5 * (ys[k] + ys[k + 1]));
  const auto steps = static_cast<int>(cells) + 2;
  for (int k = 0; k <= steps; ++k) ys.push_back(lo[1] + (k - 1) * step);
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const Point2 a = walk[i], b = walk[(i + 1) % walk.size()];
    out.push_back(a);
    out.push_back({0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])});
    if (a[1] == b[1]) continue;
    for (std::size_t k = 0; k < distinct; k += 1 + distinct / 16) {
      const double y = ys[k];
      if (y < std::min(a[1], b[1]) || y > std::max(a[1], b[1])) continue;
      double x = a[0] + (b[0] - a[0]) * ((y - a[1]) / (b[1] - a[1]));
      for (int u = 0; u < 3; ++u) x = std::nextafter(x, -std::numeric_limits<double>::infinity());
      for (int u = 0; u < 7; ++u, x = std::nextafter(x, std::numeric_limits<double>::infinity())) out.push_back({x, y});
    }
  }
  for (const double y : ys) {
    for (int k = 0; k <= steps; ++k) out.push_back({lo[0] + (k - 1) * step, y});
  }
  return out;
}

// Every point of probe_points, and a few that are not finite, answered alike.
void expect_same_answers(const std::vector<Point2>& walk, double cells) {
  const WalkIndex index(walk);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point2> points = probe_points(walk, cells);
  points.insert(points.end(), {{inf, 1}, {1, -inf}, {nan, 1}, {1, nan}});
  for (const Point2& p : points) {
    ASSERT_EQ(index.contains(p), walk_contains(walk, p)) << "at (" << p[0] << ", " << p[1] << ")";
  }
}

struct WalkTable {
  const char* name;
  std::vector<Point2> walk;
};

class WalkIndexAnswers : public ::testing::TestWithParam<WalkTable> {};

}  // namespace

TEST_P(WalkIndexAnswers, AsTheWholeWalkDoes) { expect_same_answers(GetParam().walk, 16); }

INSTANTIATE_TEST_SUITE_P(
    Walks, WalkIndexAnswers,
    ::testing::Values(
        WalkTable{"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        WalkTable{"clockwise square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
        // A hole joined to the outer side by a bridge walked there and back.
        WalkTable{"keyhole", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 2}}},
        // A bridge along a slanted line, and a slit walked into the region and back.
        WalkTable{"slanted keyhole", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 1}, {1, 2}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {1, 2}, {0, 1}}},
        WalkTable{"slit", {{0, 0}, {1, 0}, {1, 0.8}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}},
        WalkTable{"slanted slit", {{0, 0}, {2, 0}, {2, 2}, {1.25, 2}, {0.5, 0.5}, {1.25, 2}, {0, 2}}},
        WalkTable{"slit out of the region", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 1}, {-1, 1.5}, {0, 1}}},
        // Two lobes walked as one through their common vertex.
        WalkTable{"bow", {{0, 0}, {1, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 2}}},
        WalkTable{"crossing itself", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
        WalkTable{"wound twice", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 2}, {0, 2}}},
        WalkTable{"repeated nodes", {{0, 0}, {0, 0}, {2, 0}, {2, 1}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}}},
        WalkTable{"edges along one another", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {2, 1}, {2, 2}, {0, 2}}},
        WalkTable{"comb", {{0, 0}, {5, 0}, {5, 1}, {4.5, 1}, {4.5, 4}, {3.5, 4}, {3.5, 1}, {2.5, 1}, {2.5, 4}, {1.5, 4},
                           {1.5, 1}, {0.5, 1}, {0.5, 4}, {0, 4}}},
        WalkTable{"star", {{0, -5}, {1, -1}, {5, 0}, {1, 1}, {0, 5}, {-1, 1}, {-5, 0}, {-1, -1}}},
        WalkTable{"along one line", {{0, 1}, {1, 1}, {3, 1}, {1, 1}}},
        WalkTable{"one point", {{1, 1}, {1, 1}, {1, 1}}},
        WalkTable{"two vertices", {{0, 0}, {1, 1}}},
        WalkTable{"no vertex", {}},
        // Where orient2d rounds, the whole walk answers.
        WalkTable{"a coordinate not finite",
                  {{0, 0}, {1, 0}, {std::numeric_limits<double>::infinity(), 0.5}, {1, 1}, {0, 1}}},
        WalkTable{"subnormal coordinates", {{0, 0}, {4e-323, 0}, {4e-323, 4e-323}, {1e-323, 2e-323}, {0, 4e-323}}},
        WalkTable{"huge coordinates", {{0, 0}, {1e300, 0}, {1e300, 1e300}, {2e299, 4e299}, {0, 1e300}}}),
    CaseName{});

// Random walks of few lattice vertices (points on the walk, on vertex ordinates and on edges
// along one another come up all the time), with slits and keyholes walked into them.
TEST(WalkIndex, AnswersAsTheWholeWalkOnRandomLatticeWalks) {
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<int> coord(0, 8);
  const auto lattice = [&] { return Point2{0.5 * coord(rng), 0.5 * coord(rng)}; };
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<Point2> walk(3 + trial % 13);
    for (Point2& v : walk) v = lattice();
    if (trial % 3 != 2) {
      // A slit out of a vertex and back.
      const auto k = static_cast<std::ptrdiff_t>(rng() % walk.size());
      const Point2 base = walk[static_cast<std::size_t>(k)];
      walk.insert(walk.begin() + k + 1, {lattice(), base});
    }
    if (trial % 2 == 0) {
      // A hole, walked the other way round, joined to a vertex by a bridge.
      const auto k = static_cast<std::ptrdiff_t>(rng() % walk.size());
      const Point2 base = walk[static_cast<std::size_t>(k)];
      std::vector<Point2> ring(3 + rng() % 3);
      for (Point2& v : ring) v = lattice();
      ring.push_back(ring.front());
      ring.push_back(base);
      walk.insert(walk.begin() + k + 1, ring.begin(), ring.end());
    }
    SCOPED_TRACE(trial);
    expect_same_answers(walk, 16);
  }
}

// Random walks of many vertices with long slanted edges, far from the origin: the abscissas an
// edge is filed under are rounded, and points a rounding beside an edge must fall on its side.
TEST(WalkIndex, AnswersAsTheWholeWalkBesideLongSlantedEdges) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 24; ++trial) {
    const double offset = trial % 2 ? 3.0e6 : 0.0, scale = trial % 3 ? 1.0 : 1e-7;
    std::vector<Point2> walk(8 + 7 * static_cast<std::size_t>(trial));
    for (Point2& v : walk) v = {offset + scale * unit(rng), -offset + scale * unit(rng)};
    SCOPED_TRACE(trial);
    expect_same_answers(walk, 7);
  }
}

// A staircase of many ordinates beside a zigzag of long edges between two of them, chosen so that
// each zigzag edge is filed under the most nodes; and one with so many zigzag edges that the walk
// is answered whole.
TEST(WalkIndex, AnswersAsTheWholeWalkAcrossManyOrdinates) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const auto& [steps, zigzags, probes] : {std::tuple{64, 200, 0}, std::tuple{1024, 20000, 300}}) {
    std::vector<Point2> walk;
    const double top = static_cast<double>(steps);
    for (int k = 0; k < steps; ++k) walk.insert(walk.end(), {{-1.0 - k, top - k}, {-2.0 - k, top - k}});
    for (int k = 0; k < zigzags; ++k) walk.push_back({k * 0.5, k % 2 ? top - 1.5 : 1.5});
    SCOPED_TRACE(steps);
    if (probes == 0) {
      expect_same_answers(walk, 64);
      continue;
    }
    const WalkIndex index(walk);
    for (int k = 0; k < probes; ++k) {
      const Point2 p{-top + (zigzags * 0.5 + top) * unit(rng), top * unit(rng)};
      ASSERT_EQ(index.contains(p), walk_contains(walk, p)) << "at (" << p[0] << ", " << p[1] << ")";
    }
  }
}
