#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "modify/node_search.h"
#include "modify_fixtures.h"

using velkran::modify::closest_within;
using velkran::modify::Point;
using velkran::modify::sorted_indices_for;
using velkran::modify::SortedPoints;

TEST(NodeSearch, SortIsLexicographicAndStable) {
  const std::vector<Point<2>> pts{{1, 0}, {0, 5}, {1, -1}, {0, 5}, {0, 1}};
  EXPECT_EQ(sorted_indices_for<2>(pts), (std::vector<std::size_t>{4, 1, 3, 2, 0}));
  EXPECT_TRUE(sorted_indices_for<3>({}).empty());
  EXPECT_EQ(sorted_indices_for<1>({{7.0}}), std::vector<std::size_t>{0});
}

TEST(NodeSearch, NaNComparesEqualAtItsCoordinate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // (0, NaN) and (0, 1) are neither before nor after each other: stable order keeps them.
  const std::vector<Point<2>> pts{{0, nan}, {0, 1}, {-1, 0}};
  EXPECT_EQ(sorted_indices_for<2>(pts), (std::vector<std::size_t>{2, 0, 1}));
}

TEST(NodeSearch, ClosestIsStrictlyWithinEps) {
  const std::vector<Point<1>> pts{{0.5}};
  const SortedPoints<1> sorted(pts);
  EXPECT_FALSE(closest_within<1>(sorted, pts, {0.0}, 0.5).has_value());  // 0.25 is not < 0.25
  EXPECT_EQ(closest_within<1>(sorted, pts, {0.01}, 0.5), std::optional<std::size_t>(0));
}

TEST(NodeSearch, EquallyCloseTakesTheFirstInPointOrder) {
  const std::vector<Point<2>> pts{{1, 1}, {1, -1}, {3, 0}};
  const SortedPoints<2> sorted(pts);
  EXPECT_EQ(closest_within<2>(sorted, pts, {1, 0}, 2.0), std::optional<std::size_t>(1));
  EXPECT_EQ(closest_within<2>(sorted, pts, {2.9, 0}, 2.0), std::optional<std::size_t>(2));
  EXPECT_FALSE(closest_within<2>(sorted, pts, {1, 0}, std::nan("")).has_value());
  const std::vector<Point<2>> none;
  EXPECT_FALSE(closest_within<2>(SortedPoints<2>(none), none, {1, 0}, 1.0).has_value());
}

