/*
 * Checks map_matmul on fields with per-element vectors or matrices against a direct triple loop.
 * The result shapes, the exact values and the results for row-major, column-major and strided
 * operands are all compared. Right operands can be per element or a single shared one. The tests
 * also cover the messages for wrong ranks, mismatched inner dimensions and differing element
 * types, and check that one-thread and eight-thread pools give bit-identical results.
 */
#include <gtest/gtest.h>

#include "field_fixtures.h"
#include "fields/matmul.h"
#include "param_names.h"

using namespace velkran::testing;
using namespace velkran::fields;

namespace {

// The product by definition: entry (i, j) of element e sums left(e, i, p) * right(e, p, j) over
// p in order, the operands given as per-element matrices (`shared_right`: one matrix for all).
std::vector<double> naive(const std::vector<double>& l, const std::vector<double>& r, std::size_t n, std::size_t rows,
                          std::size_t k, std::size_t cols, bool shared_right) {
  std::vector<double> out(n * rows * cols, 0.0);
  for (std::size_t e = 0; e < n; ++e) {
    const double* a = l.data() + e * rows * k;
    // A shared right operand uses the same matrix, at offset zero, for every element.
    const double* b = r.data() + (shared_right ? 0 : e * k * cols);
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < cols; ++j) {
        double s = 0.0;
        // The sum starts from the first product rather than from 0.0, because adding -0.0 to 0.0
        // would give +0.0. The terms are added in p order so that the exact comparison with
        // EXPECT_EQ matches.
        for (std::size_t p = 0; p < k; ++p) s = p == 0 ? a[i * k] * b[j] : s + a[i * k + p] * b[p * cols + j];
        out[(e * rows + i) * cols + j] = s;
      }
    }
  }
  return out;
}

struct ProductCase {
  // A vector on the left counts as one row and a vector on the right as one column, so a
  // per-element dot product of {4, 3} by {4, 3} gives shape {4, 1}.
  Shape left, right, result;
  std::size_t rows, k, cols;
  bool shared_right;
};

void PrintTo(const ProductCase& c, std::ostream* os) { *os << shape_name(c.left) << "_times_" << shape_name(c.right); }

class MatmulShapes : public ::testing::TestWithParam<ProductCase> {};

}  // namespace

// The result shapes of vectors and matrices, per element or shared, with values checked against
// the definition, also for column-major operands.
TEST_P(MatmulShapes, ShapesAndValues) {
  const auto& c = GetParam();
  const ArrayF64 l = iota(c.left, 0.5, 0.75), r = iota(c.right, -2.0, 0.5);
  const auto want = naive(l.to_vec(), r.to_vec(), c.left[0], c.rows, c.k, c.cols, c.shared_right);
  // The same layout function is applied to both operands, and the values must not depend on how
  // the operands are stored.
  for (auto layout : {+[](const ArrayF64& a) { return a; }, &column_major, &strided}) {
    const auto out = map_matmul(tri(layout(l)), tri(layout(r))).map.at(TRI3);
    EXPECT_EQ(out.shape(), c.result);
    EXPECT_EQ(out.to_vec(), want);
  }
}

// A right operand whose leading size differs from the element count is shared, as {3, 3} is for 5
// elements. With 3 elements the same {3, 3} is taken per element as three vectors, giving {3, 1}.
INSTANTIATE_TEST_SUITE_P(
    FieldMatmul, MatmulShapes,
    ::testing::Values(ProductCase{{4, 3}, {4, 3}, {4, 1}, 1, 3, 1, false},          // dot products
                      ProductCase{{4, 2, 3}, {4, 3}, {4, 2}, 2, 3, 1, false},       // matrix . vector
                      ProductCase{{4, 2, 3}, {4, 3, 4}, {4, 2, 4}, 2, 3, 4, false},  // matrix . matrix
                      ProductCase{{4, 2}, {4, 2, 4}, {4, 4}, 1, 2, 4, false},       // vector . matrix
                      ProductCase{{4, 3}, {3}, {4, 1}, 1, 3, 1, true},              // shared vector
                      ProductCase{{4, 3, 3}, {3}, {4, 3}, 3, 3, 1, true},
                      ProductCase{{5, 3}, {3, 3}, {5, 3}, 1, 3, 3, true},           // shared 3 x 3
                      ProductCase{{3, 3}, {3, 3}, {3, 1}, 1, 3, 1, false},          // 3 rows: per element
                      ProductCase{{6, 3, 3}, {6, 3, 3}, {6, 3, 3}, 3, 3, 3, false},
                      ProductCase{{6, 2, 2}, {6, 2, 2}, {6, 2, 2}, 2, 2, 2, false},
                      ProductCase{{6, 2, 2}, {6, 2}, {6, 2}, 2, 2, 1, false},
                      ProductCase{{6, 3, 3}, {6, 3}, {6, 3}, 3, 3, 1, false},
                      ProductCase{{0, 3}, {0, 3}, {0, 1}, 1, 3, 1, false}),
    CaseName{});

