#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "geometry_fixtures.h"
#include "overlap_fixtures.h"
#include "param_names.h"
#include "tools/measure.h"
#include "tools/transfer/conservative_p0.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::tools::transfer;

namespace {

using P3 = std::array<double, 3>;
struct Box3 {
  P3 lo, hi;
  bool mirrored = false;  // listed top face first: all faces inward
};

// One HEX8 per box.
UMeshBase hexes(const std::vector<Box3>& boxes) {
  std::vector<double> xyz;
  for (const auto& b : boxes) {
    for (int k = 0; k < 8; ++k) {
      const bool i = k == 1 || k == 2 || k == 5 || k == 6, j = k == 2 || k == 3 || k == 6 || k == 7, l = k >= 4;
      xyz.insert(xyz.end(), {i ? b.hi[0] : b.lo[0], j ? b.hi[1] : b.lo[1], l ? b.hi[2] : b.lo[2]});
    }
  }
  UMeshBase m(f64s({xyz.size() / 3, 3}, xyz));
  for (std::uint64_t c = 0; c < boxes.size(); ++c) {
    std::vector<std::uint64_t> row = {0, 1, 2, 3, 4, 5, 6, 7};
    if (boxes[c].mirrored) row = {4, 5, 6, 7, 0, 1, 2, 3};
    for (auto& n : row) n += 8 * c;
    m.add_element(ElementType::HEX8, row);
  }
  return m;
}

TransferOperator conservative(const UMeshView& source, const UMeshView& target) {
  return TransferOperator::create(source, target, ConservativeP0{});
}

struct CubeCase {
  const char* name;
  Box3 target;
  Box3 source;
  std::vector<double> weights;
  double measure;
};

void PrintTo(const CubeCase& c, std::ostream* os) { *os << c.name; }

class OverlapOfTwoHexahedra : public ::testing::TestWithParam<CubeCase> {};

const Box3 kUnit{{0, 0, 0}, {1, 1, 1}};

// Checks that every row of the operator sums to its target's measure, that every source cell
// gives away its whole volume and that an extensive total is preserved, all to 1e-12 relative
// (meshes that cover the same region exactly).
void expect_conservative(const UMeshBase& source, const UMeshBase& target) {
  const auto op = conservative(source, target);
  const auto src_measure = velkran::tools::measure::measure(source, Dimension::D3);
  std::vector<double> volumes, values, column_sums(op.n_src, 0.0);
  for (const auto& [t, m] : src_measure) {
    for (std::size_t i = 0; i < m.len(); ++i) volumes.push_back(std::abs(m[i]));
  }
  double total = 0.0;
  for (std::size_t s = 0; s < volumes.size(); ++s) {
    values.push_back(1.5 + std::cos(static_cast<double>(s)));
    total += volumes[s] * values[s];
  }
  ArraysByType arrays;
  std::size_t k = 0;
  for (const auto& [t, m] : src_measure) {
    arrays.emplace(t, ArrayF64::from_vec(ArrayBuffer<double>(values.begin() + k, values.begin() + k + m.len())));
    k += m.len();
  }
  const auto extensive = op.apply(FieldBase::create(std::move(arrays)), FieldNature::Extensive, 0.0);
  double moved = 0.0;
  for (const auto& [t, r] : op.data) {
    for (std::size_t i = 0; i < r.rows(); ++i) {
      double sum = 0.0;
      for (auto j = r.row_ptr[i]; j < r.row_ptr[i + 1]; ++j) {
        sum += r.weights[j];
        column_sums[r.src_idx[j]] += r.weights[j];
      }
      EXPECT_NEAR(sum, r.target_measure[i], 1e-12 * r.target_measure[i]) << debug_string(t) << " row " << i;
      moved += extensive.map.at(t)[i];
    }
  }
  EXPECT_NEAR(moved, total, 1e-12 * total);
  for (std::size_t s = 0; s < op.n_src; ++s) EXPECT_NEAR(column_sums[s], volumes[s], 1e-12 * volumes[s]) << "source " << s;
}

}  // namespace

