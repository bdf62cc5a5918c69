#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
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

using Points = std::vector<std::array<double, 2>>;

// A planar mesh holding one cell per polygon, of the given type, nodes in the polygon's order.
UMeshBase cells2(ElementType type, const std::vector<Points>& polygons) {
  std::vector<double> xy;
  for (const auto& p : polygons) {
    for (const auto& v : p) xy.insert(xy.end(), {v[0], v[1]});
  }
  UMeshBase m(f64s({xy.size() / 2, 2}, xy));
  std::uint64_t next = 0;
  for (const auto& p : polygons) {
    std::vector<std::uint64_t> row(p.size());
    std::iota(row.begin(), row.end(), next);
    next += p.size();
    m.add_element(type, row);
  }
  return m;
}

Points square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Points reversed(Points p) {
  std::reverse(p.begin(), p.end());
  return p;
}

TransferOperator conservative(const UMeshView& source, const UMeshView& target) {
  return TransferOperator::create(source, target, ConservativeP0{});
}

// (source cell, weight) of row t.
std::vector<std::pair<std::uint64_t, double>> row(const RowSparse& r, std::size_t t) {
  std::vector<std::pair<std::uint64_t, double>> out;
  for (auto j = r.row_ptr[t]; j < r.row_ptr[t + 1]; ++j) out.emplace_back(r.src_idx[j], r.weights[j]);
  return out;
}

struct PairCase {
  const char* name;
  Points target;
  Points source;
  std::vector<double> weights;  // the one row's weights
  double measure;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class OverlapOfTwoCells : public ::testing::TestWithParam<PairCase> {};

}  // namespace

