#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <numeric>
#include <vector>

#include "geometry_fixtures.h"
#include "overlap_fixtures.h"
#include "placement_fixtures.h"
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

namespace {

// A comb: a spine over [x0, x0 + teeth] x [0, 1] and teeth half a unit wide up to teeth - 1/2.
Points comb(std::size_t teeth, double x0) {
  const double n = static_cast<double>(teeth);
  Points p = {{x0, 0}, {x0 + n, 0}};
  for (std::size_t k = teeth; k-- > 0;) {
    const double i = x0 + static_cast<double>(k);
    p.insert(p.end(), {{i + 1, n - 0.5}, {i + 0.5, n - 0.5}, {i + 0.5, 1}, {i, 1}});
  }
  return p;
}

}  // namespace

// Large non-convex sources over many small targets: each source's window is prepared by whichever
// chunk meets it first and shared by all; the operator does not depend on which, and every
// source hands out exactly its area.
TEST(ConservativeP0, LargeNonConvexSourcesAreSharedByEveryTarget) {
  const auto source = cells2(ElementType::PGON, {comb(12, 0.0), reversed(comb(12, 12.0))});
  const auto target = square_mesh({.n = 48, .seed = 7, .jitter = 0.2, .triangle_share = 0.3, .size = 24.0});
  const auto [one, eight] = on_pools_1_and_8([&] { return conservative(source, target); });
  EXPECT_TRUE(one == eight);
  std::vector<double> column_sums(2, 0.0);
  for (const auto& [t, r] : one.data) {
    for (std::size_t j = 0; j < r.src_idx.size(); ++j) column_sums.at(r.src_idx[j]) += r.weights[j];
  }
  const double area = 12.0 + 0.5 * 12 * 10.5;
  EXPECT_NEAR(column_sums[0], area, 1e-13 * area);
  EXPECT_NEAR(column_sums[1], area, 1e-13 * area);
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

// --- wherever the mesh lies, whatever its unit ---------------------------------------------------

namespace {

// The squares [x, x + side]^2 and [x + shift, x + shift + side] x [y, y + side], stored as given.
struct FarPairCase {
  const char* name;
  double x, y, side, shift;
};

class ExactOverlapAnywhere : public ::testing::TestWithParam<FarPairCase> {};

// Two meshes covering the unit square, both made at the origin and placed together.
struct MeshPair {
  const char* name;
  UMeshBase (*source)();
  UMeshBase (*target)();
};

UMeshBase quads_and_tris() {
  return square_mesh({.n = 9, .seed = 21, .jitter = 0.2, .triangle_share = 0.5, .clockwise_share = 0.3});
}
UMeshBase other_quads_and_tris() {
  return square_mesh({.n = 7, .seed = 22, .jitter = 0.22, .triangle_share = 0.4, .clockwise_share = 0.2});
}
UMeshBase notched() { return notched_tiling(4, 23); }
UMeshBase other_notched() { return notched_tiling(3, 24); }

struct PlacedCase {
  std::string name;
  MeshPair meshes;
  Placement placement;
};

std::vector<PlacedCase> placed_cases() {
  const MeshPair pairs[] = {{"quads_tris", quads_and_tris, other_quads_and_tris},
                            {"notched_source", notched, other_quads_and_tris},
                            {"notched_target", quads_and_tris, other_notched}};
  std::vector<PlacedCase> out;
  for (const auto& pair : pairs) {
    for (const double offset : {0.0, 1e3, 1e6, 5e6, 1e8}) {
      for (const int k : {-45, -40, -30, -20, 0, 20}) {
        out.push_back({std::string(pair.name) + "_at_" + number_name(offset) + "_scale_2_" + number_name(double(k)), pair,
                       {offset, k}});
      }
    }
  }
  return out;
}

class ConservativeP0Anywhere : public ::testing::TestWithParam<PlacedCase> {};

std::map<std::uint64_t, double> row_map(const RowSparse& r, std::size_t t) {
  std::map<std::uint64_t, double> out;
  for (const auto& [s, w] : row(r, t)) out[s] += w;
  return out;
}

}  // namespace

// Far from the origin an absolute shoelace or clipping loses eps x offset^2 of every overlap (two
// 10 cm squares in projected coordinates overlapping by 0.0035 gave 0.00293). Differences of the
// stored doubles are exact here, so the overlap is one rounding away from the exact product.
TEST_P(ExactOverlapAnywhere, WeighsTheExactOverlapOfTheStoredSquares) {
  const auto& c = GetParam();
  const auto op = conservative(cells2(ElementType::QUAD4, {square(c.x + c.shift, c.y, c.x + c.shift + c.side, c.y + c.side)}),
                               cells2(ElementType::QUAD4, {square(c.x, c.y, c.x + c.side, c.y + c.side)}));
  const double width = (c.x + c.side) - (c.x + c.shift), height = (c.y + c.side) - c.y;
  const double side = (c.x + c.side) - c.x;
  const auto& r = op.data.at(0).second;
  EXPECT_NEAR(r.target_measure[0], side * height, 1e-15 * side * height);
  ASSERT_EQ(r.weights.size(), 1u);
  EXPECT_NEAR(r.weights[0], width * height, 1e-15 * width * height);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactOverlapAnywhere,
                         ::testing::Values(FarPairCase{"utm_10_cm", 5e5 + 0.123, 5e6 + 0.456, 0.1, 0.065},
                                           FarPairCase{"unit_cells_at_1e6", 1e6, 1e6, 1.0, 0.35},
                                           FarPairCase{"unit_cells_at_1e8", 1e8, -1e8, 1.0, 0.35},
                                           FarPairCase{"micrometre_cells_at_3", 3.0, 2.5, 1e-6, 0.35e-6},
                                           FarPairCase{"tiny_cells_near_0", 0.0, 0.0, 0x1p-45, 0x1p-47}),
                         CaseName{});

// The same stored meshes moved back to the origin at unit size (exactly) weigh the same overlaps,
// scaled by 4^k; and wherever they lie, a constant comes back unchanged and totals are kept.
TEST_P(ConservativeP0Anywhere, WeighsAsTheMeshesMovedBack) {
  const auto& c = GetParam();
  const auto source = placed(c.meshes.source(), c.placement), target = placed(c.meshes.target(), c.placement);
  const auto op = conservative(source, target);
  const auto back = conservative(moved_back(source, c.placement), moved_back(target, c.placement));
  const double area_scale = std::ldexp(1.0, 2 * c.placement.log2_scale);
  ASSERT_EQ(op.data.size(), back.data.size());
  for (std::size_t b = 0; b < op.data.size(); ++b) {
    const auto &r = op.data[b].second, &rb = back.data[b].second;
    ASSERT_EQ(r.rows(), rb.rows());
    for (std::size_t i = 0; i < r.rows(); ++i) {
      const double measure = rb.target_measure[i];
      ASSERT_GT(measure, 0.0);
      EXPECT_NEAR(r.target_measure[i] / area_scale, measure, 1e-12 * measure) << i;
      const auto far = row_map(r, i), near = row_map(rb, i);
      ASSERT_EQ(far.size(), near.size()) << i;
      for (const auto& [s, w] : near) {
        ASSERT_TRUE(far.contains(s)) << i << " " << s;
        EXPECT_NEAR(far.at(s) / area_scale, w, 1e-12 * measure) << i << " " << s;
      }
    }
  }

  // Both meshes cover the same square: every target cell is covered whole.
  std::vector<double> values;
  double total = 0.0;
  for (const auto& [t, m] : velkran::tools::measure::measure(moved_back(source, c.placement), Dimension::D2)) {
    for (std::size_t i = 0; i < m.len(); ++i) {
      values.push_back(1.0 + static_cast<double>(values.size() % 7));
      total += values.back() * m[i] * area_scale;
    }
  }
  std::map<ElementType, ArrayF64> ones, field;
  std::size_t k = 0;
  for (const auto& [t, b] : source.element_blocks) {
    if (velkran::mesh::dimension(t) != Dimension::D2) continue;
    std::vector<double> v(values.begin() + static_cast<std::ptrdiff_t>(k), values.begin() + static_cast<std::ptrdiff_t>(k + b.len()));
    k += b.len();
    ones.emplace(t, ArrayF64::from_vec(buffer_of(std::vector<double>(b.len(), 1.0))));
    field.emplace(t, ArrayF64::from_vec(buffer_of(v)));
  }
  const auto kept = op.apply(FieldBase::create(ones), FieldNature::Intensive, -1.0);
  const auto moved = op.apply(FieldBase::create(field), FieldNature::Extensive, -1.0);
  double moved_total = 0.0;
  for (const auto& [t, r] : op.data) {
    for (std::size_t i = 0; i < r.rows(); ++i) {
      EXPECT_NEAR(kept.map.at(t)[i], 1.0, 1e-12) << debug_string(t) << " " << i;
      moved_total += moved.map.at(t)[i];
    }
  }
  EXPECT_NEAR(moved_total, total, 1e-12 * total);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConservativeP0Anywhere, ::testing::ValuesIn(placed_cases()), CaseName{});
