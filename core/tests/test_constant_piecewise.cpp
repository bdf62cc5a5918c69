#include <gtest/gtest.h>

#include <random>

#include "mesh/parallel.h"
#include "mesh_fixtures.h"
#include "tools/transfer/constant_piecewise.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::tools::transfer;

namespace {

// One VERTEX per point: a target whose cells' centroids are exactly these points.
UMeshBase vertices(std::size_t d, const std::vector<double>& xy) {
  const std::size_t n = xy.size() / d;
  UMeshBase m(f64s({n, d}, xy));
  std::vector<std::uint64_t> conn(n);
  for (std::size_t i = 0; i < n; ++i) conn[i] = i;
  m.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({n, 1}, conn)));
  return m;
}

TransferOperator locate(const UMeshBase& source, const UMeshBase& target) {
  return TransferOperator::create(source, target, ConstantPiecewise{PointLocation::Centroid});
}

// The located source cell number of every row, -1 for an empty row.
std::vector<long> located(const TransferOperator& op, std::size_t entry = 0) {
  const auto& r = op.data.at(entry).second;
  std::vector<long> out;
  for (std::size_t t = 0; t + 1 < r.row_ptr.size(); ++t) {
    out.push_back(r.row_ptr[t] == r.row_ptr[t + 1] ? -1 : static_cast<long>(r.src_idx[r.row_ptr[t]]));
  }
  return out;
}

}  // namespace

TEST(ConstantPiecewise, LocatesCentroidsAndLeavesStrangersEmpty) {
  // TRI3 0 below the diagonal of the unit square, TRI3 1 above it, QUAD4 (cell 2) beside it.
  const auto source = two_tris_and_a_quad();
  const auto op = locate(source, vertices(2, {0.25, 0.25, 1.5, 0.5, 5, 5, 0.5, 0.5, 0.75, 0.75}));
  EXPECT_EQ(op.n_src, 3u);
  EXPECT_EQ(op.src_dim, Dimension::D2);
  EXPECT_EQ(op.target_dim, Dimension::D0);
  ASSERT_EQ(op.data.size(), 1u);
  const auto& r = op.data[0].second;
  // (0.5, 0.5) lies on the edge the two triangles share: strictly inside neither.
  EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, 1, 2, 2, 2, 3}));
  EXPECT_EQ(r.src_idx, (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_EQ(r.weights, (std::vector<double>{1.0, 1.0, 1.0}));
  EXPECT_EQ(r.target_measure, ArrayF64::from_vec({1, 1, 1, 1, 1}));
  const auto values = FieldBase::create({{ElementType::TRI3, ArrayF64::from_vec({10, 20})}, {ElementType::QUAD4, ArrayF64::from_vec({30})}});
  EXPECT_EQ(op.apply(values, FieldNature::Intensive, -1).map.at(ElementType::VERTEX), ArrayF64::from_vec({10, 30, -1, -1, 20}));
}

TEST(ConstantPiecewise, SmallestContainingCellWins) {
  // Twelve TRI3 cells and one QUAD4 cell; triangles 3..11 and the quad all contain (0.2, 0.2).
  UMeshBase source(f64s({8, 2}, {0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6, -1, -1, 2, 2}));
  for (int i = 0; i < 12; ++i) {
    const std::vector<std::uint64_t> tri = i < 3 ? std::vector<std::uint64_t>{3, 4, 5} : std::vector<std::uint64_t>{0, 1, 2};
    source.add_element(ElementType::TRI3, tri);
  }
  source.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{6, 7, 7, 6});  // degenerate: contains nothing
  source.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 2});
  EXPECT_EQ(located(locate(source, vertices(2, {0.2, 0.2, 5.2, 5.2}))), (std::vector<long>{3, 0}));
}

TEST(ConstantPiecewise, ClockwiseCellsAndBoundarySegments) {
  // A clockwise triangle, preceded in element-type order by boundary segments that are never
  // chosen and take no source numbers.
  UMeshBase source(f64s({3, 2}, {0, 0, 0, 1, 1, 0}));
  source.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  source.add_element(ElementType::SEG2, std::vector<std::uint64_t>{1, 2});
  source.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  const auto op = locate(source, vertices(2, {0.2, 0.2, 0, 0.5}));
  EXPECT_EQ(op.n_src, 1u);
  EXPECT_EQ(located(op), (std::vector<long>{0, -1}));
}

TEST(ConstantPiecewise, QuadraticCellsAreWalkedAlongTheirBoundary) {
  // Corners of a triangle (0,0), (2,0), (0,2) and of a square [3,5] x [0,2], then the mid-side
  // nodes, then the centres.
  UMeshBase source(f64s({15, 2}, {0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 0.6, 0.6,
                                  3, 0, 5, 0, 5, 2, 3, 2, 4, 0, 5, 1, 4, 2, 3, 1}));
  source.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  source.add_element(ElementType::TRI7, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6});
  source.add_element(ElementType::QUAD8, std::vector<std::uint64_t>{7, 8, 9, 10, 11, 12, 13, 14});
  std::vector<std::uint64_t> quad9{7, 8, 9, 10, 11, 12, 13, 14, 8};  // centre node unused by the walk
  source.add_element(ElementType::QUAD9, quad9);
  // Interior points (among them some that the stored node order, read as a polygon, would leave
  // outside), and one outside each cell.
  const auto op = locate(source, vertices(2, {1.6, 0.2, 0.2, 1.6, 0.8, 0.3, 0.9, 0.9, 3.2, 1.8, 3.5, 0.9, 4.8, 0.2, 1.2, 1.2, 5.5, 1}));
  // TRI6 (cell 0) precedes TRI7 (1); QUAD8 is cell 2, QUAD9 cell 3.
  EXPECT_EQ(located(op), (std::vector<long>{0, 0, 0, 0, 2, 2, 2, -1, -1}));
}