TEST_P(OverlapOfTwoCells, WeighsTheOverlapArea) {
  const auto& c = GetParam();
  const ElementType tt = c.target.size() == 3 ? ElementType::TRI3 : ElementType::QUAD4;
  const ElementType st = c.source.size() == 3 ? ElementType::TRI3 : ElementType::QUAD4;
  const auto op = conservative(cells2(st, {c.source}), cells2(tt, {c.target}));
  EXPECT_EQ(op.method, TransferMethod{ConservativeP0{}});
  EXPECT_EQ(op.src_dim, Dimension::D2);
  EXPECT_EQ(op.target_dim, Dimension::D2);
  EXPECT_EQ(op.n_src, 1u);
  ASSERT_EQ(op.data.size(), 1u);
  const auto& r = op.data[0].second;
  EXPECT_EQ(r.target_measure, ArrayF64::from_vec({c.measure}));
  ASSERT_EQ(r.row_ptr.size(), 2u);
  ASSERT_EQ(r.weights.size(), c.weights.size());
  for (std::size_t k = 0; k < c.weights.size(); ++k) EXPECT_DOUBLE_EQ(r.weights[k], c.weights[k]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlapOfTwoCells,
    ::testing::Values(
        PairCase{"Identical", square(0, 0, 1, 1), square(0, 0, 1, 1), {1.0}, 1.0},
        PairCase{"ShiftedByHalf", square(0, 0, 1, 1), square(0.5, 0, 1.5, 1), {0.5}, 1.0},
        PairCase{"ClockwiseTarget", reversed(square(0, 0, 1, 1)), square(0.5, 0, 1.5, 1), {0.5}, 1.0},
        PairCase{"ClockwiseSource", square(0, 0, 1, 1), reversed(square(0.5, 0, 1.5, 1)), {0.5}, 1.0},
        PairCase{"BothClockwise", reversed(square(0, 0, 1, 1)), reversed(square(0.5, 0, 1.5, 1)), {0.5}, 1.0},
        PairCase{"SharedEdge", square(0, 0, 1, 1), square(1, 0, 2, 1), {}, 1.0},
        PairCase{"SharedVertex", square(0, 0, 1, 1), square(1, 1, 2, 2), {}, 1.0},
        PairCase{"TargetInside", Points{{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}}, square(0, 0, 1, 1), {0.125}, 0.125},
        PairCase{"SourceInside", square(0, 0, 2, 2), Points{{0.5, 0.5}, {1.5, 0.5}, {0.5, 1.5}}, {0.5}, 4.0},
        // 1 - 1e-16 is 0.9999999999999999: an overlap of 1.1e-16 is noise for a unit cell.
        PairCase{"SliverBelowThreshold", square(0, 0, 1, 1), square(0, 1 - 1e-16, 1, 2), {}, 1.0}),
    CaseName{});

TEST(ConservativeP0, BlocksNumberingAndRowOrder) {
  // Source: a QUAD4 [0, 1] x [0, 1] and a TRI3 on its right half, plus boundary segments that
  // neither get a number nor shift the others.
  UMeshBase source(f64s({6, 2}, {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0, 0.5, 1}));
  source.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  source.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  source.add_element(ElementType::TRI3, std::vector<std::uint64_t>{4, 1, 2});
  // Target: two QUAD4 halves, a SEG2 and an empty PGON block.
  UMeshBase target(f64s({6, 2}, {0, 0, 0.5, 0, 1, 0, 1, 1, 0.5, 1, 0, 1}));
  target.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 4, 5});
  target.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{1, 2, 3, 4});
  target.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 2});
  target.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64(Shape{0}), ArrayU64(Shape{0})));

  const auto op = conservative(source, target);
  EXPECT_EQ(op.n_src, 2u);  // TRI3 cell 0, QUAD4 cell 1
  ASSERT_EQ(op.data.size(), 2u);
  EXPECT_EQ(op.data[0].first, ElementType::QUAD4);
  EXPECT_EQ(op.data[1].first, ElementType::PGON);
  const auto& r = op.data[0].second;
  EXPECT_EQ(r.target_measure, ArrayF64::from_vec({0.5, 0.5}));
  EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, 1, 3}));
  // The TRI3 source comes first in a row, whatever the index met first.
  EXPECT_EQ(row(r, 0), (std::vector<std::pair<std::uint64_t, double>>{{1, 0.5}}));
  EXPECT_EQ(row(r, 1), (std::vector<std::pair<std::uint64_t, double>>{{0, 0.25}, {1, 0.5}}));
  const auto& empty = op.data[1].second;
  EXPECT_EQ(empty.rows(), 0u);
  EXPECT_EQ(empty.row_ptr, (std::vector<std::uint64_t>{0}));

  // Intensive: the overlap-weighted mean; extensive: the integral over the target cell.
  const auto values = FieldBase::create({{ElementType::TRI3, ArrayF64::from_vec({10})}, {ElementType::QUAD4, ArrayF64::from_vec({2})}});
  EXPECT_EQ(op.apply(values, FieldNature::Intensive, -1).map.at(ElementType::QUAD4), ArrayF64::from_vec({2, 2 * (0.25 * 10 + 0.5 * 2)}));
  EXPECT_EQ(op.apply(values, FieldNature::Extensive, -1).map.at(ElementType::QUAD4), ArrayF64::from_vec({1, 0.25 * 10 + 0.5 * 2}));
}

TEST(ConservativeP0, Stops) {
  const auto quad = cells2(ElementType::QUAD4, {square(0, 0, 1, 1)});
  UMeshBase segments(f64s({2, 2}, {0, 0, 1, 0}));
  segments.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  UMeshBase line(f64s({2, 1}, {0, 1}));
  line.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  UMeshBase tet(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  tet.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 2, 3});
  EXPECT_EQ(stop_text([&] { conservative(quad, tet); }),
            "Source and target meshes should share the same space dimension, got source = 2D and target = 3D");
  EXPECT_EQ(stop_text([&] { conservative(line, line); }), "Conservative P0 transfer is only supported in 2D and 3D space, got 1D");
  EXPECT_EQ(stop_text([&] { conservative(UMeshBase(ArrayF64(Shape{0, 2})), quad); }), "Source mesh should not be empty");
  EXPECT_EQ(stop_text([&] { conservative(segments, segments); }),
            "Source mesh should be full-dimensional (topological dimension = space dimension), got topological D1 in a 2D space");
  EXPECT_EQ(stop_text([&] { conservative(quad, segments); }),
            "Target mesh should be full-dimensional (topological dimension = space dimension), got topological D1 in a 2D space");
}

