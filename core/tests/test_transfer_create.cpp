/*
 * Tests building transfer operators with TransferOperator::create and applying them to fields. The
 * helpers here build small fixture meshes: three separate source triangles, a target made of one
 * triangle and one segment, and shifted QUAD4 grids. The tests then read each operator's per-block
 * rows (row_ptr, src_idx, weights) directly, or run apply and apply_update on a FieldBase. Other
 * tests use stop_text to check which method parameters stop creation and with which message, and
 * check that creation gives the same operator for every thread pool size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "mesh/parallel.h"
#include "mesh_fixtures.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::tools::transfer;

namespace {

// Three source triangles with centroids (1/3, 1/3), (10 + 1/3, 1/3) and (1/3, 10 + 1/3).
UMeshBase three_triangles() {
  // The nine nodes are flattened row-major, three per triangle, and no node is shared. Each
  // triangle is (0,0), (1,0), (0,1), either unshifted or shifted by 10 along x or y.
  UMeshBase m(f64s({9, 2}, {0, 0, 1, 0, 0, 1, 10, 0, 11, 0, 10, 1, 0, 10, 1, 10, 0, 11}));
  // Element i takes nodes 3i, 3i+1 and 3i+2.
  for (std::uint64_t i = 0; i < 3; ++i) m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{3 * i, 3 * i + 1, 3 * i + 2});
  return m;
}

// A target TRI3 equal to source triangle 1 plus a boundary segment.
UMeshBase triangle_and_segment() {
  // The triangle has the same corners as source triangle 1, so its centroid lies at distance zero
  // from that source's centroid.
  UMeshBase m(f64s({3, 2}, {10, 0, 11, 0, 10, 1}));
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  return m;
}

// A grid of n x n unit squares as QUAD4, shifted by `shift`.
UMeshBase grid(std::size_t n, double shift) {
  // Node (i, j) sits at (i + shift, j + 0.7 shift). With shift 0.37, the target nodes are offset
  // from the source lattice by 0.37 in x and 0.259 in y.
  std::vector<double> xy;
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) {
      xy.push_back(static_cast<double>(i) + shift);
      xy.push_back(static_cast<double>(j) + shift * 0.7);
    }
  }
  UMeshBase m(f64s({(n + 1) * (n + 1), 2}, xy));
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t i = 0; i < n; ++i) {
      // a is the lower-left node of cell (i, j), and each row holds n + 1 nodes. The quad runs a,
      // a+1, a+n+2, a+n+1 counterclockwise. For example, n = 2 and cell (0, 0) give nodes 0, 1, 4,
      // 3.
      const std::uint64_t a = j * (n + 1) + i;
      m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{a, a + 1, a + n + 2, a + n + 1});
    }
  }
  return m;
}

}  // namespace

TEST(TransferCreate, InverseDistancePadsRowsAndZeroWeightsStillMultiply) {
  // Here k = 5 asks for more neighbours than the three source cells, and the target triangle's
  // centroid coincides with source 1.
  const auto op = TransferOperator::create(three_triangles(), triangle_and_segment(), InverseDistance{5, 2.0});
  EXPECT_EQ(op.n_src, 3u);
  ASSERT_EQ(op.data.size(), 1u);  // the segment block gets no rows: the target is two-dimensional
  const auto& r = op.data[0].second;
  EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, 5}));
  EXPECT_EQ(r.src_idx[0], 1u);
  // The coincident source takes the whole weight. The row is still padded to k = 5 entries, and
  // its last two entries point at source 0 with weight zero.
  EXPECT_EQ(r.weights, (std::vector<double>{1.0, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(r.src_idx[3], 0u);
  EXPECT_EQ(r.src_idx[4], 0u);
  // Source 0 holds infinity, and 0 * inf is NaN. The NaN result shows that zero-weight padding
  // entries still take part in the product instead of being skipped.
  const double inf = std::numeric_limits<double>::infinity();
  const auto values = FieldBase::create({{ElementType::TRI3, ArrayF64::from_vec({inf, 2.0, 3.0})}});
  EXPECT_TRUE(std::isnan(op.apply(values, FieldNature::Intensive, 0.0).map.at(ElementType::TRI3)[0]));
}

TEST(TransferCreate, PointCloudRowsOnlyForTheTargetDimension) {
  auto target = triangle_and_segment();
  const auto source = three_triangles();
  // Both point-cloud methods run on the same target, so the field written by one must be cleared
  // before the next.
  for (const TransferMethod& method : {TransferMethod{InverseDistance{2, 2.0}}, TransferMethod{MovingLeastSquares{3, {}}}}) {
    const auto op = TransferOperator::create(source, target, method);
    EXPECT_EQ(op.target_dim, Dimension::D2);
    ASSERT_EQ(op.data.size(), 1u);
    EXPECT_EQ(op.data[0].first, ElementType::TRI3);
    // The whole result lands on the cells, none of it on the segments.
    const auto values = FieldBase::create({{ElementType::TRI3, ArrayF64::from_vec({1.0, 2.0, 3.0})}});
    EXPECT_FALSE(op.apply_update(target, "f", values, FieldNature::Intensive, 0.0));
    // Both methods give 2.0, the value of source triangle 1, whose centroid the target triangle
    // shares. With k = 3, the moving-least-squares linear fit passes through the three source
    // values.
    EXPECT_EQ(target.element_blocks.at(ElementType::TRI3).fields.at("f"), ArrayF64::from_vec({2.0}));
    EXPECT_FALSE(target.element_blocks.at(ElementType::SEG2).fields.count("f"));
    // Removing "f" lets the next method's apply_update start from a block without that field.
    target.element_blocks.at(ElementType::TRI3).fields.clear();
  }
}

// Target points without any neighbour (NaN and infinite coordinates) get empty rows, and so the
// default value; the rows of the others keep their k entries, and their values.
TEST(TransferCreate, TargetsWithoutNeighboursTakeTheDefault) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Vertices 0 (10.5, 0.5) and 3 (1, 2) are finite. Vertex 1 has a NaN x, vertex 2 an infinite y,
  // and vertex 4 both.
  UMeshBase target(f64s({5, 2}, {10.5, 0.5, nan, 0, 0, inf, 1, 2, -inf, nan}));
  for (std::uint64_t i = 0; i < 5; ++i) target.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{i});
  const auto values = FieldBase::create({{ElementType::TRI3, ArrayF64::from_vec({1.0, 2.0, 3.0})}});
  for (const TransferMethod& method : {TransferMethod{InverseDistance{2, 2.0}}, TransferMethod{MovingLeastSquares{3, {}}}}) {
    const auto op = TransferOperator::create(three_triangles(), target, method);
    const auto& r = op.data.at(0).second;
    const std::uint64_t k = std::holds_alternative<InverseDistance>(method) ? 2 : 3;
    // Only rows 0 and 3 are filled. With k = 2 the offsets are {0, 2, 2, 2, 4, 4}.
    EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, k, k, k, 2 * k, 2 * k})) << debug_string(method);
    EXPECT_EQ(r.src_idx.size(), 2 * k);
    // -7.0 is the default value that apply gives rows with no entries.
    const auto got = op.apply(values, FieldNature::Intensive, -7.0).map.at(ElementType::VERTEX);
    EXPECT_EQ(got[1], -7.0);
    EXPECT_EQ(got[2], -7.0);
    EXPECT_EQ(got[4], -7.0);
    // The finite targets' values are those of an operator built for them alone.
    UMeshBase finite(f64s({2, 2}, {10.5, 0.5, 1, 2}));
    for (std::uint64_t i = 0; i < 2; ++i) finite.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{i});
    // An operator built on the two finite vertices alone gives the reference values, compared
    // exactly.
    const auto alone = TransferOperator::create(three_triangles(), finite, method).apply(values, FieldNature::Intensive, -7.0);
    EXPECT_EQ(got[0], alone.map.at(ElementType::VERTEX)[0]);
    EXPECT_EQ(got[3], alone.map.at(ElementType::VERTEX)[1]);
  }
}

TEST(TransferCreate, EmptyTargetBlockGetsZeroRows) {
  // The target has no nodes, and its TRI3 block is emplaced with zero elements.
  UMeshBase target(ArrayF64(Shape{0, 2}));
  target.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{0, 3})));
  const auto op = TransferOperator::create(three_triangles(), target, InverseDistance{});
  ASSERT_EQ(op.data.size(), 1u);
  EXPECT_EQ(op.data[0].second.row_ptr, (std::vector<std::uint64_t>{0}));
  // The source field has two columns. The output keeps that column count with zero rows.
  const auto out = op.apply(FieldBase::create({{ElementType::TRI3, ArrayF64(Shape{3, 2})}}), FieldNature::Intensive, 0.0);
  EXPECT_EQ(out.map.at(ElementType::TRI3).shape(), (Shape{0, 2}));
}

// Every kernel reproduces a linear field, the inverse-distance and compact-support kernels with
// zero and negative exponents too.
class MovingLeastSquaresLinear : public ::testing::TestWithParam<DistanceWeighting> {};

TEST_P(MovingLeastSquaresLinear, ReproducesLinearFields) {
  // The 9 x 9 target grid, shifted by 0.37 and 0.259, lies inside the 12 x 12 source grid.
  const auto source = grid(12, 0.0), target = grid(9, 0.37);
  const auto op = TransferOperator::create(source, target, MovingLeastSquares{10, GetParam()});
  const auto linear = [](double x, double y) { return 2.0 - 0.5 * x + 3.0 * y; };
  std::vector<double> src_values;
  // Each source value is the linear field at its cell's centroid, the mean of the four corners.
  source.elements([&](const Element& e) {
    double x = 0, y = 0;
    for (auto n : e.nodes) x += e.coords.at(n, 0) / 4, y += e.coords.at(n, 1) / 4;
    src_values.push_back(linear(x, y));
  });
  const auto out = op.apply(FieldBase::create({{ElementType::QUAD4, ArrayF64::from_vec(buffer_of(src_values))}}), FieldNature::Intensive, 0.0);
  // The check relies on elements visiting QUAD4 cells in the same order as the rows of the output.
  std::size_t i = 0;
  target.elements([&](const Element& e) {
    double x = 0, y = 0;
    for (auto n : e.nodes) x += e.coords.at(n, 0) / 4, y += e.coords.at(n, 1) / 4;
    EXPECT_NEAR(out.map.at(ElementType::QUAD4)[i++], linear(x, y), 1e-9);
  });
}

INSTANTIATE_TEST_SUITE_P(Kernels, MovingLeastSquaresLinear,
                         ::testing::Values(DistanceWeighting::gaussian(), DistanceWeighting::inverse_distance(0.0),
                                           DistanceWeighting::inverse_distance(-1.5),
                                           DistanceWeighting::compact_support(0.0)));

// Which exponents a point-cloud operator refuses, and with which message ("<no stop>": accepted).
struct ExponentCase {
  TransferMethod method;
  std::string message;
  friend void PrintTo(const ExponentCase& c, std::ostream* os) { *os << debug_string(c.method); }
};

class ExponentChecks : public ::testing::TestWithParam<ExponentCase> {};

TEST_P(ExponentChecks, RefuseWhatGivesNoWeights) {
  const auto source = three_triangles(), target = triangle_and_segment();
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, GetParam().method); }), GetParam().message);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Exponents, ExponentChecks,
    ::testing::Values(
        ExponentCase{InverseDistance{4, kInf}, "exponent should be finite, got inf"},
        ExponentCase{InverseDistance{4, -kInf}, "exponent should be positive, got -inf"},
        ExponentCase{InverseDistance{4, 1e300}, "<no stop>"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::inverse_distance(kNaN)}, "exponent should be finite, got NaN"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::inverse_distance(kInf)}, "exponent should be finite, got inf"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::inverse_distance(-kInf)}, "exponent should be finite, got -inf"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::compact_support(kNaN)}, "exponent should be finite, got NaN"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::compact_support(kInf)}, "exponent should be finite, got inf"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::compact_support(-kInf)}, "exponent should be finite, got -inf"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::inverse_distance(0.0)}, "<no stop>"},
        ExponentCase{MovingLeastSquares{3, DistanceWeighting::compact_support(-2.0)}, "<no stop>"},
        // The constant and Gaussian kernels have no exponent to check, whatever the record holds.
        ExponentCase{MovingLeastSquares{3, {DistanceWeighting::Kind::Constant, kNaN}}, "<no stop>"},
        ExponentCase{MovingLeastSquares{3, {DistanceWeighting::Kind::Gaussian, kInf}}, "<no stop>"}));

TEST(TransferCreate, Stops) {
  const auto source = three_triangles(), target = triangle_and_segment();
  // Both methods require k of at least 1.
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, InverseDistance{0, 2.0}); }), "k should be at least 1");
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, MovingLeastSquares{0, {}}); }), "k should be at least 1");
  // The inverse-distance exponent must be strictly positive. Unlike the moving-least-squares
  // kernels, a NaN exponent here gets the "positive" message rather than the "finite" one.
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, InverseDistance{4, 0.0}); }), "exponent should be positive, got 0");
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, InverseDistance{4, -1.5}); }), "exponent should be positive, got -1.5");
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, InverseDistance{4, std::nan("")}); }),
            "exponent should be positive, got NaN");
  // The moving-least-squares exponent is the kernel's business.
  EXPECT_NO_THROW(TransferOperator::create(source, target, MovingLeastSquares{3, DistanceWeighting::inverse_distance(-1.0)}));
  // A target with no nodes and no element blocks stops creation.
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, UMeshBase(ArrayF64(Shape{0, 2})), InverseDistance{}); }),
            "Target mesh should not be empty");
  UMeshBase empty_blocks(ArrayF64(Shape{0, 2}));
  empty_blocks.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{0, 3})));
  // A source whose only block has zero elements counts as empty.
  EXPECT_EQ(stop_text([&] { TransferOperator::create(empty_blocks, target, InverseDistance{}); }), "Source mesh should not be empty");
  // Segments alone do not make source cells of a two-dimensional source.
  auto only_segments = triangle_and_segment();
  // Emptying the TRI3 block leaves only the SEG2 element.
  only_segments.element_blocks.at(ElementType::TRI3) = ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{0, 3}));
  EXPECT_EQ(stop_text([&] { TransferOperator::create(only_segments, target, MovingLeastSquares{}); }), "Source mesh should not be empty");
  // The three nodes have three coordinates each, against the source's two.
  UMeshBase three_d(ArrayF64(Shape{3, 3}));
  three_d.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, three_d, InverseDistance{}); }),
            "Source and target meshes should share the same space dimension, got source = 2D and target = 3D");
  // The conservative method goes to its own builder.
  EXPECT_TRUE(std::holds_alternative<ConservativeP0>(TransferOperator::create(source, target, ConservativeP0{}).method));
}

TEST(TransferCreate, SameOperatorForEveryPoolSize) {
  // The grids give 22500 source cells and 19600 target cells.
  const auto source = grid(150, 0.0), target = grid(140, 0.21);
  for (const TransferMethod& method : {TransferMethod{InverseDistance{4, 2.0}}, TransferMethod{MovingLeastSquares{8, DistanceWeighting::inverse_distance(2.0)}},
                                       TransferMethod{ConstantPiecewise{}}}) {
    TransferOperator one, eight;
    // with_pool_size runs the lambda with the given number of workers, here one and then eight.
    with_pool_size(1, [&] { one = TransferOperator::create(source, target, method); });
    with_pool_size(8, [&] { eight = TransferOperator::create(source, target, method); });
    // The operators built with one worker and with eight must compare equal under operator==.
    EXPECT_TRUE(one == eight) << debug_string(method);
  }
}