// With an inner size of zero each entry is an empty sum, so the result is zeros in the dot-product
// shape {3, 1}.
TEST(FieldMatmul, EmptyInnerDimensionGivesZeros) {
  const auto out = map_matmul(tri(iota({3, 0})), tri(iota({3, 0}))).map.at(TRI3);
  EXPECT_EQ(out.shape(), (Shape{3, 1}));
  EXPECT_EQ(out.to_vec(), (std::vector<double>{0, 0, 0}));
}

TEST(FieldMatmul, RankAndInnerDimensionStops) {
  const auto rank = [](const ArrayF64& l, const ArrayF64& r) { return stop_text([&] { map_matmul(tri(l), tri(r)); }); };
  const std::string prefix = "matmul operands must be vector- or matrix-valued per element, got shape ";
  EXPECT_EQ(rank(iota({5}), iota({5, 3})), prefix + "[5]");
  EXPECT_EQ(rank(ArrayF64::scalar(1), iota({3})), prefix + "[]");
  EXPECT_EQ(rank(iota({5, 3}), ArrayF64::scalar(1)), prefix + "[]");
  EXPECT_EQ(rank(iota({5, 2, 2, 2}), iota({5, 2})), prefix + "[5, 2, 2, 2]");
  // A shared right operand of rank 3 is rejected, and the message reports that operand's shape.
  EXPECT_EQ(rank(iota({5, 2}), iota({3, 2, 2})), prefix + "[3, 2, 2]");  // shared, of rank 3
  EXPECT_EQ(rank(iota({5, 2, 3}), iota({5, 2, 3})), "matmul inner dimensions do not match: lhs [5, 2, 3], rhs [5, 2, 3]");
  // A rank-1 right operand is a shared vector, so its length of 5 must equal the left's inner size
  // of 3. The next line passes because the lengths agree.
  EXPECT_EQ(rank(iota({5, 3}), iota({5})), "matmul inner dimensions do not match: lhs [5, 3], rhs [5]");
  EXPECT_EQ(map_matmul(tri(iota({3, 3})), tri(iota({3}))).map.at(TRI3).shape(), (Shape{3, 1}));
}

TEST(FieldMatmul, ElementTypesMustMatch) {
  // The left field has TRI3 and QUAD4 values while the right has only TRI3, and both operands must
  // cover the same element types.
  const auto both = field_of({{TRI3, iota({2, 3})}, {QUAD4, iota({1, 3})}});
  EXPECT_EQ(stop_text([&] { map_matmul(both, tri(iota({2, 3}))); }),
            "Fields with element types [TRI3, QUAD4], [TRI3] are not compatible for operation");
}

TEST(FieldMatmul, LargeProductsGiveTheSameValuesOnEveryPool) {
  const ArrayF64 l = iota({20000, 3, 3}, 0.1, 0.01), r = column_major(iota({20000, 3, 4}, -1.0, 0.003));
  // same_bits compares the two pools' results bit for bit, and the naive loop confirms the values
  // themselves.
  const auto [one, eight] = on_pools_1_and_8([&] { return map_matmul(tri(l), tri(r)).map; });
  EXPECT_TRUE(same_bits(one, eight));
  EXPECT_EQ(one.at(TRI3).to_vec(), naive(l.to_vec(), r.to_vec(), 20000, 3, 3, 4, false));
}