// Two triangulations of one square that share no edge inside it: everything is covered twice.
TEST(ConservativeP0, ConservesTotalsBetweenNonMatchingMeshes) {
  const auto source = square_mesh({.n = 13, .seed = 3, .jitter = 0.2, .triangle_share = 1.0, .clockwise_share = 0.3});
  const auto target = square_mesh({.n = 9, .seed = 4, .jitter = 0.2, .triangle_share = 0.5, .clockwise_share = 0.3});
  const auto op = conservative(source, target);
  const auto src_measure = velkran::tools::measure::measure(source, Dimension::D2);
  std::vector<double> values, column_sums(op.n_src, 0.0);
  double total = 0.0;
  std::size_t k = 0;
  for (const auto& [t, m] : src_measure) {
    for (std::size_t i = 0; i < m.len(); ++i, ++k) {
      values.push_back(std::sin(3.0 * static_cast<double>(k)) + 2.0);
      total += m[i] * values.back();
    }
  }
  const auto field = FieldBase::create({{ElementType::TRI3, ArrayF64::from_vec(buffer_of(values))}});
  const auto extensive = op.apply(field, FieldNature::Extensive, 0.0);
  const auto intensive = op.apply(field, FieldNature::Intensive, 0.0);
  double moved = 0.0, moved_intensive = 0.0;
  for (const auto& [t, r] : op.data) {
    const auto tgt_measure = velkran::tools::measure::measure(target, Dimension::D2).at(t);
    for (std::size_t i = 0; i < r.rows(); ++i) {
      double sum = 0.0;
      for (const auto& [s, w] : row(r, i)) {
        sum += w;
        column_sums[s] += w;
      }
      EXPECT_NEAR(r.target_measure[i], tgt_measure[i], 1e-15);
      EXPECT_NEAR(sum, r.target_measure[i], 1e-12 * r.target_measure[i]);
      moved += extensive.map.at(t)[i];
      moved_intensive += intensive.map.at(t)[i] * r.target_measure[i];
    }
  }
  EXPECT_NEAR(moved, total, 1e-12 * total);
  EXPECT_NEAR(moved_intensive, total, 1e-12 * total);
  for (std::size_t s = 0; s < op.n_src; ++s) EXPECT_NEAR(column_sums[s], src_measure.at(ElementType::TRI3)[s], 1e-12 * column_sums[s]);
}

TEST(ConservativeP0, SameOperatorForEveryPoolSize) {
  const auto source = square_mesh({.n = 40, .seed = 5, .triangle_share = 0.5, .clockwise_share = 0.2});
  const auto target = square_mesh({.n = 33, .seed = 6, .triangle_share = 0.5});
  const auto [one, eight] = on_pools_1_and_8([&] { return conservative(source, target); });
  EXPECT_TRUE(one == eight);
  EXPECT_GT(one.data.at(0).second.src_idx.size(), 1000u);
}

