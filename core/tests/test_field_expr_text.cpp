/*
 * Checks the debug text of FieldExpr in its two layouts. The compact layout fits everything on one
 * line, while the pretty layout puts each item on its own line with a trailing comma and indents
 * each level four spaces deeper. The cases cover leaves, operators, index lists, array constants
 * with their shape and layout suffix, number formatting, the escaping of names and transfer nodes.
 * They also cover embedding into an outer DebugWriter and trees so deep that recursive printing
 * would overflow the stack. Expected nested texts are built with nested() from the text of the
 * inner value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "field_fixtures.h"
#include "fields/field_expr_text.h"
#include "param_names.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::fields;
namespace transfer = velkran::tools::transfer;

namespace {

// The second argument of debug_string selects the pretty layout; without it the text is compact.
std::string compact(const FieldExpr& e) { return debug_string(e); }
std::string pretty(const FieldExpr& e) { return debug_string(e, true); }

// Every line but the first indented four more spaces, as a value nested one level deeper prints.
std::string nested(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c;
    // The first line gets no indent because it continues after a label such as "expr: ". For
    // example, "A(\n    x,\n)" becomes "A(\n        x,\n    )".
    if (c == '\n') out += "    ";
  }
  return out;
}

// (temp + 1.5) * Normal[0]
FieldExpr worked_example() {
  return FieldExpr::mul(FieldExpr::add(FieldExpr::field("temp"), FieldExpr::scalar(1.5)),
                        FieldExpr::index(FieldExpr::normal(), {0}));
}

}  // namespace

// Nodes with named fields print in braces as "name: value" pairs, while tuple-like nodes such as
// Field and Index print their items in parentheses.
TEST(FieldExprText, WorkedExampleInBothLayouts) {
  EXPECT_EQ(compact(worked_example()),
            "BinaryExpr { operator: Mul, left: BinaryExpr { operator: Add, left: Field(\"temp\"), right: Array(1.5, "
            "shape=[], strides=[], layout=CFcf (0xf), dynamic ndim=0) }, right: Index(Normal, [0]) }");
  EXPECT_EQ(pretty(worked_example()),
            "BinaryExpr {\n"
            "    operator: Mul,\n"
            "    left: BinaryExpr {\n"
            "        operator: Add,\n"
            "        left: Field(\n"
            "            \"temp\",\n"
            "        ),\n"
            "        right: Array(\n"
            "            1.5, shape=[], strides=[], layout=CFcf (0xf), dynamic ndim=0,\n"
            "        ),\n"
            "    },\n"
            "    right: Index(\n"
            "        Normal,\n"
            "        [\n"
            "            0,\n"
            "        ],\n"
            "    ),\n"
            "}");
}

// The name field is what PrintTo and CaseName use to label each parameterised case.
struct TextCase {
  const char* name;
  FieldExpr expr;
  const char* compact;
  const char* pretty;
};

// Without this overload gtest would try to print the FieldExpr member when reporting a failure.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class FieldExprTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(FieldExprTexts, PrintInBothLayouts) {
  EXPECT_EQ(compact(GetParam().expr), GetParam().compact);
  EXPECT_EQ(pretty(GetParam().expr), GetParam().pretty);
}

// Points to note in these cases: a matrix's second row is aligned one space past the opening
// bracket, and the pretty layout adds the level's four spaces on top of that. An empty index list
// stays "[]" on one line. A null child prints as None.
INSTANTIATE_TEST_SUITE_P(
    Variants, FieldExprTexts,
    ::testing::Values(
        TextCase{"field", FieldExpr::field("a"), "Field(\"a\")", "Field(\n    \"a\",\n)"},
        TextCase{"vector constant", FieldExpr::array(f64s({3}, {1, 2, 3})),
                 "Array([1.0, 2.0, 3.0], shape=[3], strides=[1], layout=CFcf (0xf), dynamic ndim=1)",
                 "Array(\n    [1.0, 2.0, 3.0], shape=[3], strides=[1], layout=CFcf (0xf), dynamic ndim=1,\n)"},
        TextCase{"empty constant", FieldExpr::array(ArrayF64(Shape{0})),
                 "Array([], shape=[0], strides=[0], layout=CFcf (0xf), dynamic ndim=1)",
                 "Array(\n    [], shape=[0], strides=[0], layout=CFcf (0xf), dynamic ndim=1,\n)"},
        TextCase{"matrix constant", FieldExpr::array(f64s({2, 2}, {1, 2, 3, 4})),
                 "Array([[1.0, 2.0],\n [3.0, 4.0]], shape=[2, 2], strides=[2, 1], layout=Cc (0x5), dynamic ndim=2)",
                 "Array(\n    [[1.0, 2.0],\n     [3.0, 4.0]], shape=[2, 2], strides=[2, 1], layout=Cc (0x5), dynamic "
                 "ndim=2,\n)"},
        TextCase{"index without components", FieldExpr::index(FieldExpr::nx(), {}), "Index(Nx, [])",
                 "Index(\n    Nx,\n    [],\n)"},
        TextCase{"index of two components", FieldExpr::index(FieldExpr::centroid(), {2, 0}), "Index(Centroid, [2, 0])",
                 "Index(\n    Centroid,\n    [\n        2,\n        0,\n    ],\n)"},
        TextCase{"unary", FieldExpr::unary(UnaryOp::Log10, FieldExpr::measure()),
                 "UnaryExpr { operator: Log10, expr: Measure }", "UnaryExpr {\n    operator: Log10,\n    expr: Measure,\n}"},
        TextCase{"power of leaves", FieldExpr::binary(BinaryOp::Pow, FieldExpr::x(), FieldExpr::y()),
                 "BinaryExpr { operator: Pow, left: X, right: Y }",
                 "BinaryExpr {\n    operator: Pow,\n    left: X,\n    right: Y,\n}"},
        TextCase{"matrix product keeps the operand order", FieldExpr::matmul(FieldExpr::z(), FieldExpr::ny()),
                 "BinaryExpr { operator: MatMul, left: Z, right: Ny }",
                 "BinaryExpr {\n    operator: MatMul,\n    left: Z,\n    right: Ny,\n}"},
        TextCase{"bare leaf", FieldExpr::nz(), "Nz", "Nz"},
        TextCase{"missing child", FieldExpr::unary(UnaryOp::Abs, SharedExpr()), "UnaryExpr { operator: Abs, expr: None }",
                 "UnaryExpr {\n    operator: Abs,\n    expr: None,\n}"}),
    CaseName{});

// The loops cast 0, 1, 2, ... to the enums, so they also fix the declaration order of BinaryOp and
// UnaryOp; reordering either enum breaks this test.
TEST(FieldExprText, OperatorsPrintTheirMemberNames) {
  const std::vector<std::string> binary{"Add", "Mul", "Sub", "Div", "Pow", "MatMul"};
  for (std::size_t op = 0; op < binary.size(); ++op) {
    EXPECT_EQ(compact(FieldExpr::binary(static_cast<BinaryOp>(op), FieldExpr::x(), FieldExpr::y())),
              "BinaryExpr { operator: " + binary[op] + ", left: X, right: Y }");
  }
  const std::vector<std::string> unary{"Sin", "Sqrt", "Square", "Cos", "Exp", "Ln", "Log10", "Abs", "Tan"};
  for (std::size_t op = 0; op < unary.size(); ++op) {
    EXPECT_EQ(compact(FieldExpr::unary(static_cast<UnaryOp>(op), FieldExpr::x())),
              "UnaryExpr { operator: " + unary[op] + ", expr: X }");
  }
}

// Whole numbers keep a ".0", exponent form is used for 1e-5 and below and for 1e16, and NaN, both
// infinities and the sign of -0.0 are all preserved.
TEST(FieldExprText, ConstantsUseTheFloatText) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const auto e = FieldExpr::array(ArrayF64::from_vec({1.0, 0.5, -2.25, 0.0001, 1e-5, 1.5e-7, 1e16, 100.0, nan, inf, -inf, -0.0}));
  EXPECT_EQ(compact(e),
            "Array([1.0, 0.5, -2.25, 0.0001, 1e-5, 1.5e-7, 1e16, 100.0, NaN, inf, -inf, -0.0], shape=[12], strides=[1], "
            "layout=CFcf (0xf), dynamic ndim=1)");
  // A zero-dimensional constant prints its single value without brackets.
  EXPECT_EQ(compact(FieldExpr::scalar(0.0)), "Array(0.0, shape=[], strides=[], layout=CFcf (0xf), dynamic ndim=0)");
}

TEST(FieldExprText, LongConstantsAreShortenedOnlyInTheCompactLayout) {
  // With 600 values the compact text keeps only the first five and the last five around "...",
  // while the pretty text prints every value. A length of 499 is printed in full in both layouts.
  const auto long_one = FieldExpr::array(iota({600}, 0.0));
  EXPECT_EQ(compact(long_one),
            "Array([0.0, 1.0, 2.0, 3.0, 4.0, ..., 595.0, 596.0, 597.0, 598.0, 599.0], shape=[600], strides=[1], "
            "layout=CFcf (0xf), dynamic ndim=1)");
  const auto full = pretty(long_one);
  EXPECT_NE(full.find("4.0, 5.0, "), std::string::npos);
  EXPECT_NE(full.find("594.0, 595.0"), std::string::npos);
  EXPECT_EQ(full.find("..."), std::string::npos);
  const auto short_one = FieldExpr::array(iota({499}, 0.0));
  for (const auto& text : {compact(short_one), pretty(short_one)}) {
    EXPECT_NE(text.find("249.0, 250.0"), std::string::npos);
    EXPECT_EQ(text.find("..."), std::string::npos);
  }
}

TEST(FieldExprText, NamesAreQuotedAndEscaped) {
  // Double quotes and backslashes are escaped with a backslash.
  EXPECT_EQ(compact(FieldExpr::field("say \"hi\"")), "Field(\"say \\\"hi\\\"\")");
  EXPECT_EQ(compact(FieldExpr::field("a\\b")), "Field(\"a\\\\b\")");
  // The length argument keeps the embedded NUL, which prints as \0 next to the \n, \t and \r
  // escapes.
  EXPECT_EQ(compact(FieldExpr::field(std::string("l1\nl2\tt\r\0z", 10))), "Field(\"l1\\nl2\\tt\\r\\0z\")");
  EXPECT_EQ(compact(FieldExpr::field("bell\x07 esc\x1b")), "Field(\"bell\\u{7} esc\\u{1b}\")");
  // The combining accent U+0301 is escaped, while the precomposed letters pass through unchanged
  // as UTF-8.
  EXPECT_EQ(compact(FieldExpr::field("e\xcc\x81 it's \xc3\xa9t\xc3\xa9")), "Field(\"e\\u{301} it's \xc3\xa9t\xc3\xa9\")");
  // A line break in a name keeps the pretty text on its lines.
  EXPECT_EQ(pretty(FieldExpr::field("a\nb")), "Field(\n    \"a\\nb\",\n)");
}

TEST(FieldExprText, EveryLevelIndentsItsLinesFourSpacesDeeper) {
  // Sin(Sin(...(matrix))): the matrix's continuation line follows its own level.
  FieldExpr e = FieldExpr::array(f64s({2, 2}, {1, 2, 3, 4}));
  // Trace: in the pretty matrix the second row starts 5 spaces in. Each Sin level adds 4 more, so
  // after four levels it starts 21 spaces in, which is what the final find checks.
  std::string want = "Array(\n    [[1.0, 2.0],\n     [3.0, 4.0]], shape=[2, 2], strides=[2, 1], layout=Cc (0x5), dynamic ndim=2,\n)";
  for (int level = 0; level < 4; ++level) {
    e = FieldExpr::unary(UnaryOp::Sin, std::move(e));
    want = "UnaryExpr {\n    operator: Sin,\n    expr: " + nested(want) + ",\n}";
    EXPECT_EQ(pretty(e), want);
  }
  EXPECT_NE(want.find("\n                     [3.0, 4.0]]"), std::string::npos);
}

TEST(FieldExprText, TransferPrintsItsFieldsInOrderWithTheWholeOperatorNested) {
  transfer::RowSparse rows;
  // A small hand-built operator whose own debug_string output is embedded whole in the expected
  // text, so the test does not depend on how an operator is formatted.
  rows.target_measure = f64s({2}, {0.5, 0.25});
  rows.row_ptr = {0, 1, 1};
  rows.src_idx = {1};
  rows.weights = {1.0};
  auto op = std::make_shared<transfer::TransferOperator>(transfer::TransferOperator{
      transfer::InverseDistance{3, 2.0}, Dimension::D2, Dimension::D1, 2, {{SEG2, std::move(rows)}}});
  const auto values = tri(f64s({2, 2}, {1, 2, 3, 4}));
  // A default of -0.0 checks that the sign survives as "-0.0".
  const auto e = FieldExpr::transfer(values, op, Dimension::D1, -0.0, transfer::FieldNature::Extensive);
  EXPECT_EQ(compact(e), "Transfer { source_values: " + debug_string(values) + ", op: " + debug_string(*op) +
                            ", tgt_dim: D1, default: -0.0, nature: Extensive }");
  // Both the source values and the operator are pushed one level deeper by nested(), so their
  // pretty lines follow the Transfer's indentation.
  const std::string want = "Transfer {\n    source_values: " + nested(debug_string(values, true)) + ",\n    op: " +
                           nested(debug_string(*op, true)) + ",\n    tgt_dim: D1,\n    default: -0.0,\n    nature: Extensive,\n}";
  EXPECT_EQ(pretty(e), want);
  // The operator's own lines really are nested: its weights sit three levels in.
  EXPECT_NE(want.find("\n        data: [\n"), std::string::npos);
  EXPECT_NE(want.find("\n    source_values: FieldBase(\n        {\n            TRI3: [[1.0, 2.0],\n             [3.0, 4.0]]"),
            std::string::npos);
}

TEST(FieldExprText, EmbedsAtTheEnclosingIndentation) {
  // As a selection's field comparison holds its two operands.
  DebugWriter w(true);
  // The writer is in pretty mode and already two levels deep when each Field is written. The
  // expected text shows the field continuing at that depth rather than starting again at column
  // zero.
  TupleWriter(w, "FieldSelection")
      .item([&] {
        TupleWriter(w, "Gt")
            .item([&] { debug_fmt(w, FieldExpr::field("T")); })
            .item([&] { debug_fmt(w, FieldExpr::field("U")); })
            .finish();
      })
      .finish();
  EXPECT_EQ(w.take(),
            "FieldSelection(\n    Gt(\n        Field(\n            \"T\",\n        ),\n        Field(\n            \"U\",\n"
            "        ),\n    ),\n)");
}

TEST(FieldExprText, DeepTreesPrintWithoutRecursion) {
  // Left-nested sums, functions and component selections, as expressions built in a loop are.
  const auto deep = [](int depth) {
    FieldExpr e = FieldExpr::x();
    for (int k = 0; k < depth; ++k) {
      if (k % 3 == 0) e = FieldExpr::add(std::move(e), FieldExpr::y());
      if (k % 3 == 1) e = FieldExpr::unary(UnaryOp::Abs, std::move(e));
      if (k % 3 == 2) e = FieldExpr::index(std::move(e), {1});
    }
    return e;
  };
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const auto text = compact(deep(100000));
  // The start shows the outermost sum, then its Index (k = 99 998), then Abs (k = 99 997), then
  // the next sum.
  EXPECT_EQ(text.rfind("BinaryExpr { operator: Add, left: Index(UnaryExpr { operator: Abs, expr: BinaryExpr { ", 0), 0u);
  EXPECT_EQ(count(text, "BinaryExpr {"), 33334u);
  EXPECT_EQ(count(text, "Index("), 33333u);
  // Every Index is the left operand of the next sum out, so this suffix appears once per Index.
  // The innermost sum (k = 0) has X on its left.
  EXPECT_EQ(count(text, ", [1]), right: Y }"), 33333u);
  EXPECT_NE(text.find("{ operator: Add, left: X, right: Y }"), std::string::npos);

  // The pretty text grows with the square of the depth; a thousand levels show its indentation.
  const auto lines = pretty(deep(1000));
  // The innermost sum is the thousandth node: its fields sit a thousand levels in.
  EXPECT_NE(lines.find("\n" + std::string(4 * 1000, ' ') + "left: X,\n"), std::string::npos);
  // No line lies deeper than the thousandth level, so indentation grows by exactly four spaces per
  // node.
  EXPECT_EQ(lines.find("\n" + std::string(4 * 1000 + 1, ' ')), std::string::npos);
  // The last 34 characters close the outermost sum's left operand, an Index at level one, before
  // its right operand Y.
  EXPECT_EQ(lines.substr(lines.size() - 34), "\n        ],\n    ),\n    right: Y,\n}");
}