namespace {

// The search without runs: every place of the order whose x lies in the window, in order.
template <std::size_t D>
std::optional<std::size_t> window_scan(const std::vector<std::size_t>& sorted, const std::vector<Point<D>>& points,
                                       const Point<D>& query, double eps) {
  const auto lower = std::partition_point(sorted.begin(), sorted.end(),
                                          [&](std::size_t p) { return points[p][0] < query[0] - eps; });
  const auto upper = std::partition_point(sorted.begin(), sorted.end(),
                                          [&](std::size_t p) { return points[p][0] <= query[0] + eps; });
  std::optional<std::size_t> result;
  double best = eps * eps;
  for (auto it = lower; it < upper; ++it) {
    const double d = velkran::modify::squared_distance<D>(query, points[*it]);
    if (d < best) {
      best = d;
      result = *it;
    }
  }
  return result;
}

template <std::size_t D>
std::vector<Point<D>> as_points(const std::vector<double>& flat) {
  std::vector<Point<D>> pts(flat.size() / D);
  for (std::size_t i = 0; i < pts.size(); ++i) std::copy_n(flat.begin() + static_cast<std::ptrdiff_t>(i * D), D, pts[i].begin());
  return pts;
}

// Queries at every point, moved by fractions of eps (exact distances eps and eps / 2 included)
// along each axis, plus random ones and NaN ones; each must find what the window scan finds.
template <std::size_t D>
void expect_same_as_window_scan(const std::vector<Point<D>>& pts, double eps, std::mt19937_64& rng,
                                const std::string& label) {
  const SortedPoints<D> sorted(pts);
  ASSERT_EQ(sorted.order, sorted_indices_for<D>(pts));
  std::vector<Point<D>> queries;
  for (const auto& p : pts) {
    queries.push_back(p);
    for (std::size_t c = 0; c < D; ++c) {
      for (const double f : {-1.0, -0.5, 0.5, 1.0, 1.7}) {
        auto q = p;
        q[c] += f * eps;
        queries.push_back(q);
      }
    }
  }
  std::uniform_int_distribution<std::size_t> pick(0, pts.empty() ? 0 : pts.size() - 1);
  const double reach = std::isfinite(eps) && eps > 0.0 ? 3.0 * eps : 1.0;
  std::uniform_real_distribution<double> shift(-reach, reach);
  for (int k = 0; k < 200 && !pts.empty(); ++k) {
    auto q = pts[pick(rng)];
    for (auto& v : q) v += shift(rng);
    queries.push_back(q);
  }
  Point<D> nan_query;
  nan_query.fill(std::numeric_limits<double>::quiet_NaN());
  queries.push_back(nan_query);
  for (const auto& q : queries) {
    const auto expected = window_scan<D>(sorted.order, pts, q, eps);
    const auto got = closest_within<D>(sorted, pts, q, eps);
    if (got != expected) {
      ADD_FAILURE() << label << " D=" << D << " eps=" << eps << " query (" << q[0] << ", " << q[D - 1] << "): got "
                    << (got ? std::to_string(*got) : "none") << ", window scan "
                    << (expected ? std::to_string(*expected) : "none");
      return;
    }
  }
}

// Every `every`-th point gets a NaN in coordinate `(i / every) % D`.
template <std::size_t D>
std::vector<Point<D>> with_nans(std::vector<Point<D>> pts, std::size_t every) {
  for (std::size_t i = 0; i < pts.size(); i += every) pts[i][(i / every) % D] = std::numeric_limits<double>::quiet_NaN();
  return pts;
}

// Columns of points: x from a handful of values, y and z random, so that runs are long and
// their y unordered until sorted.
template <std::size_t D>
std::vector<Point<D>> columns(std::size_t count, double eps, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> column(0, 4);
  std::uniform_real_distribution<double> along(0.0, 30.0 * eps);
  std::vector<Point<D>> pts(count);
  for (auto& p : pts) {
    p[0] = eps * column(rng);
    for (std::size_t c = 1; c < D; ++c) p[c] = along(rng);
  }
  return pts;
}

template <std::size_t D>
void expect_same_on_point_sets(double eps, std::mt19937_64& rng) {
  using velkran::testing::clusters;
  using velkran::testing::lattice_with_copies;
  const std::size_t per_axis = D == 1 ? 200 : D == 2 ? 25 : 8;
  const auto lattice = as_points<D>(lattice_with_copies(D, per_axis, 0.0, 0.25, eps, rng));
  const auto snug = as_points<D>(lattice_with_copies(D, per_axis, 1e5, 3.0 * eps, eps, rng));
  const auto random = as_points<D>(clusters(D, 400, eps, rng));
  const auto cols = columns<D>(400, eps, rng);
  expect_same_as_window_scan<D>(lattice, eps, rng, "lattice");
  expect_same_as_window_scan<D>(snug, eps, rng, "lattice spaced 3 eps");
  expect_same_as_window_scan<D>(random, eps, rng, "clusters");
  expect_same_as_window_scan<D>(cols, eps, rng, "columns");
  expect_same_as_window_scan<D>(with_nans(lattice, 7), eps, rng, "lattice with NaN");
  expect_same_as_window_scan<D>(with_nans(cols, 5), eps, rng, "columns with NaN");
}

}  // namespace

// Runs of equal x are bisected in y; the answer, ties and NaN included, is the window scan's.
TEST(NodeSearch, ClosestMatchesTheWindowScan) {
  std::mt19937_64 rng(11);
  for (const double eps : {0.25, 0.125, 0.3, 1e-9, 0.0}) {
    expect_same_on_point_sets<1>(eps, rng);
    expect_same_on_point_sets<2>(eps, rng);
    expect_same_on_point_sets<3>(eps, rng);
  }
  const auto grid = as_points<2>(velkran::testing::lattice_with_copies(2, 20, 0.0, 0.25, 0.0, rng));
  for (const double eps : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -0.5}) {
    expect_same_as_window_scan<2>(grid, eps, rng, "special eps");
  }
}
