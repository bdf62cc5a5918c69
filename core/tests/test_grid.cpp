#include <gtest/gtest.h>

#include "modify/grid.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
using velkran::modify::RegularUMeshBuilder;

namespace {

UMeshBase grid(const std::vector<std::vector<double>>& axes) {
  RegularUMeshBuilder b;
  for (const auto& a : axes) b.add_axis(a);
  return std::move(b).build();
}

struct GridCase {
  std::string name;
  std::vector<std::vector<double>> axes;
  std::vector<double> coords;
  ElementType type;
  std::vector<std::uint64_t> cells;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class CartesianGrid : public ::testing::TestWithParam<GridCase> {};

}  // namespace

TEST_P(CartesianGrid, HasTheListedNodesAndCells) {
  const auto& c = GetParam();
  const auto m = grid(c.axes);
  EXPECT_EQ(m.coords.shape(), (Shape{c.coords.size() / c.axes.size(), c.axes.size()}));
  EXPECT_EQ(m.coords.to_vec(), c.coords);
  ASSERT_EQ(m.element_blocks.size(), 1u);
  const auto& b = m.element_blocks.at(c.type);
  EXPECT_EQ(b.connectivity.regular().to_vec(), c.cells);
  EXPECT_EQ(b.connectivity.regular().dim(1), std::size_t{1} << c.axes.size());
  EXPECT_EQ(b.families.to_vec(), std::vector<std::uint64_t>(b.len(), 0));
  EXPECT_TRUE(b.fields.empty());
  EXPECT_TRUE(b.groups->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CartesianGrid,
    ::testing::Values(
        GridCase{"Line", {{0, 1, 2}}, {0, 1, 2}, ElementType::SEG2, {0, 1, 1, 2}},
        GridCase{"Square", {{0, 1}, {0, 1}}, {0, 0, 1, 0, 0, 1, 1, 1}, ElementType::QUAD4, {0, 1, 3, 2}},
        GridCase{"Cube", {{0, 1}, {0, 1}, {0, 1}},
                 {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1},
                 ElementType::HEX8, {0, 1, 3, 2, 4, 5, 7, 6}},
        GridCase{"TwoQuads", {{0, 1, 2}, {0, 1}}, {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1}, ElementType::QUAD4,
                 {0, 1, 4, 3, 1, 2, 5, 4}},
        GridCase{"CellOrderFirstAxisFastest", {{0, 1, 2}, {0, 1, 2}, {0, 1}},
                 {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 0, 2, 0, 1, 2, 0, 2, 2, 0,
                  0, 0, 1, 1, 0, 1, 2, 0, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1, 0, 2, 1, 1, 2, 1, 2, 2, 1},
                 ElementType::HEX8,
                 {0, 1, 4, 3, 9, 10, 13, 12, 1, 2, 5, 4, 10, 11, 14, 13,
                  3, 4, 7, 6, 12, 13, 16, 15, 4, 5, 8, 7, 13, 14, 17, 16}},
        GridCase{"SingleValue", {{5}}, {5}, ElementType::SEG2, {}},
        GridCase{"SingleValueAxisInThePlane", {{0}, {0, 1}}, {0, 0, 0, 1}, ElementType::QUAD4, {}},
        // Values are taken as given: a decreasing axis turns the quadrangle clockwise.
        GridCase{"DecreasingAxis", {{1, 0}, {0, 1}}, {1, 0, 0, 0, 1, 1, 0, 1}, ElementType::QUAD4, {0, 1, 3, 2}}),
    CaseName{});

TEST(CartesianGridBuilder, RefusesAFourthAxisNoAxisAnEmptyAxisAndAnImpossibleSize) {
  RegularUMeshBuilder b;
  for (int i = 0; i < 3; ++i) b.add_axis({0, 1});
  EXPECT_EQ(stop_text([&] { b.add_axis({0, 1}); }), "Cannot add more than three axes to a regular mesh builder");
  EXPECT_EQ(stop_text([] { (void)RegularUMeshBuilder().build(); }), "Cannot create coordinates for more than 3 axes");
  EXPECT_EQ(stop_text([] { (void)grid({{0, 1}, {}}); }),
            "Cannot build a regular mesh: axis 1 has no value (every axis needs at least one)");
  const std::vector<double> million(1000000, 0.0);
  EXPECT_EQ(stop_text([&] { (void)grid({million, million, million}); }),
            "Cannot build a regular mesh of 1000000000000000000 nodes: its arrays exceed the largest allocation");
}
