// The tree over boxes: every box that holds a point, and no other, however the boxes lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/box_tree.h"

using namespace velkran::geometry;

namespace {

std::vector<std::size_t> holding(const BoxTree& tree, const Point2& p) {
  std::vector<std::size_t> out;
  tree.holding(p, [&](std::size_t i) { out.push_back(i); });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::size_t> holding(const std::vector<Box2>& boxes, const Point2& p) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].holds(p)) out.push_back(i);
  }
  return out;
}

struct Layout {
  std::string name;
  double span;   // the boxes' corners lie in [0.05, 0.05 + span]
  bool nested;   // and every tenth box reaches over the whole unit square
};

class BoxTreeLayouts : public ::testing::TestWithParam<Layout> {};

}  // namespace

// Boxes spread over the unit square, packed into a 1e-3 corner of it, or packed with large boxes
// over them: the tree finds for every point exactly the boxes a test of each would.
TEST_P(BoxTreeLayouts, FindsExactlyTheBoxesThatHoldAPoint) {
  const Layout& layout = GetParam();
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> at(0.05, 0.05 + layout.span), size(0.0, 0.02 * layout.span);
  std::vector<Box2> boxes;
  for (int i = 0; i < 2000; ++i) {
    if (layout.nested && i % 10 == 0) {
      boxes.push_back({{0.0, 0.0}, {1.0, 1.0}});
      continue;
    }
    const Point2 lo{at(rng), at(rng)};
    boxes.push_back({lo, {lo[0] + size(rng), lo[1] + size(rng)}});
  }
  const BoxTree tree(boxes);
  for (int q = 0; q < 2000; ++q) {
    // Points among the boxes, and their corners (a box holds its closed rectangle).
    const Point2 p = q % 2 == 0 ? Point2{at(rng), at(rng)} : boxes[q % boxes.size()].hi;
    EXPECT_EQ(holding(tree, p), holding(boxes, p)) << q;
  }
}

INSTANTIATE_TEST_SUITE_P(, BoxTreeLayouts,
                         ::testing::Values(Layout{"spread", 0.9, false}, Layout{"packed", 1e-3, false},
                                           Layout{"packed_under_large_boxes", 1e-3, true}),
                         [](const auto& info) { return info.param.name; });

TEST(BoxTree, NoBoxesHoldNothingAndABoxOfNoNumberHoldsNothing) {
  EXPECT_TRUE(holding(BoxTree{}, {0.0, 0.0}).empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Box2> boxes{{{0, 0}, {1, 1}}, {{nan, 0}, {1, 1}}, {{0, 0}, {0, 0}}, {{2, 2}, {3, 3}},
                                {{0.5, 0.5}, {2.5, 2.5}}, {{-1, -1}, {nan, nan}}};
  const BoxTree tree(boxes);
  EXPECT_EQ(holding(tree, {0.0, 0.0}), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(holding(tree, {1.0, 1.0}), (std::vector<std::size_t>{0, 4}));
  EXPECT_EQ(holding(tree, {2.5, 2.5}), (std::vector<std::size_t>{3, 4}));
  EXPECT_TRUE(holding(tree, {nan, 0.5}).empty());
}
