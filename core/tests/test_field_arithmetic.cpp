/*
 * Checks the element-wise field operations add, sub, mul, div and power against reference values
 * computed here. expected_sub walks every flat position of the result shape and reads each operand
 * through stretched_index, so each broadcasting case is checked value by value, not only by shape.
 * The parameterised suite pairs shapes, then repeats each accepted pair with either operand in
 * row-major, column-major or strided order. Refused pairs are compared by the stop message that
 * stop_text captures. Further tests cover operand order, IEEE division and power results,
 * element-type matching, reuse of a given-up buffer, and equal bits across pool sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "field_fixtures.h"
#include "fields/arithmetic.h"
#include "param_names.h"

using namespace velkran::testing;
using namespace velkran::fields;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Reference for sub: for each flat position i of `out`, the left and right values are read at the
// positions stretched_index maps i to in each operand's own shape, then subtracted.
std::vector<double> expected_sub(const ArrayF64& l, const ArrayF64& r, const Shape& out) {
  const auto lv = l.to_vec(), rv = r.to_vec();
  std::vector<double> v(shape_size(out));
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = lv[stretched_index(l.shape(), out, i)] - rv[stretched_index(r.shape(), out, i)];
  }
  return v;
}

struct PairCase {
  Shape left, right;
  // Ignored when `error` is set; the {2, 1, 4} with {3, 1} case fills it although it expects a
  // refusal.
  Shape result;       // when `error` is empty
  std::string error;  // the stop's message otherwise
};

// Gives each case a readable label: both shape names joined by _and_, with _refused added for
// cases expected to stop.
void PrintTo(const PairCase& c, std::ostream* os) {
  *os << shape_name(c.left) << "_and_" << shape_name(c.right) << (c.error.empty() ? "" : "_refused");
}

class Broadcasting : public ::testing::TestWithParam<PairCase> {};

}  // namespace

// Every pairing in every memory order of the operands: row-major, column-major and strided
// operands give the same shape and values.
TEST_P(Broadcasting, PairsShapesOneSided) {
  const auto& c = GetParam();
  // The two sides start from different values (1 and 100), so swapping the operands would change
  // every result.
  const ArrayF64 l = iota(c.left, 1.0), r = iota(c.right, 100.0, 10.0);
  if (!c.error.empty()) {
    EXPECT_EQ(stop_text([&] { sub(tri(l), tri(r)); }), c.error);
    return;
  }
  const auto want = expected_sub(l, r, c.result);
  // The unary + turns the capture-less lambda into a function pointer, so it shares one type with
  // &column_major and &strided in the initializer list.
  for (auto layout : {+[](const ArrayF64& a) { return a; }, &column_major, &strided}) {
    // Only the left operand takes the layout here; the next check lays out only the right one, and
    // both must match the row-major reference.
    const auto out = sub(tri(layout(l)), tri(r)).map.at(TRI3);
    EXPECT_EQ(out.shape(), c.result);
    EXPECT_EQ(out.to_vec(), want);
    EXPECT_EQ(sub(tri(l), tri(layout(r))).map.at(TRI3).to_vec(), want);
  }
}

// In every accepted pair the result is one operand's own shape and only the other is stretched;
// pairs needing both sides stretched, such as {4, 1} with {1, 3} or {2, 1, 4} with {3, 1}, are
// refused. A zero-length axis behaves like any length: {0} pairs with {1} but not with {2}.
INSTANTIATE_TEST_SUITE_P(
    FieldArithmetic, Broadcasting,
    ::testing::Values(PairCase{{5, 3}, {5, 3}, {5, 3}, ""}, PairCase{{}, {5, 3}, {5, 3}, ""},
                      PairCase{{5, 3}, {}, {5, 3}, ""}, PairCase{{}, {}, {}, ""},
                      PairCase{{3}, {5, 3}, {5, 3}, ""}, PairCase{{5, 3}, {3}, {5, 3}, ""},
                      PairCase{{4}, {3}, {}, "incompatible shapes: [4] and [3]"}, PairCase{{3}, {3}, {3}, ""},
                      PairCase{{1}, {3}, {3}, ""}, PairCase{{4}, {1}, {4}, ""},
                      PairCase{{5}, {5, 3}, {}, "incompatible shapes: [5] and [5, 3]"},
                      PairCase{{3}, {3, 3}, {3, 3}, ""}, PairCase{{1, 3}, {4, 3}, {4, 3}, ""},
                      PairCase{{2, 3}, {4, 3}, {}, "incompatible shapes: [2, 3] and [4, 3]"},
                      PairCase{{4, 1}, {1, 3}, {}, "incompatible shapes: [4, 1] and [1, 3]"},
                      PairCase{{4, 1}, {1}, {4, 1}, ""}, PairCase{{6, 1}, {6, 3}, {6, 3}, ""},
                      PairCase{{0}, {}, {0}, ""}, PairCase{{0}, {1}, {0}, ""}, PairCase{{0, 3}, {3}, {0, 3}, ""},
                      PairCase{{0}, {2}, {}, "incompatible shapes: [0] and [2]"},
                      PairCase{{2, 1, 4}, {3, 1}, {2, 3, 4}, "incompatible shapes: [2, 1, 4] and [3, 1]"},
                      PairCase{{2, 3, 4}, {3, 1}, {2, 3, 4}, ""}, PairCase{{3, 1}, {2, 3, 4}, {2, 3, 4}, ""}),
    CaseName{});

// The non-commutative operations are checked both ways: 2 - [1, 2, 4, 8] gives [1, 0, -2, -6] and
// 2 / 8 gives 0.25. Two scalars give a shape [] result.
TEST(FieldArithmetic, FourOperationsKeepTheOperandOrder) {
  const auto f = tri(f64s({2, 2}, {1, 2, 4, 8}));
  const auto two = tri(ArrayF64::scalar(2.0));
  EXPECT_EQ(add(f, two).map.at(TRI3).to_vec(), (std::vector<double>{3, 4, 6, 10}));
  EXPECT_EQ(sub(two, f).map.at(TRI3).to_vec(), (std::vector<double>{1, 0, -2, -6}));
  EXPECT_EQ(sub(f, two).map.at(TRI3).to_vec(), (std::vector<double>{-1, 0, 2, 6}));
  EXPECT_EQ(mul(f, two).map.at(TRI3).to_vec(), (std::vector<double>{2, 4, 8, 16}));
  EXPECT_EQ(div(f, two).map.at(TRI3).to_vec(), (std::vector<double>{0.5, 1, 2, 4}));
  EXPECT_EQ(div(two, f).map.at(TRI3).to_vec(), (std::vector<double>{2, 1, 0.5, 0.25}));
  const auto scalar = add(two, two).map.at(TRI3);
  EXPECT_EQ(scalar.shape(), Shape{});
  EXPECT_EQ(scalar.to_vec(), (std::vector<double>{4}));
}

// Dividing by zero gives the IEEE values instead of stopping: 1/0 is +inf, -1/0 is -inf, and 0/0
// and NaN/0 are NaN.
TEST(FieldArithmetic, DivisionByZeroIsAValue) {
  const auto q = div(tri(f64s({4}, {1, -1, 0, kNaN})), tri(f64s({4}, {0, 0, 0, 0}))).map.at(TRI3).to_vec();
  EXPECT_EQ(q[0], kInf);
  EXPECT_EQ(q[1], -kInf);
  EXPECT_TRUE(std::isnan(q[2]));
  EXPECT_TRUE(std::isnan(q[3]));
}

// The element types must be the same on both sides. The message lists each side's types in order,
// an empty field shows as [], and two empty fields stop with the emptiness message instead.
TEST(FieldArithmetic, ElementTypesMustMatch) {
  const auto both = field_of({{TRI3, iota({2})}, {QUAD4, iota({1})}});
  const auto tri_only = tri(iota({2}));
  const std::string msg = "Fields with element types [TRI3, QUAD4], [TRI3] are not compatible for operation";
  EXPECT_EQ(stop_text([&] { add(both, tri_only); }), msg);
  EXPECT_EQ(stop_text([&] { div(both, tri_only); }), msg);
  EXPECT_EQ(stop_text([&] { mul(both, FieldBase{}); }),
            "Fields with element types [TRI3, QUAD4], [] are not compatible for operation");
  EXPECT_EQ(stop_text([&] { sub(FieldBase{}, FieldBase{}); }), "A field should not be empty.");
}

// TRI3 ([4] with [3]) and QUAD4 ([5] with [2]) are both refused; only the TRI3 pair appears in the
// message.
TEST(FieldArithmetic, FirstElementTypeWithBadShapesIsReported) {
  const auto l = field_of({{TRI3, iota({4})}, {QUAD4, iota({5})}});
  const auto r = field_of({{TRI3, iota({3})}, {QUAD4, iota({2})}});
  EXPECT_EQ(stop_text([&] { add(l, r); }), "incompatible shapes: [4] and [3]");
}

// A result may be written into a given-up operand buffer, never into one still held elsewhere.
TEST(FieldArithmetic, OperandsHeldElsewhereAreNeverWritten) {
  const ArrayF64 kept = iota({5, 3});
  const auto before = kept.to_vec();
  auto f = tri(kept);
  // The moved field's array still shares its data with `kept`, so the sum has to go to a new
  // buffer.
  const auto sum = add(std::move(f), tri(ArrayF64::scalar(1.0)));
  EXPECT_EQ(kept.to_vec(), before);
  // iota with no start gives 1, 2, ..., so element 0 is 1 + 1 = 2.
  EXPECT_EQ(sum.map.at(TRI3).to_vec()[0], 2.0);

  auto g = tri(iota({5, 3}));
  const auto g_buffer = g.map.at(TRI3).buffer_id();
  const auto product = mul(tri(ArrayF64::scalar(2.0)), std::move(g));
  // g's array is reused although it is the right operand; element 14 holds 15, doubled to 30.
  EXPECT_EQ(product.map.at(TRI3).buffer_id(), g_buffer);  // nobody else held it
  EXPECT_EQ(product.map.at(TRI3).to_vec()[14], 30.0);

  // Written in place along rows, the other operand stretched across them.
  EXPECT_EQ(sub(tri(iota({4, 3})), tri(iota({4, 1}, 10.0))).map.at(TRI3).to_vec(),
            expected_sub(iota({4, 3}), iota({4, 1}, 10.0), {4, 3}));
  EXPECT_EQ(sub(tri(iota({4, 1}, 10.0)), tri(iota({4, 3}))).map.at(TRI3).to_vec(),
            expected_sub(iota({4, 1}, 10.0), iota({4, 3}), {4, 3}));
}

// Large arrays run in parallel chunks, the strided ones with a start position per chunk.
TEST(FieldArithmetic, LargeArraysGiveTheSameValuesOnEveryPool) {
  // Large, non-contiguous operands: a strided (70001, 3) array and a column-major (300, 7, 50)
  // one, each paired with a smaller operand that has to be stretched.
  const ArrayF64 l = strided(iota({70001, 3}, 0.5, 0.25)), r = column_major(iota({300, 7, 50}, -3.0, 0.125));
  const auto [one, eight] = on_pools_1_and_8([&] {
    return std::map<ElementType, ArrayF64>{
        {TRI3, sub(tri(l), tri(f64s({3}, {1, 2, 3}))).map.at(TRI3)},
        {QUAD4, sub(tri(r), tri(iota({7, 1}))).map.at(TRI3)},
        {SEG2, sub(tri(iota({100000})), tri(ArrayF64::scalar(0.5))).map.at(TRI3)},
    };
  });
  // Equal bits across pool sizes; the SEG2 result is compared only between the pools, not against
  // a reference.
  EXPECT_TRUE(same_bits(one, eight));
  EXPECT_EQ(one.at(TRI3).to_vec(), expected_sub(l, f64s({3}, {1, 2, 3}), {70001, 3}));
  EXPECT_EQ(one.at(QUAD4).to_vec(), expected_sub(r, iota({7, 1}), {300, 7, 50}));
}

// --- power ---------------------------------------------------------------------------------------

TEST(FieldPower, IeeeSpecialCases) {
  const auto base = tri(f64s({8}, {kNaN, 1, -8, 0, -0.0, 10, 2, -1}));
  const auto exponent = tri(f64s({8}, {0, kNaN, 1.0 / 3.0, -1, -1, 400, 0.5, kInf}));
  // pow(NaN, 0) and pow(1, NaN) are 1, a negative base with a non-integer exponent gives NaN,
  // pow(+0, -1) is +inf while pow(-0, -1) is -inf for an odd negative exponent, 10^400 overflows
  // to inf, and pow(-1, inf) is 1.
  const auto p = power(base, exponent).map.at(TRI3).to_vec();
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(p[1], 1.0);
  EXPECT_TRUE(std::isnan(p[2]));
  EXPECT_EQ(p[3], kInf);
  EXPECT_EQ(p[4], -kInf);
  EXPECT_EQ(p[5], kInf);
  EXPECT_EQ(p[6], std::sqrt(2.0));
  EXPECT_EQ(p[7], 1.0);
}

TEST(FieldPower, BroadcastsBothWaysAndKeepsTheBaseOnTheLeft) {
  const auto v = tri(f64s({3}, {1, 2, 3}));
  const auto two = tri(ArrayF64::scalar(2.0));
  EXPECT_EQ(power(v, two).map.at(TRI3).to_vec(), (std::vector<double>{1, 4, 9}));
  EXPECT_EQ(power(two, v).map.at(TRI3).to_vec(), (std::vector<double>{2, 4, 8}));
  // Each (2, 1) row's base is stretched along its row: 2^[0, 1, 2] gives 1, 2, 4 and 3^[1, 2, 3]
  // gives 3, 9, 27.
  const auto per_element = tri(f64s({2, 1}, {2, 3}));
  const auto exps = tri(f64s({2, 3}, {0, 1, 2, 1, 2, 3}));
  const auto stretched = power(per_element, exps).map.at(TRI3);
  EXPECT_EQ(stretched.shape(), (Shape{2, 3}));
  EXPECT_EQ(stretched.to_vec(), (std::vector<double>{1, 2, 4, 3, 9, 27}));
  EXPECT_EQ(stop_text([&] { power(tri(iota({2, 2})), exps); }), "incompatible shapes: [2, 2] and [2, 3]");
  EXPECT_EQ(power(tri(iota({0})), two).map.at(TRI3).shape(), Shape{0});
}

// Unlike add, power does not require equal element types. It keeps the types both sides share, and
// stops as an empty field when they share none.
TEST(FieldPower, KeepsOnlyTheCommonElementTypes) {
  const auto both = field_of({{TRI3, iota({2})}, {QUAD4, iota({1})}});
  const auto tri_only = tri(ArrayF64::scalar(2.0));
  const auto quad_only = field_of({{QUAD4, ArrayF64::scalar(2.0)}});
  EXPECT_EQ(power(both, tri_only).element_types(), std::vector<ElementType>{TRI3});
  EXPECT_EQ(power(tri_only, both).element_types(), std::vector<ElementType>{TRI3});
  EXPECT_EQ(stop_text([&] { power(tri_only, quad_only); }), "A field should not be empty.");
  // A type the exponent lacks is skipped whatever its shape; a common one may still stop.
  const auto skipped = field_of({{TRI3, iota({2})}, {QUAD4, iota({4, 4})}});
  EXPECT_EQ(power(skipped, field_of({{TRI3, iota({2})}})).element_types(), std::vector<ElementType>{TRI3});
  EXPECT_EQ(stop_text([&] { power(skipped, field_of({{QUAD4, iota({3})}})); }),
            "incompatible shapes: [4, 4] and [3]");
}
