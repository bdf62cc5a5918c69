/*
 * Tests applying a unary function to every value of a field with mapv. Single-value cases check
 * IEEE edge results bit for bit, including the sign of zero, and every function is checked to keep
 * NaN as NaN. Other tests check that shapes (0-d and empty included) and column-major layout are
 * kept, that the input array is not modified, and that pool sizes 1 and 8 give identical bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "field_fixtures.h"
#include "fields/unary.h"
#include "param_names.h"

using namespace velkran::testing;
using namespace velkran::fields;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Wraps x as a 0-d TRI3 field, maps it, and reads back its single value.
double apply(UnaryOp op, double x) { return mapv(tri(ArrayF64::scalar(x)), op).map.at(TRI3).to_vec()[0]; }

// Bitwise equality, so -0.0 and 0.0 count as different even though == says they are equal. Any two
// NaNs match, since NaN never equals itself.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

struct EdgeCase {
  UnaryOp op;
  double x;
  double y;
};

// Builds case names such as the op name followed by "_of_" and the input, through number_name.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << name(c.op) << "_of_" << number_name(c.x); }

class UnaryEdges : public ::testing::TestWithParam<EdgeCase> {};

}  // namespace

TEST_P(UnaryEdges, IeeeResults) {
  const auto& c = GetParam();
  const double got = apply(c.op, c.x);
  EXPECT_TRUE(same_bits(got, c.y)) << name(c.op) << "(" << c.x << ") = " << got << ", want " << c.y;
}

INSTANTIATE_TEST_SUITE_P(
    FieldUnary, UnaryEdges,
    ::testing::Values(EdgeCase{UnaryOp::Sqrt, -4.0, kNaN}, EdgeCase{UnaryOp::Sqrt, -0.0, -0.0},
                      EdgeCase{UnaryOp::Sqrt, 0.0, 0.0}, EdgeCase{UnaryOp::Sqrt, kInf, kInf},
                      EdgeCase{UnaryOp::Sqrt, 2.25, 1.5}, EdgeCase{UnaryOp::Ln, 0.0, -kInf},
                      EdgeCase{UnaryOp::Ln, -0.0, -kInf}, EdgeCase{UnaryOp::Ln, -1.0, kNaN},
                      EdgeCase{UnaryOp::Ln, 1.0, 0.0}, EdgeCase{UnaryOp::Log10, 0.0, -kInf},
                      EdgeCase{UnaryOp::Log10, -1.0, kNaN}, EdgeCase{UnaryOp::Log10, 1000.0, 3.0},
                      EdgeCase{UnaryOp::Exp, 1000.0, kInf}, EdgeCase{UnaryOp::Exp, -1000.0, 0.0},
                      EdgeCase{UnaryOp::Exp, -0.0, 1.0}, EdgeCase{UnaryOp::Square, 1e200, kInf},
                      EdgeCase{UnaryOp::Square, -3.0, 9.0}, EdgeCase{UnaryOp::Square, -0.0, 0.0},
                      EdgeCase{UnaryOp::Abs, -0.0, 0.0}, EdgeCase{UnaryOp::Abs, -kInf, kInf},
                      EdgeCase{UnaryOp::Sin, kInf, kNaN}, EdgeCase{UnaryOp::Sin, -0.0, -0.0},
                      EdgeCase{UnaryOp::Cos, -kInf, kNaN}, EdgeCase{UnaryOp::Cos, -0.0, 1.0},
                      EdgeCase{UnaryOp::Tan, kInf, kNaN}, EdgeCase{UnaryOp::Tan, -0.0, -0.0}),
    CaseName{});

TEST(FieldUnary, NaNStaysNaNUnderEveryFunction) {
  for (auto op : {UnaryOp::Sin, UnaryOp::Sqrt, UnaryOp::Square, UnaryOp::Cos, UnaryOp::Exp, UnaryOp::Ln,
                  UnaryOp::Log10, UnaryOp::Abs, UnaryOp::Tan}) {
    EXPECT_TRUE(std::isnan(apply(op, kNaN))) << name(op);
  }
}

// Shapes are kept, 0-d and empty included; every memory order gives the same values, a
// column-major operand a column-major result.
TEST(FieldUnary, KeepsShapesAndValuesInEveryLayout) {
  // QUAD4 holds a 0-d value and SEG2 has zero rows of three, so the edge shapes go through the
  // same call.
  const auto f = field_of({{TRI3, iota({4, 3}, -5.5, 0.75)}, {QUAD4, ArrayF64::scalar(-2.0)}, {SEG2, iota({0, 3})}});
  const auto out = mapv(f, UnaryOp::Abs);
  EXPECT_EQ(out.map.at(TRI3).shape(), (Shape{4, 3}));
  EXPECT_EQ(out.map.at(QUAD4).shape(), Shape{});
  EXPECT_EQ(out.map.at(QUAD4).to_vec(), (std::vector<double>{2.0}));
  EXPECT_EQ(out.map.at(SEG2).shape(), (Shape{0, 3}));
  const auto want = out.map.at(TRI3).to_vec();
  const auto by_column = mapv(tri(column_major(iota({4, 3}, -5.5, 0.75))), UnaryOp::Abs).map.at(TRI3);
  EXPECT_EQ(by_column.to_vec(), want);
  // Column-major input must give a column-major result, not just the same values.
  EXPECT_TRUE(by_column.is_fortran_layout());
  EXPECT_EQ(mapv(tri(strided(iota({4, 3}, -5.5, 0.75))), UnaryOp::Abs).map.at(TRI3).to_vec(), want);
}

TEST(FieldUnary, OperandsHeldElsewhereAreNeverWritten) {
  const ArrayF64 kept = f64s({3}, {1, 4, 9});
  // mapv must write its result to a new array, because kept is still held by the test.
  const auto root = mapv(tri(kept), UnaryOp::Sqrt).map.at(TRI3);
  EXPECT_EQ(root.to_vec(), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(kept.to_vec(), (std::vector<double>{1, 4, 9}));
}

TEST(FieldUnary, LargeArraysGiveTheSameValuesOnEveryPool) {
  const ArrayF64 a = iota({100003}, -50.0, 0.001);
  const auto [one, eight] = on_pools_1_and_8([&] { return mapv(tri(a), UnaryOp::Sqrt).map; });
  EXPECT_TRUE(same_bits(one, eight));
  const auto v = a.to_vec(), got = one.at(TRI3).to_vec();
  // Checks every 997th value against std::sqrt. same_bits lets NaN results from negative inputs
  // match.
  for (std::size_t i = 0; i < v.size(); i += 997) EXPECT_TRUE(same_bits(got[i], std::sqrt(v[i])));
}
