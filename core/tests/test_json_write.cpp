/*
 * Checks the JSON mesh writer against exact expected text. It covers compact and pretty forms,
 * poly blocks and empty parts, escaped names, non-finite values, strided arrays, and long arrays
 * written on different pool sizes. Float formatting is tested directly through put_float in both
 * JSON and YAML syntax, from a table of values and their expected texts. squeeze ties the two
 * output forms together: the compact text must equal the pretty text once whitespace outside
 * strings is removed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "io/float_text.h"
#include "io/json/json_read.h"
#include "io/json/json_write.h"
#include "io/mesh_io.h"
#include "io_fixtures.h"
#include "mesh/parallel.h"
#include "param_names.h"

using namespace velkran::testing;
namespace io = velkran::io;

namespace {

// Formats one double into a stack buffer sized by kMaxFloatText. The return of put_float bounds
// the characters kept, so no terminator is needed.
std::string float_text_of(double v, io::FloatSyntax syntax) {
  char buf[io::kMaxFloatText];
  return std::string(buf, io::put_float(buf, v, syntax));
}

// The compact text is the pretty text without the whitespace outside strings.
std::string squeeze(const std::string& pretty) {
  std::string out;
  // escaped is set after a backslash inside a string, so the next character is copied without
  // being read as the closing quote. For example, the quote in \" stays part of the string.
  bool in_string = false, escaped = false;
  for (char c : pretty) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

}  // namespace

TEST(JsonWrite, CompactExample) {
  // Each array is an object with v, dim and row-major data. Whole doubles print with a trailing
  // .0, as in 1.0 and 0.0, while the u64 connectivity and families print as plain integers.
  EXPECT_EQ(io::json::mesh_to_json(example_triangle()),
            R"({"coords":{"v":1,"dim":[3,2],"data":[0.0,0.0,1.0,0.0,0.0,1.0]},"element_blocks":{"TRI3":{"cell_type":"TRI3","connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]}},"fields":{"T":{"v":1,"dim":[1],"data":[0.5]}},"families":{"v":1,"dim":[1],"data":[0]},"groups":{"left":[0]}}}})");
}

TEST(JsonWrite, PrettyExample) {
  // -0.0 keeps its sign. The pretty form puts every array element on its own line with two-space
  // indents, even the short dim array.
  const UMeshBase m(f64s({1, 2}, {0.5, -0.0}));
  EXPECT_EQ(io::json::mesh_to_json_pretty(m),
            "{\n  \"coords\": {\n    \"v\": 1,\n    \"dim\": [\n      1,\n      2\n    ],\n    \"data\": [\n"
            "      0.5,\n      -0.0\n    ]\n  },\n  \"element_blocks\": {}\n}");
}

TEST(JsonWrite, PolyBlocksAndEmptyParts) {
  // Zero rows by three columns gives dim [0,3] with an empty data array rather than an omitted
  // field.
  UMeshBase m(ArrayF64(Shape{0, 3}));
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1, 2, 3}),
                                                                         ArrayU64::from_vec({4})));
  EXPECT_EQ(io::json::mesh_to_json(m),
            R"({"coords":{"v":1,"dim":[0,3],"data":[]},"element_blocks":{"PGON":{"cell_type":"PGON","connectivity":{"Poly":{"data":{"v":1,"dim":[4],"data":[0,1,2,3]},"offsets":{"v":1,"dim":[1],"data":[4]}}},"fields":{},"families":{"v":1,"dim":[1],"data":[0]},"groups":{}}}})");
  const auto rich = io::json::mesh_to_json(rich_mesh());
  // The largest 64-bit unsigned value appears as its exact decimal digits, which double formatting
  // could not give.
  EXPECT_NE(rich.find("\"data\":[0,1,2,18446744073709551615,0,3,1,18446744073709551615,"), std::string::npos);
  EXPECT_NE(rich.find(R"("QUAD4":{"cell_type":"QUAD4","connectivity":{"Regular":{"v":1,"dim":[0,4],"data":[]}})"), std::string::npos);
  EXPECT_NE(rich.find(R"("groups":{"Upper":[7],"g1":[3],"none":[]})"), std::string::npos);
  EXPECT_NE(rich.find(R"("empty":{"v":1,"dim":[1,0],"data":[]})"), std::string::npos);
  EXPECT_NE(rich.find(R"("c":{"v":1,"dim":[],"data":[-2.5]})"), std::string::npos);
}

namespace {

struct FloatTextCase {
  double value;
  const char* json;
  const char* yaml;
};

// Names each parameterized case after its JSON text through number_name, so a failure identifies
// the value.
void PrintTo(const FloatTextCase& c, std::ostream* os) { *os << number_name(c.json); }

class FloatTexts : public ::testing::TestWithParam<FloatTextCase> {};

}  // namespace

TEST_P(FloatTexts, ShortestDigitsWithTheExponentRules) {
  EXPECT_EQ(float_text_of(GetParam().value, io::FloatSyntax::Json), GetParam().json);
  EXPECT_EQ(float_text_of(GetParam().value, io::FloatSyntax::Yaml), GetParam().yaml);
}

// The table pins the switch points: 0.00001 stays plain but 0.000001 becomes 1e-6, and 1e15 stays
// plain but 1e16 takes an exponent. JSON writes a positive exponent as e+16 where YAML writes e16;
// negative exponents match in both. 0.1 + 0.2 shows the shortest digits that read back to the same
// double.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatTexts,
    ::testing::Values(FloatTextCase{1, "1.0", "1.0"}, FloatTextCase{100, "100.0", "100.0"}, FloatTextCase{0.1, "0.1", "0.1"},
                      FloatTextCase{0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
                      FloatTextCase{0.00001, "0.00001", "0.00001"}, FloatTextCase{0.000001, "1e-6", "1e-6"},
                      FloatTextCase{0.00000015, "1.5e-7", "1.5e-7"}, FloatTextCase{1e15, "1000000000000000.0", "1000000000000000.0"},
                      FloatTextCase{1e16, "1e+16", "1e16"},
                      FloatTextCase{123456789012345678901.0, "1.2345678901234568e+20", "1.2345678901234568e20"},
                      FloatTextCase{5e-324, "5e-324", "5e-324"},
                      FloatTextCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e308"},
                      FloatTextCase{0.0, "0.0", "0.0"}, FloatTextCase{-0.0, "-0.0", "-0.0"}, FloatTextCase{-2.5, "-2.5", "-2.5"},
                      FloatTextCase{12.34, "12.34", "12.34"}, FloatTextCase{-1e-300, "-1e-300", "-1e-300"}),
    CaseName{});

TEST(FloatTexts, NonFiniteValuesInYaml) {
  EXPECT_EQ(float_text_of(std::numeric_limits<double>::quiet_NaN(), io::FloatSyntax::Yaml), ".nan");
  EXPECT_EQ(float_text_of(std::numeric_limits<double>::infinity(), io::FloatSyntax::Yaml), ".inf");
  EXPECT_EQ(float_text_of(-std::numeric_limits<double>::infinity(), io::FloatSyntax::Yaml), "-.inf");
}

TEST(JsonWrite, NamesAreEscaped) {
  UMeshBase m(ArrayF64(Shape{0, 2}));
  auto b = ElementBlockBase::new_regular(ElementType::VERTEX, ArrayU64(Shape{0, 1}));
  b.groups.make_mut()[std::string("q\"b\\s\nl\x01\x1f\x7f\xc3\xa9\b\f\r\t")] = {};
  m.element_blocks.emplace(ElementType::VERTEX, std::move(b));
  EXPECT_NE(io::json::mesh_to_json(m).find(R"("groups":{"q\"b\\s\nl\u0001\u001f)"
                                     "\x7f\xc3\xa9"
                                     R"(\b\f\r\t":[]})"),
            std::string::npos);
}

TEST(JsonWrite, NonFiniteValuesAreNullInTextAndRefusedForFiles) {
  TempDir dir;
  auto m = example_triangle();
  // T gets NaN and U gets negative infinity. Text output writes both as null, while io::write must
  // return an error.
  m.element_blocks.at(ElementType::TRI3).fields["T"] = f64s({1}, {std::nan("")});
  m.element_blocks.at(ElementType::TRI3).fields["U"] = f64s({1, 3}, {1, -std::numeric_limits<double>::infinity(), 2});
  const auto text = io::json::mesh_to_json(m);
  EXPECT_NE(text.find(R"("T":{"v":1,"dim":[1],"data":[null]})"), std::string::npos);
  EXPECT_NE(text.find(R"("U":{"v":1,"dim":[1,3],"data":[1.0,null,2.0]})"), std::string::npos);
  EXPECT_NE(io::json::mesh_to_json_pretty(m).find("\"data\": [\n            1.0,\n            null,\n            2.0\n"),
            std::string::npos);

  // The file is not touched: an existing one keeps its content.
  const auto path = dir.path("m.json");
  // The file is pre-filled so the test can see that the error path leaves the old content in
  // place.
  write_file(path, "keep");
  const auto err = io::write(path, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(velkran::mesh::debug_string(*err),
            R"(Encode("field \"T\" of block TRI3 holds NaN, which JSON cannot represent"))");
  EXPECT_EQ(read_file(path), "keep");
  auto c = example_triangle();
  // An infinite coordinate is refused too, and when no file existed before, none is created.
  c.coords = f64s({3, 2}, {0, 0, 1, std::numeric_limits<double>::infinity(), 0, 1});
  ASSERT_TRUE(io::write(dir.path("c.json"), c));
  EXPECT_FALSE(std::filesystem::exists(dir.path("c.json")));
}

TEST(JsonWrite, StridedArraysAreWrittenInLogicalRowMajorOrder) {
  UMeshBase m(f64s({2, 3}, {1, 2, 3, 4, 5, 6}));
  m.coords = m.coords.transposed();  // logical (3, 2): rows (1,4), (2,5), (3,6)
  auto b = ElementBlockBase::new_regular(ElementType::SEG2, u64s({2, 2}, {0, 1, 1, 2}));
  // reversed_axis(1) turns rows (1,2),(3,4) into (2,1),(4,3), so the written data must follow
  // logical order, not storage order.
  b.fields["f"] = f64s({2, 2}, {1, 2, 3, 4}).reversed_axis(1);
  m.element_blocks.emplace(ElementType::SEG2, std::move(b));
  const auto text = io::json::mesh_to_json(m);
  EXPECT_NE(text.find(R"("coords":{"v":1,"dim":[3,2],"data":[1.0,4.0,2.0,5.0,3.0,6.0]})"), std::string::npos);
  EXPECT_NE(text.find(R"("f":{"v":1,"dim":[2,2],"data":[2.0,1.0,4.0,3.0]})"), std::string::npos);
}

TEST(JsonWrite, FileHoldsThePrettyTextAndCompactIsItSqueezed) {
  TempDir dir;
  auto m = rich_mesh();
  // A group name holding a space and a quote checks that squeeze leaves string contents alone.
  m.element_blocks.at(ElementType::SEG2).groups.make_mut()["sp ace\"q"] = {3};
  ASSERT_FALSE(io::json::write_json(dir.path("m.json"), m));
  const auto pretty = io::json::mesh_to_json_pretty(m);
  EXPECT_EQ(read_file(dir.path("m.json")), pretty);
  EXPECT_EQ(squeeze(pretty), io::json::mesh_to_json(m));
}

TEST(JsonWrite, LongArraysGiveTheSameTextOnEveryPoolSize) {
  // Long enough for two parallel windows.
  const std::size_t n = 600'000;
  ArrayBuffer<double> xy(2 * n);
  // The values i * 0.37 - 1e5 give texts of varying length across the 1.2 million doubles. The
  // output on one thread and on four must still be identical bytes.
  for (std::size_t i = 0; i < xy.size(); ++i) xy[i] = static_cast<double>(i) * 0.37 - 1e5;
  UMeshBase m(ArrayF64(Shape{n, 2}, xy));
  std::string one, four;
  velkran::mesh::with_pool_size(1, [&] { one = io::json::mesh_to_json(m); });
  velkran::mesh::with_pool_size(4, [&] { four = io::json::mesh_to_json(m); });
  EXPECT_EQ(one, four);
  // Reading the text back must give the same mesh, so the output of the parallel path is also
  // valid, complete JSON.
  EXPECT_TRUE(same_mesh(expect_mesh(io::json::read_json_text(one)), m));
}
