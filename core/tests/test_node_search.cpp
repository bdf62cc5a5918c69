#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modify/node_search.h"

using velkran::modify::closest_within;
using velkran::modify::Point;
using velkran::modify::sorted_indices_for;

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
  const auto sorted = sorted_indices_for<1>(pts);
  EXPECT_FALSE(closest_within<1>(sorted, pts, {0.0}, 0.5).has_value());  // 0.25 is not < 0.25
  EXPECT_EQ(closest_within<1>(sorted, pts, {0.01}, 0.5), std::optional<std::size_t>(0));
}

TEST(NodeSearch, EquallyCloseTakesTheFirstInPointOrder) {
  const std::vector<Point<2>> pts{{1, 1}, {1, -1}, {3, 0}};
  const auto sorted = sorted_indices_for<2>(pts);
  EXPECT_EQ(closest_within<2>(sorted, pts, {1, 0}, 2.0), std::optional<std::size_t>(1));
  EXPECT_EQ(closest_within<2>(sorted, pts, {2.9, 0}, 2.0), std::optional<std::size_t>(2));
  EXPECT_FALSE(closest_within<2>(sorted, pts, {1, 0}, std::nan("")).has_value());
  EXPECT_FALSE(closest_within<2>({}, {}, {1, 0}, 1.0).has_value());
}
