/*
 * Tests the reductions over blocks of element values (min, max, sum, mean, var, std), the
 * weighting of values by element measures, and the integral that combines the two. Every block has
 * the elements on axis 0 and components on any further axes. Results are compared bit for bit
 * through `same`, because the expected numbers are those of a fixed summation order, not exact
 * sums. The helpers build the same values in different memory layouts: the summation order follows
 * the layout, so one value list can give several sums. The integration tests compare against
 * summing `measure_weighted` copies, and they record which measure ranges the callback is asked
 * for.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fields/statistics.h"
#include "mesh/ndarray.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::mesh;
using velkran::fields::integrate_blocks;
using velkran::fields::measure_weighted;
using velkran::fields::reduce_blocks;
using velkran::fields::ReduceOp;
using velkran::fields::ReduceVal;
using velkran::testing::CaseName;
using velkran::testing::failure;

namespace {

// The results min and max give when every value is NaN (+infinity and -infinity), and the infinity
// used to make a NaN standard deviation.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A standard-layout array of the given shape, filled in row-major order from `v`.
ArrayF64 f64s(Shape shape, const std::vector<double>& v) { return ArrayF64(std::move(shape), ArrayBuffer<double>(v.begin(), v.end())); }
// A one-dimensional array, one element per value; an empty list gives zero elements.
ArrayF64 vec(const std::vector<double>& v) { return ArrayF64::from_vec(ArrayBuffer<double>(v.begin(), v.end())); }

// Values where the order of the additions shows: a plain loop in element order gives 1, the
// eight-lane fold 7, the fold over the reversed values 8 (the exact sum is 8).
const std::vector<double> kCancelling = {1e16, 1, 1, 1, 1, 1, 1, 1, -1e16, 1};

// A view over `buffer` with explicit strides.
ArrayF64 view(const std::vector<double>& buffer, Shape shape, Strides strides, std::ptrdiff_t offset = 0) {
  // The view owns a fresh copy of `buffer`, so the vector passed in may be a temporary. Strides
  // count elements, not bytes: shape {10} with stride {2} over 20 values reads every other one.
  return ArrayF64::view_of(std::make_shared<ArrayBuffer<double>>(buffer.begin(), buffer.end()), std::move(shape), std::move(strides), offset);
}

// The columns as an (n, k) block stored column-major.
ArrayF64 column_major(const std::vector<std::vector<double>>& columns) {
  // The columns are laid end to end, so each column's values sit next to each other in memory.
  ArrayBuffer<double> flat;
  for (const auto& c : columns) flat.insert(flat.end(), c.begin(), c.end());
  // The buffer is read as (k, n) and then transposed to (n, k). Two columns of 10 give a (2, 10)
  // array, seen as (10, 2) with column stride 1. `front()` requires at least one column.
  return ArrayF64(Shape{columns.size(), columns.front().size()}, std::move(flat)).transposed();
}

// The columns as an (n, k) block stored row-major.
ArrayF64 row_major(const std::vector<std::vector<double>>& columns) {
  // The same values copied into row-major order: each element's components are adjacent, so each
  // column is read at stride k.
  return column_major(columns).to_standard();
}

// Equal bits, or both NaN.
bool same(double a, double b) {
  // Comparing bits tells +0 from -0, which `==` treats as equal. The NaN test comes first because
  // two NaNs need not share their bits and never compare equal.
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Turns a scalar result or an array result into a flat list, so both can be compared component by
// component.
std::vector<double> values_of(const ReduceVal& r) {
  if (r.is_scalar()) return {std::get<double>(r.value)};
  return std::get<ArrayF64>(r.value).to_vec();
}

// A non-scalar result is reported here. NaN is returned so the caller still has a value; the
// failure is already recorded.
double scalar_of(const ReduceVal& r) {
  EXPECT_TRUE(r.is_scalar());
  return r.is_scalar() ? std::get<double>(r.value) : kNaN;
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  // ASSERT ends the helper on a length mismatch, so the loop never reads past either vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_TRUE(same(got[c], want[c])) << "component " << c << ": " << got[c] << " vs " << want[c];
}

// --- scalar results over hand-made blocks ------------------------------------------------------

struct ScalarCase {
  // Shown as the case's name through PrintTo when a case fails.
  const char* label;
  // Passed to reduce_blocks together, in this order; the order matters for signed zeros and
  // rounding.
  std::vector<ArrayF64> blocks;
  ReduceOp op;
  // Read only by Var and Std; the other operations ignore it.
  std::uint64_t ddof;
  // The exact bits expected, compared with `same`, so the sign of a zero and NaN count.
  double want;
};

// Lets gtest print the label rather than the raw bytes of the struct.
void PrintTo(const ScalarCase& c, std::ostream* os) { *os << c.label; }

class ScalarStatistics : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarStatistics, GiveTheNumbersOfTheFixedOrder) {
  const ScalarCase& c = GetParam();
  // `scalar_of` flags a non-scalar result itself, so the comparison below still runs.
  const double got = scalar_of(reduce_blocks(c.blocks, c.op, c.ddof));
  EXPECT_TRUE(same(got, c.want)) << c.label << ": got " << got << " (signbit " << std::signbit(got) << "), want " << c.want;
}

// The expected values are the rounded results of the fixed order. On a tie, max and min keep the
// later value: max of +0 then -0 gives -0, and with the order swapped it gives +0. For "(var of
// two blocks)", the values 1..5 have mean 3 and squared deviations 4, 1, 0, 1, 4, which over n = 5
// gives 2. A NaN given as a block without axes is skipped like any other NaN.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ScalarStatistics,
    ::testing::Values(
        ScalarCase{"mean of 0.1 x3", {vec({0.1, 0.1, 0.1})}, ReduceOp::Mean, 0, 0.10000000000000002},
        // S - M*M is -1.7e-18 here; the variance of equal values is 0, its root 0, never NaN.
        ScalarCase{"var of 0.1 x3 is clamped", {vec({0.1, 0.1, 0.1})}, ReduceOp::Var, 0, 0.0},
        ScalarCase{"std of 0.1 x3 is clamped", {vec({0.1, 0.1, 0.1})}, ReduceOp::Std, 0, 0.0},
        ScalarCase{"var of 0.1 x3, ddof 1", {vec({0.1, 0.1, 0.1})}, ReduceOp::Var, 1, 0.0},
        // Only a negative variance is clamped: a positive rounding residue stays as summed.
        ScalarCase{"var of 0.3 x3", {vec({0.3, 0.3, 0.3})}, ReduceOp::Var, 0, 1.3877787807814457e-17},
        ScalarCase{"std of 1 2 3, ddof 1", {vec({1, 2, 3})}, ReduceOp::Std, 1, 1.0000000000000002},
        ScalarCase{"min skips NaN", {vec({kNaN, 1, 2})}, ReduceOp::Min, 0, 1.0},
        ScalarCase{"min of NaN alone", {vec({kNaN})}, ReduceOp::Min, 0, kInf},
        ScalarCase{"max of NaN alone", {vec({kNaN})}, ReduceOp::Max, 0, -kInf},
        ScalarCase{"max of +0 then -0", {vec({0.0, -0.0})}, ReduceOp::Max, 0, -0.0},
        ScalarCase{"max of -0 then +0", {vec({-0.0, 0.0})}, ReduceOp::Max, 0, 0.0},
        ScalarCase{"min of +0 then -0 across blocks", {vec({0.0}), vec({-0.0})}, ReduceOp::Min, 0, -0.0},
        ScalarCase{"a NaN block value gives way", {ArrayF64::scalar(kNaN), vec({3, 2})}, ReduceOp::Min, 0, 2.0},
        ScalarCase{"mean of two blocks", {vec({1, 2}), vec({3, 4, 5})}, ReduceOp::Mean, 0, 3.0},
        ScalarCase{"sum of two blocks", {vec({1, 2}), vec({3, 4, 5})}, ReduceOp::Sum, 0, 15.0},
        ScalarCase{"var of two blocks", {vec({1, 2}), vec({3, 4, 5})}, ReduceOp::Var, 0, 2.0},
        // Block means 0.15 and 0.3 weighted 2/3 and 1/3; the total over n would give 0.20000000000000004.
        ScalarCase{"mean weights block means", {vec({0.1, 0.2}), vec({0.3})}, ReduceOp::Mean, 0, 0.2},
        ScalarCase{"sum of two values without axes", {ArrayF64::scalar(2), ArrayF64::scalar(4)}, ReduceOp::Sum, 0, 6.0},
        ScalarCase{"mean of two values without axes", {ArrayF64::scalar(2), ArrayF64::scalar(4)}, ReduceOp::Mean, 0, 3.0},
        ScalarCase{"min of two values without axes", {ArrayF64::scalar(2), ArrayF64::scalar(4)}, ReduceOp::Min, 0, 2.0},
        ScalarCase{"max of two values without axes", {ArrayF64::scalar(2), ArrayF64::scalar(4)}, ReduceOp::Max, 0, 4.0},
        ScalarCase{"var of two values without axes", {ArrayF64::scalar(2), ArrayF64::scalar(4)}, ReduceOp::Var, 0, 1.0},
        ScalarCase{"std of two values without axes", {ArrayF64::scalar(2), ArrayF64::scalar(4)}, ReduceOp::Std, 0, 1.0},
        ScalarCase{"sum in the fold's order", {vec(kCancelling)}, ReduceOp::Sum, 0, 7.0},
        ScalarCase{"mean in the fold's order", {vec(kCancelling)}, ReduceOp::Mean, 0, 0.7},
        // The clamp leaves a NaN variance alone.
        ScalarCase{"var with a NaN", {vec({1, kNaN})}, ReduceOp::Var, 0, kNaN},
        ScalarCase{"std with an infinity", {vec({kInf, 1})}, ReduceOp::Std, 0, kNaN}),
    CaseName{});

TEST(Statistics, AnEmptyBlockChangesNoResultAndNoCount) {
  // The reference: the same five values with no empty blocks.
  const std::vector<ArrayF64> plain = {vec({1, 2}), vec({3, 4, 5})};
  // An empty vector and a (0, 3) block are added. The (0, 3) block would not broadcast onto the
  // scalar components, yet it is ignored along with its shape.
  const std::vector<ArrayF64> padded = {vec({1, 2}), vec({}), vec({3, 4, 5}), ArrayF64(Shape{0, 3})};
  for (const ReduceOp op : {ReduceOp::Min, ReduceOp::Max, ReduceOp::Sum, ReduceOp::Mean, ReduceOp::Var, ReduceOp::Std}) {
    for (const std::uint64_t ddof : {0, 1, 4}) {
      // ddof only changes Var and Std, so the other operations are checked with ddof 0 only.
      if (ddof != 0 && op != ReduceOp::Var && op != ReduceOp::Std) continue;
      EXPECT_TRUE(same(scalar_of(reduce_blocks(padded, op, ddof)), scalar_of(reduce_blocks(plain, op, ddof))))
          << velkran::fields::reduce_op_name(op) << " ddof " << ddof;
    }
  }
  // The empty blocks add nothing to the count, so ddof 5 against the five real values still fails,
  // as it would without them.
  EXPECT_EQ(failure([&] { reduce_blocks(padded, ReduceOp::Var, 5); }),
            "value error: ddof (5) must be smaller than the number of elements (5)");
}

// --- failures ----------------------------------------------------------------------------------

struct OpName {
  // The operation checked and the name the error message is expected to contain.
  ReduceOp op;
  const char* name;
};

class ZeroElements : public ::testing::TestWithParam<OpName> {};

TEST_P(ZeroElements, RaiseTheValueErrorNamingTheKind) {
  const auto [op, name] = GetParam();
  // For example, Var gives "value error: cannot compute var over zero elements".
  const std::string want = std::string("value error: cannot compute ") + name + " over zero elements";
  // No blocks at all, then blocks that hold no elements: both count as zero elements.
  EXPECT_EQ(failure([&] { reduce_blocks({}, op, 0); }), want);
  const std::vector<ArrayF64> empty = {vec({}), ArrayF64(Shape{0, 3})};
  EXPECT_EQ(failure([&] { reduce_blocks(empty, op, 0); }), want);
  // Tested before anything else: a ddof too large and mismatched shapes do not come first.
  const std::vector<ArrayF64> mismatched = {ArrayF64(Shape{0, 3}), ArrayF64(Shape{0, 2})};
  EXPECT_EQ(failure([&] { reduce_blocks(mismatched, op, 7); }), want);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ZeroElements,
                         ::testing::Values(OpName{ReduceOp::Min, "min"}, OpName{ReduceOp::Max, "max"},
                                           OpName{ReduceOp::Sum, "sum"}, OpName{ReduceOp::Mean, "mean"},
                                           OpName{ReduceOp::Var, "var"}, OpName{ReduceOp::Std, "std"}),
                         CaseName{});

TEST(Statistics, DdofMustStayBelowTheElementCount) {
  // Three values, so the highest valid ddof is 2.
  const std::vector<ArrayF64> three = {vec({1, 2, 3})};
  EXPECT_EQ(failure([&] { reduce_blocks(three, ReduceOp::Var, 3); }),
            "value error: ddof (3) must be smaller than the number of elements (3)");
  EXPECT_EQ(failure([&] { reduce_blocks(three, ReduceOp::Std, 4); }),
            "value error: ddof (4) must be smaller than the number of elements (3)");
  // A single value allows only ddof 0.
  const std::vector<ArrayF64> one = {vec({5})};
  EXPECT_EQ(failure([&] { reduce_blocks(one, ReduceOp::Std, 1); }),
            "value error: ddof (1) must be smaller than the number of elements (1)");
  // Only var and std read ddof.
  EXPECT_EQ(scalar_of(reduce_blocks(one, ReduceOp::Mean, 9)), 5.0);
  // A broadcasting failure while the variance is formed comes before the ddof check.
  const std::vector<ArrayF64> mismatched = {f64s({1, 3}, {1, 2, 3}), f64s({1, 2}, {1, 2})};
  EXPECT_EQ(failure([&] { reduce_blocks(mismatched, ReduceOp::Var, 99); }),
            "stop: cannot broadcast an array of shape [2] onto shape [3]");
}

// --- component shapes and broadcasting ---------------------------------------------------------

struct ShapeCase {
  // Printed as the case's name.
  const char* label;
  std::vector<ArrayF64> blocks;
  ReduceOp op;
  // The shape of the result: the first block's shape without the element axis.
  Shape want_shape;
  // The expected components in row-major order of `want_shape`, compared bit for bit.
  std::vector<double> want;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }

class ComponentShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ComponentShapes, CombineOntoTheFirstBlocksShape) {
  const ShapeCase& c = GetParam();
  const ReduceVal r = reduce_blocks(c.blocks, c.op, 0);
  // A block with component axes must give an array result, never a scalar.
  ASSERT_FALSE(r.is_scalar()) << c.label;
  EXPECT_EQ(std::get<ArrayF64>(r.value).shape(), c.want_shape) << c.label;
  expect_same(values_of(r), c.want);
}

// For "(3) then no axes, min": the (2, 3) block gives the component minima 5, 1, 0. The scalar 3
// is then broadcast onto shape (3), which gives 3, 1, 0. In "(3) then (1)", the single component
// 10 is added to each of 1, 2, 3. A component that holds only NaN gives the empty max, -infinity.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ComponentShapes,
    ::testing::Values(
        ShapeCase{"vector mean", {f64s({2, 3}, {1, 2, 3, 3, 4, 5})}, ReduceOp::Mean, {3}, {2, 3, 4}},
        ShapeCase{"tensor sum", {f64s({2, 2, 2}, {1, 2, 3, 4, 10, 20, 30, 40})}, ReduceOp::Sum, {2, 2}, {11, 22, 33, 44}},
        ShapeCase{"(3) then (1)", {f64s({1, 3}, {1, 2, 3}), f64s({1, 1}, {10})}, ReduceOp::Sum, {3}, {11, 12, 13}},
        ShapeCase{"(3) then no axes", {f64s({1, 3}, {1, 2, 3}), ArrayF64::scalar(10)}, ReduceOp::Sum, {3}, {11, 12, 13}},
        ShapeCase{"(3) then no axes, min", {f64s({2, 3}, {5, 1, 7, 6, 2, 0}), ArrayF64::scalar(3)}, ReduceOp::Min, {3}, {3, 1, 0}},
        ShapeCase{"(2, 3) then (3)", {f64s({1, 2, 3}, {1, 2, 3, 4, 5, 6}), f64s({2, 3}, {10, 20, 30, 1, 2, 3})},
                  ReduceOp::Sum, {2, 3}, {12, 24, 36, 15, 27, 39}},
        ShapeCase{"(2, 3) then (2, 1), max", {f64s({1, 2, 3}, {1, 2, 3, 4, 5, 6}), f64s({1, 2, 1}, {2, 5})},
                  ReduceOp::Max, {2, 3}, {2, 2, 3, 5, 5, 6}},
        ShapeCase{"vector std of equal rows", {f64s({3, 2}, {0.1, 0.2, 0.1, 0.2, 0.1, 0.2})}, ReduceOp::Std, {2}, {0, 0}},
        ShapeCase{"components of NaN only", {f64s({2, 2}, {kNaN, 1, kNaN, 2})}, ReduceOp::Max, {2}, {-kInf, 2}}),
    CaseName{});

TEST(Statistics, ShapesThatDoNotBroadcastStopPlainly) {
  // The first block fixes the result shape (3), and (2) cannot broadcast onto it.
  const std::vector<ArrayF64> three_two = {f64s({1, 3}, {1, 2, 3}), f64s({1, 2}, {1, 2})};
  // A scalar first fixes the shape as []. A later (3) then fails, even though broadcasting (3)
  // against a scalar would succeed the other way round.
  const std::vector<ArrayF64> none_three = {ArrayF64::scalar(1), f64s({1, 3}, {1, 2, 3})};
  for (const ReduceOp op : {ReduceOp::Min, ReduceOp::Max, ReduceOp::Sum, ReduceOp::Mean, ReduceOp::Var, ReduceOp::Std}) {
    // Every operation, Min and Max included, gives the same message.
    EXPECT_EQ(failure([&] { reduce_blocks(three_two, op, 0); }), "stop: cannot broadcast an array of shape [2] onto shape [3]");
    EXPECT_EQ(failure([&] { reduce_blocks(none_three, op, 0); }), "stop: cannot broadcast an array of shape [3] onto shape []");
  }
}

// --- summation order by memory layout ----------------------------------------------------------

struct LayoutCase {
  const char* label;
  ArrayF64 block;
  // The expected sum of each component, which depends on how the block lies in memory.
  std::vector<double> want_sum;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class SummationLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SummationLayout, FollowsTheBlocksMemoryOrder) {
  const LayoutCase& c = GetParam();
  // The single block is passed as a pointer and a count of one.
  expect_same(values_of(reduce_blocks({&c.block, 1}, ReduceOp::Sum, 0)), c.want_sum);
}

// The slice case puts three 5.0 in front and takes elements 3 to 13, so the view holds exactly
// kCancelling at an offset and still folds to 7. In the strided view, the -3.0 fillers lie between
// the values and are never read, yet the sum is the plain loop's 1. In row-major order each column
// is read at stride 2 and gives 1; in column-major order each column is contiguous and gives 7.
INSTANTIATE_TEST_SUITE_P(
    Cancelling, SummationLayout,
    ::testing::Values(
        LayoutCase{"contiguous values fold", vec(kCancelling), {7}},
        LayoutCase{"a slice keeps adjacent values", vec([] {
                     auto v = kCancelling;
                     v.insert(v.begin(), 3, 5.0);
                     return v;
                   }()).slice_axis0(3, 13),
                   {7}},
        LayoutCase{"reversed values fold in element order", vec(kCancelling).reversed_axis(0), {8}},
        LayoutCase{"strided values add plainly", view([] {
                     std::vector<double> v;
                     for (double x : kCancelling) v.insert(v.end(), {x, -3.0});
                     return v;
                   }(), {10}, {2}), {1}},
        LayoutCase{"column-major columns fold", column_major({kCancelling, kCancelling}), {7, 7}},
        LayoutCase{"row-major rows add", row_major({kCancelling, kCancelling}), {1, 1}},
        LayoutCase{"(n, 1) rows add", vec(kCancelling).reshaped({10, 1}), {1}}),
    CaseName{});

TEST(Statistics, SquaresAreSummedInTheValuesOrder) {
  // Squares 1e16, then nine ones: the fold of the squares keeps 8 of the ones, a plain loop none.
  std::vector<double> v(10, 1.0);
  // Its square is 1e16, the same cancelling scale as kCancelling.
  v[0] = 1e8;
  const ArrayF64 folded = vec(v);
  const ArrayF64 strided = view([&] {
    std::vector<double> b;
    for (double x : v) b.insert(b.end(), {x, 0.0});
    return b;
  }(), {10}, {2});
  const ArrayF64 rows = vec(v).reshaped({10, 1});
  // The contiguous block and each contiguous column give ...000000.0. The strided view and the
  // (10, 1) block give ...999999.2, the same split between layouts as for the sums of kCancelling.
  EXPECT_EQ(scalar_of(reduce_blocks({&folded, 1}, ReduceOp::Var, 0)), 899999982000000.0);
  EXPECT_EQ(scalar_of(reduce_blocks({&strided, 1}, ReduceOp::Var, 0)), 899999981999999.2);
  EXPECT_EQ(values_of(reduce_blocks({&rows, 1}, ReduceOp::Var, 0)), (std::vector<double>{899999981999999.2}));
  const ArrayF64 columns = column_major({v, v});
  EXPECT_EQ(values_of(reduce_blocks({&columns, 1}, ReduceOp::Var, 0)), (std::vector<double>{899999982000000.0, 899999982000000.0}));
}

TEST(Statistics, BlocksAreOnlyRead) {
  // With four elements in all, ddof 1 is valid for Var and Std.
  const std::vector<ArrayF64> blocks = {vec({3, 1, 2}), f64s({1}, {4})};
  // Deep copies, so a write through any view of the blocks would show as a difference.
  const std::vector<ArrayF64> before = {blocks[0].deep_copy(), blocks[1].deep_copy()};
  for (const ReduceOp op : {ReduceOp::Min, ReduceOp::Max, ReduceOp::Sum, ReduceOp::Mean, ReduceOp::Var, ReduceOp::Std}) {
    (void)reduce_blocks(blocks, op, 1);
  }
  EXPECT_EQ(blocks, before);
}

// --- measure weighting -------------------------------------------------------------------------

TEST(MeasureWeighted, MultipliesEveryComponentOfAnElementByItsMeasure) {
  const ArrayF64 measures = vec({0.5, 2});
  // Each value is multiplied by its element's measure: 0.5 * 3 and 2 * 5.
  const ArrayF64 scalars = measure_weighted(measures, vec({3, 5}));
  EXPECT_EQ(scalars.shape(), (Shape{2}));
  EXPECT_EQ(scalars.to_vec(), (std::vector<double>{1.5, 10}));
  // Both components of row i are scaled by measure i: the second row 3, 4 becomes 6, 8.
  const ArrayF64 rows = measure_weighted(measures, f64s({2, 2}, {1, 2, 3, 4}));
  EXPECT_EQ(rows.shape(), (Shape{2, 2}));
  EXPECT_EQ(rows.to_vec(), (std::vector<double>{0.5, 1, 6, 8}));
  const ArrayF64 tensors = measure_weighted(measures, f64s({2, 1, 2}, {1, 2, 3, 4}));
  EXPECT_EQ(tensors.to_vec(), (std::vector<double>{0.5, 1, 6, 8}));
  // Views of any strides are read element by element.
  EXPECT_EQ(measure_weighted(vec({1, 2, 3}).reversed_axis(0), vec({1, 1, 1})).to_vec(), (std::vector<double>{3, 2, 1}));
  // Stride 2 skips the -1 fillers, so the view reads 1, 2, 3.
  const ArrayF64 strided = view({1, -1, 2, -1, 3, -1}, {3}, {2});
  const ArrayF64 weighted = measure_weighted(vec({1, 10, 100}), strided);
  // A strided input still gives a standard-layout result.
  EXPECT_TRUE(weighted.is_standard_layout());
  EXPECT_EQ(weighted.to_vec(), (std::vector<double>{1, 20, 300}));
  // Zero elements give an empty block of the same shape.
  EXPECT_EQ(measure_weighted(vec({}), ArrayF64(Shape{0, 3})).shape(), (Shape{0, 3}));
}

TEST(MeasureWeighted, RejectsValuesWithoutAnElementAxisOrOfAnotherLength) {
  // Five measures against four elements is rejected before any value is weighted.
  EXPECT_EQ(failure([] { measure_weighted(vec({1, 2, 3, 4, 5}), ArrayF64(Shape{4, 3})); }),
            "value error: measure length 5 does not match the 4 elements of the field");
  EXPECT_EQ(failure([] { measure_weighted(vec({1}), ArrayF64::scalar(2)); }),
            "value error: cannot integrate a field without an element axis");
  EXPECT_EQ(failure([] { measure_weighted(ArrayF64(Shape{2, 2}), ArrayF64::scalar(2)); }),
            "value error: cannot integrate a field without an element axis");
  // Two-dimensional measures are refused by their own check, with a stop rather than a value
  // error.
  EXPECT_EQ(failure([] { measure_weighted(ArrayF64(Shape{2, 1}), vec({1, 2})); }),
            "stop: measures must be one-dimensional, got an array of shape [2, 1]");
}

TEST(MeasureWeighted, KeepsADenseLayoutSoTheIntegralSumsLikeTheValues) {
  // Unit measures leave every product equal to its value, so any difference in the sum could only
  // come from the layout.
  const ArrayF64 ones = vec(std::vector<double>(10, 1.0));
  for (const ArrayF64& values : {column_major({kCancelling, kCancelling}), row_major({kCancelling, kCancelling})}) {
    const ArrayF64 weighted = measure_weighted(ones, values);
    // The weighted copy keeps the input's strides: column-major stays column-major and row-major
    // stays row-major.
    EXPECT_EQ(weighted.strides(), values.strides());
    EXPECT_EQ(weighted, values);
    // Because the layout is kept, summing the weighted copy follows the same order, and the bits
    // match those of summing the values.
    expect_same(values_of(reduce_blocks({&weighted, 1}, ReduceOp::Sum, 0)), values_of(reduce_blocks({&values, 1}, ReduceOp::Sum, 0)));
  }
}

// integrate_blocks with the measures read from arrays, a range of elements at a time; every
// request lands in `asked` as (block, begin, end).
ReduceVal integrate_from(const std::vector<ArrayF64>& measures, const std::vector<ArrayF64>& values,
                         std::vector<std::array<std::size_t, 3>>* asked = nullptr) {
  // One length per block, taken from its measures. integrate_blocks is told only these lengths,
  // never the measure arrays.
  std::vector<std::size_t> lengths;
  for (const ArrayF64& m : measures) lengths.push_back(m.len());
  // The callback fills `out`, which holds end - begin entries, with the measures begin .. end - 1
  // of block b.
  return integrate_blocks(values, lengths, [&](std::size_t b, std::size_t begin, std::size_t end, std::span<double> out) {
    // Each request is recorded, so the ranges can be checked for order and coverage.
    if (asked != nullptr) asked->push_back({b, begin, end});
    const auto all = measures[b].to_vec();
    for (std::size_t i = begin; i < end; ++i) out[i - begin] = all[i];
  });
}

// A long block whose sum is order-sensitive: the cancelling values over and over.
ArrayF64 long_values(std::size_t n, double scale) {
  // Uninitialised storage for n values; every one is written below.
  ArrayBuffer<double> v(n);
  // The added 1e-3 * (i % 7) has period 7 and kCancelling has period 10, so the values repeat only
  // every 70 elements.
  for (std::size_t i = 0; i < n; ++i) v[i] = kCancelling[i % kCancelling.size()] * scale + 1e-3 * static_cast<double>(i % 7);
  return ArrayF64::from_vec(std::move(v));
}

// The integral sums every product where the weighted block would hold it: blocks of every layout
// (contiguous, reversed, strided, column- and row-major, views of neither, tensors), measures
// read through strides, blocks long enough to take their measures in several ranges, and empty
// blocks among them, give the bits of summing the weighted copies.
TEST(IntegrateBlocks, GivesTheSumOfTheWeightedBlocksBitForBit) {
  std::vector<double> cancel3 = kCancelling;
  // Three times the cancelling values, so the two columns of a block differ.
  for (double& v : cancel3) v *= 3;
  const ArrayF64 w10 = vec({0.5, 2, 3, 0.25, 1, 7, 1e-3, 5, 1, 0.1});
  // The same measures as w10 with -1 fillers between them, read through stride 2.
  const ArrayF64 strided_w = view({0.5, -1, 2, -1, 3, -1, 0.25, -1, 1, -1, 7, -1, 1e-3, -1, 5, -1, 1, -1, 0.1, -1}, {10}, {2});
  std::vector<double> every_other_row;
  // Rows of three values. Views with row stride 6 take every other row, and their inner stride of
  // 1 reaches the second column.
  for (std::size_t i = 0; i < 20; ++i) every_other_row.insert(every_other_row.end(), {kCancelling[i % 10], -1.0 * i, 2.0});
  const std::size_t n = 140003;  // several ranges of measures, and a tail past the last whole lane
  const ArrayF64 wn = long_values(n, 1e-16), vn = long_values(n, 1.0), un = long_values(n, -3.0);
  const auto vn_values = vn.to_vec(), un_values = un.to_vec();
  ArrayBuffer<double> columns(vn_values.begin(), vn_values.end());
  columns.insert(columns.end(), un_values.begin(), un_values.end());
  // Two columns of n values each, stored column-major.
  const ArrayF64 column_major_n = ArrayF64(Shape{2, n}, std::move(columns)).transposed();
  const struct {
    const char* label;
    std::vector<ArrayF64> measures, values;
  } cases[] = {
      {"contiguous scalars", {w10, vec({})}, {vec(kCancelling), vec({})}},
      {"reversed and strided scalars", {w10, strided_w}, {vec(kCancelling).reversed_axis(0), view(every_other_row, {10}, {6})}},
      {"column- and row-major vectors", {w10, w10}, {column_major({kCancelling, cancel3}), row_major({cancel3, kCancelling})}},
      {"a tensor block, then a view of rows", {w10.reversed_axis(0), w10}, {f64s({10, 2, 2}, std::vector<double>(40, 0.1)), view(every_other_row, {10, 2}, {6, 1})}},
      {"an empty block first", {vec({}), strided_w}, {ArrayF64(Shape{0, 2}), row_major({kCancelling, cancel3})}},
      {"long blocks", {wn, wn, wn}, {column_major_n, column_major_n.to_standard(), vn}},
  };
  // The reference weights each block on its own and then sums all of them with reduce_blocks; the
  // integral must give the same bits.
  for (const auto& c : cases) {
    std::vector<ArrayF64> weighted;
    for (std::size_t b = 0; b < c.values.size(); ++b) weighted.push_back(measure_weighted(c.measures[b], c.values[b]));
    expect_same(values_of(integrate_from(c.measures, c.values)), values_of(reduce_blocks(weighted, ReduceOp::Sum, 0)));
  }
}

// Blocks in order, each one's ranges tiling its elements in order (an empty range for an empty
// block), a long block in several of them.
TEST(IntegrateBlocks, AsksForEveryMeasureOnceInOrder) {
  // A short block, an empty one, and one long enough to need several ranges.
  const std::vector<std::size_t> lengths = {3, 0, 150000};
  std::vector<std::array<std::size_t, 3>> asked;
  (void)integrate_from({vec({1, 2, 3}), vec({}), long_values(lengths[2], 1.0)},
                       {vec({1, 1, 1}), ArrayF64(Shape{0, 2}), long_values(lengths[2], 2.0)}, &asked);
  std::size_t k = 0;
  for (std::size_t b = 0; b < lengths.size(); ++b) {
    // `at` is where the next range of this block must begin.
    std::size_t at = 0, ranges = 0;
    // The loop body runs at least once, so an empty block must still get exactly one request.
    do {
      ASSERT_LT(k, asked.size());
      EXPECT_EQ(asked[k][0], b);
      EXPECT_EQ(asked[k][1], at);
      // A range may be empty only when its block has no elements.
      EXPECT_TRUE(asked[k][2] > at || lengths[b] == 0);
      at = asked[k++][2];
      ++ranges;
    } while (at < lengths[b]);
    EXPECT_EQ(at, lengths[b]);
    // The long block must be split into more than one range.
    if (b == 2) EXPECT_GT(ranges, 1u);
  }
  // Every request was accounted for; none was made twice or after the last block.
  EXPECT_EQ(k, asked.size());
}

TEST(IntegrateBlocks, WeighsEveryBlockBeforeSummingAnyAndMeasuresComeFirst) {
  // The second block's weighting fails before the first block's emptiness could count.
  EXPECT_EQ(failure([] { integrate_from({vec({}), vec({1})}, {vec({}), ArrayF64::scalar(2)}); }),
            "value error: cannot integrate a field without an element axis");
  // Two values against one measure fail in the weighting.
  EXPECT_EQ(failure([] { integrate_from({vec({1, 2}), vec({1})}, {vec({1, 2}), vec({1, 2})}); }),
            "value error: measure length 1 does not match the 2 elements of the field");
  // Weighting an empty block succeeds; the sum over zero elements then fails, as reduce_blocks
  // would.
  EXPECT_EQ(failure([] { integrate_from({vec({})}, {ArrayF64(Shape{0, 3})}); }), "value error: cannot compute sum over zero elements");
  // A failure of the measures, of any block and even of an empty one, comes before them all.
  const std::vector<std::size_t> lengths = {2, 0};
  // Block 1 has length 0, yet its measures are still requested, and this callback fails there.
  const auto failing_second = [](std::size_t b, std::size_t, std::size_t, std::span<double> out) {
    if (b == 1) stop("no measure for the second block");
    std::fill(out.begin(), out.end(), 1.0);
  };
  // The first values block has no element axis and would fail weighting, but the measure failure
  // comes first.
  EXPECT_EQ(failure([&] { integrate_blocks(std::vector{ArrayF64::scalar(2), ArrayF64(Shape{0})}, lengths, failing_second); }),
            "stop: no measure for the second block");
  EXPECT_EQ(failure([&] { integrate_blocks(std::vector{vec({1, 2}), ArrayF64(Shape{0})}, lengths, failing_second); }),
            "stop: no measure for the second block");
  // Blocks that are all empty still fail on the measures before the zero-element check.
  EXPECT_EQ(failure([&] { integrate_blocks(std::vector{ArrayF64(Shape{0}), ArrayF64(Shape{0})}, std::vector<std::size_t>{0, 0}, failing_second); }),
            "stop: no measure for the second block");
}

}  // namespace