// A non-convex target clipped edge by edge keeps only what lies inside every edge's half-plane:
// an L of three unit squares over a 2 x 2 source square would get 1 instead of 3.
TEST(ConservativeP0, NonConvexTargetsGetTheirWholeOverlap) {
  const Points l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  const auto source = cells2(ElementType::QUAD4, {square(0, 0, 2, 2), square(1.5, 1.5, 2.5, 2.5), square(0.5, 0.5, 1.5, 1.5)});
  for (const auto& target_polygon : {l, reversed(l)}) {
    const auto op = conservative(source, cells2(ElementType::PGON, {target_polygon}));
    const auto& r = op.data.at(0).second;
    EXPECT_EQ(r.target_measure, ArrayF64::from_vec({3.0}));
    ASSERT_EQ(r.weights.size(), 2u);  // the square in the notch misses the L
    EXPECT_EQ(r.src_idx, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_DOUBLE_EQ(r.weights[0], 3.0);
    EXPECT_DOUBLE_EQ(r.weights[1], 0.75);
  }
  // Non-convex sources were always fine: the target clips them.
  const auto op = conservative(cells2(ElementType::PGON, {l}), cells2(ElementType::QUAD4, {square(0, 0, 2, 2)}));
  EXPECT_DOUBLE_EQ(op.data.at(0).second.weights.at(0), 3.0);
}

// With absolute thresholds of 1e-15 every overlap of cells of area 1e-16 would be dropped and
// every row left empty; scaled by the target's area, small meshes weigh as large ones do.
TEST(ConservativeP0, SmallMeshesKeepTheirOverlaps) {
  for (const double size : {1e-8, 1e-4, 1.0, 1e4}) {
    const auto source = square_mesh({.n = 5, .seed = 8, .size = size});
    const auto target = square_mesh({.n = 4, .seed = 9, .triangle_share = 0.0, .size = size});
    const auto op = conservative(source, target);
    const auto& r = op.data.at(1).second;  // QUAD4
    for (std::size_t i = 0; i < r.rows(); ++i) {
      double sum = 0.0;
      for (const auto& [s, w] : row(r, i)) sum += w;
      EXPECT_NEAR(sum, r.target_measure[i], 1e-12 * r.target_measure[i]) << size;
    }
  }
}

// Quadratic cells are polygons along their boundary; in stored order (corners, then mid-sides)
// they would cross themselves. A centre node is not on the boundary.
TEST(ConservativeP0, QuadraticCellsWalkTheirBoundary) {
  UMeshBase target(f64s({10, 2}, {0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 2, 2, 2, 1, 1, 2, 0.7, 0.6}));
  target.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  target.add_element(ElementType::TRI7, std::vector<std::uint64_t>{1, 6, 2, 7, 8, 4, 9});
  target.add_element(ElementType::QUAD8, std::vector<std::uint64_t>{0, 1, 6, 2, 3, 7, 8, 5});
  const auto source = cells2(ElementType::QUAD4, {square(0, 0, 2, 2), square(0, 0, 1, 1)});
  const auto op = conservative(source, target);
  ASSERT_EQ(op.data.size(), 3u);
  const auto& tri6 = op.data[0].second;
  EXPECT_EQ(tri6.target_measure, ArrayF64::from_vec({2.0}));
  EXPECT_EQ(row(tri6, 0), (std::vector<std::pair<std::uint64_t, double>>{{0, 2.0}, {1, 1.0}}));
  const auto& tri7 = op.data[1].second;
  EXPECT_EQ(tri7.target_measure, ArrayF64::from_vec({2.0}));
  EXPECT_EQ(row(tri7, 0), (std::vector<std::pair<std::uint64_t, double>>{{0, 2.0}}));
  const auto& quad8 = op.data[2].second;
  EXPECT_EQ(quad8.target_measure, ArrayF64::from_vec({4.0}));
  EXPECT_EQ(row(quad8, 0), (std::vector<std::pair<std::uint64_t, double>>{{0, 4.0}, {1, 1.0}}));
  // As sources, the same walk.
  const auto back = conservative(target, cells2(ElementType::QUAD4, {square(0, 0, 2, 2)}));
  EXPECT_EQ(row(back.data[0].second, 0), (std::vector<std::pair<std::uint64_t, double>>{{0, 2.0}, {1, 2.0}, {2, 4.0}}));
}

// A cell of zero area overlaps nothing. Clipping by it can still leave rounding noise (here
// 1.4e-14, above even the unscaled threshold, for a triangle whose three vertices lie on one
// line), which the intensive scaling by 1 / 0 would turn into an infinity. A polygon without
// vertices gets an empty row as well.
TEST(ConservativeP0, DegenerateTargetsGetEmptyRows) {
  const double ax = 0.17962385843082807, ay = -0.60977692700805619, dx = -1.857857346002644, dy = 0.58194450230465744;
  UMeshBase target(f64s({3, 2}, {ax, ay, ax + dx, ay + dy, ax + 2 * dx, ay + 2 * dy}));
  target.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  target.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64(Shape{0}), ArrayU64::from_vec({0})));
  const auto source = cells2(ElementType::QUAD4, {square(-10, -10, 10, 10)});
  const auto op = conservative(source, target);
  ASSERT_EQ(op.data.size(), 2u);
  for (const auto& [t, r] : op.data) {
    EXPECT_EQ(r.target_measure, ArrayF64::from_vec({0.0})) << debug_string(t);
    EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, 0})) << debug_string(t);
  }
  const auto out = op.apply(FieldBase::create({{ElementType::QUAD4, ArrayF64::from_vec({5})}}), FieldNature::Intensive, -1);
  EXPECT_EQ(out.map.at(ElementType::TRI3), ArrayF64::from_vec({-1}));
}
