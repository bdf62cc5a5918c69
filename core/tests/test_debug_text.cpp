/*
 * Tests the text that debug output gives to floats, string literals, element id maps, optionals,
 * records and n-dimensional arrays. Each case compares the returned string, or what a writer has
 * collected and hands back through take(), with an exact expected text. Compact and pretty layouts
 * are checked side by side. The pretty layout puts each item on its own line, indents four spaces
 * per level and ends each item with a comma.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh/debug_text.h"
#include "mesh/element_type.h"
#include "mesh/ndarray_text.h"
#include "param_names.h"

using namespace velkran::mesh;
using velkran::testing::CaseName;
using velkran::testing::number_name;

// One parameter: a double and the exact text float_text must return for it.
struct FloatCase {
  double value;
  const char* text;
};

// gtest calls this to print a parameter, so each case is shown through number_name of its expected
// text.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << number_name(c.text); }

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestRoundTripWithExponentRules) {
  EXPECT_EQ(float_text(GetParam().value), GetParam().text);
}

// The samples fix the rules. Decimals between 0.0001 and 9999999999999998.0 keep a fractional
// part, as in 100.0. The exponent form is used at 1e-5 and below and at 1e16. Digits are the
// shortest that read back to the same double, so 0.1 + 0.2 prints as 0.30000000000000004.
INSTANTIATE_TEST_SUITE_P(
    Samples, FloatText,
    ::testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.5, "0.5"}, FloatCase{-2.25, "-2.25"},
                      FloatCase{0.0001, "0.0001"}, FloatCase{0.00001, "1e-5"}, FloatCase{1.5e-7, "1.5e-7"},
                      FloatCase{1e16, "1e16"}, FloatCase{100.0, "100.0"},
                      FloatCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      FloatCase{std::numeric_limits<double>::infinity(), "inf"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-inf"}, FloatCase{-0.0, "-0.0"},
                      FloatCase{0.0, "0.0"}, FloatCase{0.1 + 0.2, "0.30000000000000004"},
                      FloatCase{9999999999999998.0, "9999999999999998.0"}, FloatCase{5e-324, "5e-324"},
                      FloatCase{1.7976931348623157e308, "1.7976931348623157e308"},
                      FloatCase{123.456, "123.456"}, FloatCase{0.00012, "0.00012"}),
    CaseName{});

TEST(StringLiteral, EscapesQuotesControlsAndInvisibleCharacters) {
  EXPECT_EQ(string_literal("temp"), "\"temp\"");
  EXPECT_EQ(string_literal("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The length 8 keeps the trailing NUL, which a plain char pointer would cut off before the call.
  EXPECT_EQ(string_literal(std::string("t\tr\rn\n0\0", 8)), "\"t\\tr\\rn\\n0\\0\"");
  EXPECT_EQ(string_literal("\x01"), "\"\\u{1}\"");
  EXPECT_EQ(string_literal("it's"), "\"it's\"");
  EXPECT_EQ(string_literal("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(string_literal("e\xcc\x81"), "\"e\\u{301}\"");  // combining acute accent
}

TEST(Layouts, RecordTupleMapListInBothLayouts) {
  std::map<ElementType, std::vector<std::uint64_t>> m{{ElementType::QUAD4, {1}}, {ElementType::TRI3, {0, 2}}};
  // Entries print in the map's key order, which puts TRI3 before QUAD4 here.
  EXPECT_EQ(debug_string(ElementIds{m}), "ElementIds({TRI3: [0, 2], QUAD4: [1]})");
  EXPECT_EQ(debug_string(ElementIds{m}, true),
            "ElementIds(\n    {\n        TRI3: [\n            0,\n            2,\n        ],\n"
            "        QUAD4: [\n            1,\n        ],\n    },\n)");
  EXPECT_EQ(debug_string(std::optional<Dimension>{}), "None");
  EXPECT_EQ(debug_string(std::optional<Dimension>{Dimension::D1}), "Some(D1)");
  EXPECT_EQ(debug_string(std::optional<Dimension>{Dimension::D2}, true), "Some(\n    D2,\n)");
  EXPECT_EQ(debug_string(std::vector<std::uint64_t>{}), "[]");
  EXPECT_EQ(debug_string(std::vector<std::uint64_t>{}, true), "[]");

  // Nested RecordWriters share one DebugWriter, and each field's callback writes straight into it.
  // A record finished with no fields prints as its bare name, as Unit does.
  DebugWriter w(true);
  RecordWriter(w, "Outer")
      .field("inner", [&] { RecordWriter(w, "Inner").field("x", [&] { w.write("1"); }).finish(); })
      .field("empty", [&] { RecordWriter(w, "Unit").finish(); })
      .finish();
  EXPECT_EQ(w.take(), "Outer {\n    inner: Inner {\n        x: 1,\n    },\n    empty: Unit,\n}");
  DebugWriter c(false);
  RecordWriter(c, "Outer").field("a", [&] { c.write("1"); }).field("b", [&] { c.write("2"); }).finish();
  EXPECT_EQ(c.take(), "Outer { a: 1, b: 2 }");
}

TEST(ArrayText, ScalarsVectorsMatricesAndLayouts) {
  // The layout names its flags and their hex value. A scalar, a contiguous vector and empty arrays
  // get all four (0xf), a C-order matrix gets Cc (0x5), its transpose Ff (0xa), and a negative
  // stride gets Custom (0x0).
  EXPECT_EQ(debug_string(ArrayF64::scalar(1.5)), "1.5, shape=[], strides=[], layout=CFcf (0xf), dynamic ndim=0");
  EXPECT_EQ(debug_string(ArrayF64::from_vec({1, 2, 3})),
            "[1.0, 2.0, 3.0], shape=[3], strides=[1], layout=CFcf (0xf), dynamic ndim=1");
  EXPECT_EQ(debug_string(ArrayF64(Shape{0})), "[], shape=[0], strides=[0], layout=CFcf (0xf), dynamic ndim=1");
  const ArrayF64 m(Shape{2, 2}, {1, 2, 3, 4});
  EXPECT_EQ(debug_string(m), "[[1.0, 2.0],\n [3.0, 4.0]], shape=[2, 2], strides=[2, 1], layout=Cc (0x5), dynamic ndim=2");
  EXPECT_EQ(debug_string(m.transposed()),
            "[[1.0, 3.0],\n [2.0, 4.0]], shape=[2, 2], strides=[1, 2], layout=Ff (0xa), dynamic ndim=2");
  EXPECT_EQ(debug_string(ArrayF64::from_vec({1, 2}).reversed_axis(0)),
            "[2.0, 1.0], shape=[2], strides=[-1], layout=Custom (0x0), dynamic ndim=1");
  EXPECT_EQ(debug_string(ArrayF64(Shape{2, 0})), "[[],\n []], shape=[2, 0], strides=[0, 0], layout=CFcf (0xf), dynamic ndim=2");
  const ArrayF64 cube(Shape{2, 1, 2}, {1, 2, 3, 4});
  EXPECT_EQ(debug_string(cube), "[[[1.0, 2.0]],\n\n [[3.0, 4.0]]], shape=[2, 1, 2], strides=[2, 2, 1], layout=Cc (0x5), dynamic ndim=3");
}

// With 600 values the compact text shows only the first and last five around "...". With 499
// values it prints all of them, so elision starts somewhere between those lengths.
TEST(ArrayText, LongArraysElideOnlyInTheCompactLayout) {
  std::vector<double> v(600);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  const auto compact = debug_string(ArrayF64::from_vec(ArrayBuffer<double>(v.begin(), v.end())));
  EXPECT_EQ(compact.substr(0, compact.find(']') + 1), "[0.0, 1.0, 2.0, 3.0, 4.0, ..., 595.0, 596.0, 597.0, 598.0, 599.0]");
  const auto pretty = debug_string(ArrayF64::from_vec(ArrayBuffer<double>(v.begin(), v.end())), true);
  EXPECT_NE(pretty.find("300.0"), std::string::npos);
  v.resize(499);
  EXPECT_NE(debug_string(ArrayF64::from_vec(ArrayBuffer<double>(v.begin(), v.end()))).find("250.0"), std::string::npos);
}

// Inside a pretty tuple, each continuation line of an array takes the tuple's indent plus one
// space, so it lines up under the opening bracket.
TEST(ArrayText, MultiLineArrayIndentsInsidePrettyRecords) {
  DebugWriter w(true);
  TupleWriter(w, "Array").item([&] { debug_fmt(w, ArrayF64(Shape{2, 2}, {1, 2, 3, 4})); }).finish();
  EXPECT_EQ(w.take(),
            "Array(\n    [[1.0, 2.0],\n     [3.0, 4.0]], shape=[2, 2], strides=[2, 1], layout=Cc (0x5), dynamic ndim=2,\n)");
}