TEST(ConstantPiecewise, LocatesInThreeDimensions) {
  // HEX8 [0,1]^3, TET4 and PHED on the same tetrahedron beside it in x in [2, 3].
  UMeshBase source(f64s({12, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1,
                                  2, 0, 0, 3, 0, 0, 2, 1, 0, 2, 0, 1}));
  source.add_element(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7});
  source.add_element(ElementType::TET4, std::vector<std::uint64_t>{8, 9, 10, 11});
  auto phed = tet_phed_row();
  for (auto& n : phed) n = n == kFaceSeparator ? n : n + 8;
  source.add_element(ElementType::PHED, phed);
  const auto op = locate(source, vertices(3, {0.5, 0.5, 0.5, 0.9, 0.1, 0.95, 2.2, 0.2, 0.2, 2.9, 0.9, 0.9, 1.5, 0.5, 0.5}));
  EXPECT_EQ(op.n_src, 3u);
  // TET4 (cell 0) wins over the identical PHED (cell 2); HEX8 is cell 1.
  EXPECT_EQ(located(op), (std::vector<long>{1, 1, 0, -1, -1}));
  UMeshBase only_phed(source.coords);
  only_phed.add_element(ElementType::PHED, phed);
  EXPECT_EQ(located(locate(only_phed, vertices(3, {2.2, 0.2, 0.2, 2.6, 0.1, 0.1, 0.5, 0.5, 0.5}))), (std::vector<long>{0, 0, -1}));
}

TEST(ConstantPiecewise, TargetBlocksOfTheTopologicalDimensionWithCells) {
  const auto source = two_tris_and_a_quad();
  // Target: segments (D1) located by their midpoints, a TRI3 block and an empty QUAD4 block.
  UMeshBase target(f64s({4, 2}, {0, 0, 1.4, 0.2, 1.6, 0.2, 1.5, 0.9}));
  target.add_element(ElementType::SEG2, std::vector<std::uint64_t>{1, 2});
  target.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, ArrayU64(Shape{0, 4})));
  auto segments = target;
  segments.element_blocks.erase(ElementType::QUAD4);
  const auto on_segments = locate(source, segments);
  EXPECT_EQ(on_segments.target_dim, Dimension::D1);
  EXPECT_EQ(located(on_segments), (std::vector<long>{2}));
  target.add_element(ElementType::TRI3, std::vector<std::uint64_t>{1, 2, 3});
  const auto op = locate(source, target);
  ASSERT_EQ(op.data.size(), 1u);
  EXPECT_EQ(op.data[0].first, ElementType::TRI3);
  EXPECT_EQ(located(op), (std::vector<long>{2}));
}

TEST(ConstantPiecewise, Stops) {
  const auto source = two_tris_and_a_quad();
  const auto target = vertices(2, {0.2, 0.2});
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, ConstantPiecewise{PointLocation::Barycenter}); }),
            "not yet implemented: PointLocation::Barycenter is not implemented yet");
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, ConstantPiecewise{PointLocation::StrictInterior}); }),
            "not yet implemented: PointLocation::StrictInterior is not implemented yet");
  UMeshBase lines(f64s({2, 2}, {0, 0, 1, 0}));
  lines.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  EXPECT_EQ(stop_text([&] { locate(lines, target); }),
            "Source mesh should be full-dimensional (topological dimension = space dimension), got topological D1 in a 2D space");
  EXPECT_EQ(stop_text([&] { locate(source, UMeshBase(ArrayF64(Shape{0, 2}))); }), "Target mesh should not be empty");
  UMeshBase quadratic_target(source.coords);
  quadratic_target.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  EXPECT_EQ(stop_text([&] { locate(source, quadratic_target); }),
            "not implemented: centroid2 is not implemented for element type TRI6");
}

TEST(ConstantPiecewise, SameOperatorForEveryPoolSize) {
  // A 60 x 60 grid of unit squares, each split in two triangles, and 20000 random points.
  const std::size_t g = 60;
  std::vector<double> xy;
  for (std::size_t j = 0; j <= g; ++j) {
    for (std::size_t i = 0; i <= g; ++i) {
      xy.push_back(static_cast<double>(i));
      xy.push_back(static_cast<double>(j));
    }
  }
  UMeshBase source(f64s({(g + 1) * (g + 1), 2}, xy));
  for (std::uint64_t j = 0; j < g; ++j) {
    for (std::uint64_t i = 0; i < g; ++i) {
      const std::uint64_t a = j * (g + 1) + i, b = a + 1, c = a + g + 2, d = a + g + 1;
      source.add_element(ElementType::TRI3, std::vector<std::uint64_t>{a, b, c});
      source.add_element(ElementType::TRI3, std::vector<std::uint64_t>{a, c, d});
    }
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1, 61);
  std::vector<double> pts(40000);
  for (auto& x : pts) x = u(rng);
  const auto target = vertices(2, pts);
  TransferOperator one, eight;
  with_pool_size(1, [&] { one = locate(source, target); });
  with_pool_size(8, [&] { eight = locate(source, target); });
  EXPECT_EQ(one, eight);
  // Every point inside the grid is found, in the triangle that holds it.
  const auto cells = located(one);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double x = pts[2 * i], y = pts[2 * i + 1];
    if (x <= 0 || y <= 0 || x >= 60 || y >= 60) {
      ASSERT_EQ(cells[i], -1);
      continue;
    }
    const auto ci = static_cast<long>(x), cj = static_cast<long>(y);
    const long expected = 2 * (cj * 60 + ci) + ((x - ci) > (y - cj) ? 0 : 1);
    ASSERT_EQ(cells[i], expected) << x << ", " << y;
  }
}