TEST_P(OverlapOfTwoHexahedra, WeighsTheOverlapVolume) {
  const auto& c = GetParam();
  const auto op = conservative(hexes({c.source}), hexes({c.target}));
  EXPECT_EQ(op.src_dim, Dimension::D3);
  EXPECT_EQ(op.target_dim, Dimension::D3);
  EXPECT_EQ(op.n_src, 1u);
  ASSERT_EQ(op.data.size(), 1u);
  const auto& r = op.data[0].second;
  EXPECT_NEAR(r.target_measure[0], c.measure, 1e-15);
  ASSERT_EQ(r.weights.size(), c.weights.size());
  for (std::size_t k = 0; k < c.weights.size(); ++k) EXPECT_NEAR(r.weights[k], c.weights[k], 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlapOfTwoHexahedra,
    ::testing::Values(CubeCase{"Identical", kUnit, kUnit, {1.0}, 1.0},
                      CubeCase{"ShiftedByHalfInX", kUnit, {{0.5, 0, 0}, {1.5, 1, 1}}, {0.5}, 1.0},
                      CubeCase{"TargetInsideSource", {{0.2, 0.3, 0.4}, {0.7, 0.8, 0.6}}, kUnit, {0.05}, 0.05},
                      CubeCase{"SharedFace", kUnit, {{1, 0, 0}, {2, 1, 1}}, {}, 1.0},
                      CubeCase{"SharedEdge", kUnit, {{1, 1, 0}, {2, 2, 1}}, {}, 1.0},
                      // Mirrored node order turns every face inwards; the overlap stays the same.
                      CubeCase{"MirroredTarget", {{0, 0, 0}, {1, 1, 1}, true}, {{0.5, 0, 0}, {1.5, 1, 1}}, {0.5}, 1.0},
                      CubeCase{"MirroredSource", kUnit, {{0.5, 0, 0}, {1.5, 1, 1}, true}, {0.5}, 1.0},
                      CubeCase{"BothMirrored", {{0, 0, 0}, {1, 1, 1}, true}, {{0.5, 0, 0}, {1.5, 1, 1}, true}, {0.5}, 1.0}),
    CaseName{});

TEST(ConservativeP0In3D, BlocksAndNumbering) {
  // Source: a TET4 block and a HEX8 block (numbered TET4 first) and a QUAD4 face.
  auto source = hexes({kUnit});
  source.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 3, 4});
  source.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  // Target: the unit cube, its bottom face and an empty TET4 block.
  auto target = hexes({kUnit});
  target.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  target.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  target.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, ArrayU64(Shape{0, 4})));
  const auto op = conservative(source, target);
  EXPECT_EQ(op.n_src, 2u);
  ASSERT_EQ(op.data.size(), 2u);
  EXPECT_EQ(op.data[0].first, ElementType::TET4);
  EXPECT_EQ(op.data[0].second.row_ptr, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(op.data[1].first, ElementType::HEX8);
  const auto& r = op.data[1].second;
  EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(r.src_idx, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_NEAR(r.weights[0], 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(r.weights[1], 1.0, 1e-15);
}

TEST(ConservativeP0In3D, Stops) {
  const auto cube = hexes({kUnit});
  UMeshBase faces(f64s({3, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0}));
  faces.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_EQ(stop_text([&] { conservative(faces, cube); }),
            "Source mesh should be full-dimensional (topological dimension = space dimension), got topological D2 in a 3D space");
  EXPECT_EQ(stop_text([&] { conservative(cube, faces); }),
            "Target mesh should be full-dimensional (topological dimension = space dimension), got topological D2 in a 3D space");
}

// Source polyhedra are built for the cells some target cell comes near, once each: a block of a
// type without a face table stops the build only when one of its cells is a candidate.
TEST(ConservativeP0In3D, BuildsOnlyTheSourceCellsTargetsComeNear) {
  std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 10; ++k) xyz.insert(xyz.end(), {50.0 + k % 2, 50.0 + (k / 2) % 2, 50.0 + k / 4});
  UMeshBase source(f64s({14, 3}, xyz));
  source.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 2, 3});
  source.add_element(ElementType::TET10, std::vector<std::uint64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  const auto op = conservative(source, hexes({kUnit}));
  EXPECT_EQ(op.n_src, 2u);
  EXPECT_EQ(op.data.at(0).second.src_idx, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(stop_text([&] { conservative(source, hexes({kUnit, {{49, 49, 49}, {52, 52, 52}}})); }), "not yet implemented");
}

TEST(ConservativeP0In3D, ConservesTotalsBetweenNonMatchingMeshes) {
  expect_conservative(cube_tets(3, 1, 0.15), cube_tets(4, 2, 0.15));
  expect_conservative(cube_tets(4, 3, 0.15), cube_tets(3, 4, 0.15));
  // Hexahedra every other one mirrored, against tetrahedra.
  std::vector<Box3> grid;
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) grid.push_back({{i / 3.0, j / 3.0, k / 3.0}, {(i + 1) / 3.0, (j + 1) / 3.0, (k + 1) / 3.0}, (i + j + k) % 2 == 1});
    }
  }
  expect_conservative(hexes(grid), cube_tets(4, 5, 0.15));
  expect_conservative(cube_tets(4, 6, 0.15), hexes(grid));
}

// Cells of 1e-5 would have every parallel face plane of a neighbour within an absolute
// coincidence tolerance of 1e-4, and tetrahedra of 1e-19 would fall under an absolute threshold
// of 1e-16: both follow the size of the cells.
TEST(ConservativeP0In3D, SmallMeshesKeepTheirOverlaps) {
  const double h = 1e-5;
  const auto op = conservative(hexes({{{h / 2, 0, 0}, {1.5 * h, h, h}}}), hexes({{{0, 0, 0}, {h, h, h}}}));
  ASSERT_EQ(op.data.at(0).second.weights.size(), 1u);
  EXPECT_NEAR(op.data.at(0).second.weights[0], 0.5 * h * h * h, 1e-12 * h * h * h);
  for (const double size : {1e-6, 1e-5, 1e3}) {
    SCOPED_TRACE(size);
    expect_conservative(cube_tets(3, 7, 0.15, size), cube_tets(2, 8, 0.15, size));
  }
}

TEST(ConservativeP0In3D, SameOperatorForEveryPoolSize) {
  const auto source = cube_tets(6, 9, 0.15), target = cube_tets(5, 10, 0.15);
  const auto [one, eight] = on_pools_1_and_8([&] { return conservative(source, target); });
  EXPECT_TRUE(one == eight);
  EXPECT_GT(one.data.at(0).second.src_idx.size(), 1000u);
}
