#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "io/json/json_read.h"
#include "io/json/json_write.h"
#include "io/mesh_io.h"
#include "io_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
namespace io = velkran::io;

namespace {

// A valid "coords" member and the start of the mesh record around it.
const std::string kCoords = R"({"coords":{"v":1,"dim":[3,2],"data":[0,0,1,0,0,1]})";
const std::string kBlocks = kCoords + R"(,"element_blocks":)";
const std::string kTri = kBlocks + R"({"TRI3":{"cell_type":"TRI3",)";
const std::string kTriRest = R"("fields":{},"families":{"v":1,"dim":[1],"data":[0]},"groups":{}}}})";

std::string tri_with_connectivity(const std::string& conn) { return kTri + R"("connectivity":)" + conn + "," + kTriRest; }

}  // namespace

// A failing text, its message, and the text read up to the failure: the position reported is
// that of the last byte read.
namespace {

struct MessageCase {
  const char* name;
  std::string text;
  std::string message;
  std::string read_up_to;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class JsonReadMessages : public ::testing::TestWithParam<MessageCase> {};

}  // namespace

TEST_P(JsonReadMessages, MessageAndPlaceOfTheLastByteRead) {
  const auto& c = GetParam();
  ASSERT_EQ(c.text.substr(0, c.read_up_to.size()), c.read_up_to);
  std::size_t line = 1, column = 0;
  for (char ch : c.read_up_to) {
    if (ch == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  EXPECT_EQ(parse_message(io::json::read_json_text(c.text)),
            c.message + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

const std::string kTypes =
    "one of `VERTEX`, `SEG2`, `SEG3`, `SEG4`, `SPLINE`, `TRI3`, `TRI6`, `TRI7`, `QUAD4`, `QUAD8`, `QUAD9`, `PGON`, "
    "`TET4`, `TET10`, `HEX8`, `HEX21`, `PHED`";

INSTANTIATE_TEST_SUITE_P(
    Syntax, JsonReadMessages,
    ::testing::Values(
        MessageCase{"empty_text", "", "EOF while parsing a value", ""},
        MessageCase{"whitespace_only", " \n\t ", "EOF while parsing a value", " \n\t "},
        MessageCase{"open_list", "[", "EOF while parsing a list", "["},
        MessageCase{"open_object", "{", "EOF while parsing an object", "{"},
        MessageCase{"open_string", R"({"coo)", "EOF while parsing a string", R"({"coo)"},
        MessageCase{"missing_colon", R"({"coords" 1)", "expected `:`", R"({"coords" 1)"},
        MessageCase{"missing_comma_in_a_list", R"({"coords":{"dim":[3 2]}})", "expected `,` or `]`",
                    R"({"coords":{"dim":[3 2)"},
        MessageCase{"missing_comma_in_an_object", R"({"coords":{"v":1 "dim")", "expected `,` or `}`",
                    R"({"coords":{"v":1 ")"},
        MessageCase{"misspelt_null", R"({"coords":nul})", "expected ident", R"({"coords":nul})"},
        MessageCase{"bare_word", R"({"coords":x})", "expected value", R"({"coords":x)"},
        MessageCase{"nan_literal", R"({"coords":NaN})", "expected value", R"({"coords":N)"},
        MessageCase{"unknown_escape", R"({"a\q":1})", "invalid escape", R"({"a\q)"},
        MessageCase{"bad_hex_in_unicode_escape", R"({"a\u00g0":1})", "invalid escape", R"({"a\u00g0)"},
        MessageCase{"leading_zero", R"({"coords":{"v":01}})", "invalid number", R"({"coords":{"v":01)"},
        MessageCase{"minus_without_digits", R"({"coords":{"v":-x}})", "invalid number", R"({"coords":{"v":-x)"},
        MessageCase{"point_without_digits", R"({"coords":{"v":1.}})", "invalid number", R"({"coords":{"v":1.})"},
        MessageCase{"exponent_without_digits", R"({"coords":{"v":1e+}})", "invalid number", R"({"coords":{"v":1e+})"},
        MessageCase{"number_out_of_range", R"({"coords":{"v":1e999}})", "number out of range", R"({"coords":{"v":1e999})"},
        MessageCase{"number_cut_at_the_end", R"({"coords":{"v":1.)", "EOF while parsing a value", R"({"coords":{"v":1.)"},
        MessageCase{"high_surrogate_then_quote", R"({"\ud800")", "unexpected end of hex escape", R"({"\ud800")"},
        MessageCase{"high_surrogate_then_other_escape", R"({"\ud800\n")", "unexpected end of hex escape", R"({"\ud800\n)"},
        MessageCase{"low_surrogate_alone", R"({"\udc00"})", "lone leading surrogate in hex escape", R"({"\udc00)"},
        MessageCase{"high_surrogate_then_non_surrogate", R"({"\ud800\u0041"})", "lone leading surrogate in hex escape",
                    R"({"\ud800\u0041)"},
        MessageCase{"control_character_in_a_string", "{\"a\x01\"}",
                    "control character (\\u0000-\\u001F) found while parsing a string", "{\"a\x01"},
        MessageCase{"invalid_utf8_byte", "{\"\xff\":1}", "invalid unicode code point", "{\"\xff\""},
        MessageCase{"utf8_encoded_surrogate", "{\"\xed\xa0\x80\":1}", "invalid unicode code point", "{\"\xed\xa0\x80\""},
        MessageCase{"comma_for_a_key", R"({,})", "key must be a string", R"({,)"},
        MessageCase{"number_for_a_key", R"({1:2})", "key must be a string", R"({1)"},
        MessageCase{"trailing_comma_in_an_object", R"({"coords":{"v":1,}})", "trailing comma", R"({"coords":{"v":1,})"},
        MessageCase{"trailing_comma_in_a_list", R"({"coords":{"v":1,"dim":[3,2,]}})", "trailing comma",
                    R"({"coords":{"v":1,"dim":[3,2,])"},
        MessageCase{"text_after_the_record", kBlocks + "{}} x", "trailing characters", kBlocks + "{}} x"},
        MessageCase{"brace_after_the_record", kBlocks + "{}}}", "trailing characters", kBlocks + "{}}}"},
        MessageCase{"trailing_comma_in_a_skipped_member", kCoords + R"(,"x":{"c":[1,]}})", "trailing comma",
                    kCoords + R"(,"x":{"c":[1,])"},
        MessageCase{"trailing_comma_deep_in_a_skipped_member",
                    kBlocks + R"({}, "skipped": [1, {"a": [true, null, -1.5e3, "\u0041"]},]})", "trailing comma",
                    kBlocks + R"({}, "skipped": [1, {"a": [true, null, -1.5e3, "\u0041"]},])"}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Record, JsonReadMessages,
    ::testing::Values(
        MessageCase{"no_coords", "{}", "missing field `coords`", "{}"},
        MessageCase{"no_element_blocks", kCoords + "}", "missing field `element_blocks`", kCoords + "}"},
        MessageCase{"coords_twice", kCoords + R"(,"coords")", "duplicate field `coords`", kCoords + R"(,"coords")"},
        MessageCase{"unknown_array_member", R"({"coords":{"w":1}})",
                    "unknown field `w`, expected one of `v`, `dim`, `data`", R"({"coords":{"w")"},
        MessageCase{"array_version_2", R"({"coords":{"v":2}})", "unknown array version: 2", R"({"coords":{"v":2})"},
        MessageCase{"array_version_256", R"({"coords":{"v":256}})",
                    "invalid value: integer `256`, expected an array version from 0 to 255", R"({"coords":{"v":256})"},
        MessageCase{"negative_array_version", R"({"coords":{"v":-1}})",
                    "invalid value: integer `-1`, expected an array version from 0 to 255", R"({"coords":{"v":-1})"},
        MessageCase{"float_array_version", R"({"coords":{"v":1.0}})",
                    "invalid type: floating point `1.0`, expected an array version from 0 to 255", R"({"coords":{"v":1.0})"},
        MessageCase{"array_without_data", R"({"coords":{"v":1}})", "missing field `data`", R"({"coords":{"v":1})"},
        MessageCase{"array_without_dim", R"({"coords":{"v":1,"data":[]}})", "missing field `dim`",
                    R"({"coords":{"v":1,"data":[]})"},
        MessageCase{"array_without_version", R"({"coords":{"data":[],"dim":[0,2]}})", "missing field `v`",
                    R"({"coords":{"data":[],"dim":[0,2]})"},
        MessageCase{"data_shorter_than_dim", R"({"coords":{"v":1,"dim":[2,2],"data":[1,2,3]}})",
                    "data and dimension must match in size", R"({"coords":{"v":1,"dim":[2,2],"data":[1,2,3]})"},
        MessageCase{"dim_product_overflows", R"({"coords":{"v":1,"dim":[4294967296,4294967296],"data":[]}})",
                    "data and dimension must match in size", R"({"coords":{"v":1,"dim":[4294967296,4294967296],"data":[]})"},
        MessageCase{"dim_of_three", R"({"coords":{"v":1,"dim":[3,2,1]}})", "trailing characters",
                    R"({"coords":{"v":1,"dim":[3,2,1)"},
        MessageCase{"dim_of_one", R"({"coords":{"v":1,"dim":[3]}})", "invalid length 1, expected an array of length 2",
                    R"({"coords":{"v":1,"dim":[3])"},
        MessageCase{"dim_not_a_list", R"({"coords":{"v":1,"dim":3}})",
                    "invalid type: integer `3`, expected an array of length 2", R"({"coords":{"v":1,"dim":3})"},
        MessageCase{"null_coordinate", R"({"coords":{"v":1,"dim":[1,1],"data":[null]}})",
                    "invalid type: null, expected a 64-bit float", R"({"coords":{"v":1,"dim":[1,1],"data":[null)"},
        MessageCase{"negative_dim", R"({"coords":{"v":1,"dim":[1,-1]}})",
                    "invalid value: integer `-1`, expected an unsigned 64-bit integer", R"({"coords":{"v":1,"dim":[1,-1])"},
        MessageCase{"dim_past_u64", R"({"coords":{"v":1,"dim":[1,18446744073709551616]}})",
                    "invalid type: floating point `1.8446744073709552e19`, expected an unsigned 64-bit integer",
                    R"({"coords":{"v":1,"dim":[1,18446744073709551616])"},
        MessageCase{"dim_minus_zero", R"({"coords":{"v":1,"dim":[1,-0]}})",
                    "invalid type: floating point `-0.0`, expected an unsigned 64-bit integer",
                    R"({"coords":{"v":1,"dim":[1,-0])"},
        MessageCase{"array_as_a_short_list", R"({"coords":[1,[1,1]]})",
                    "invalid length 2, expected an array object of v, dim and data", R"({"coords":[1,[1,1]])"},
        MessageCase{"string_for_the_record", R"("mesh")", "invalid type: string \"mesh\", expected struct UMeshBase",
                    R"("mesh")"},
        MessageCase{"boolean_for_the_record", R"(true)", "invalid type: boolean `true`, expected struct UMeshBase",
                    R"(true)"},
        MessageCase{"integer_for_the_record", R"(-12)", "invalid type: integer `-12`, expected struct UMeshBase", R"(-12)"},
        MessageCase{"record_as_a_list_of_one", "[" + kCoords.substr(10) + "]",
                    "invalid length 1, expected struct UMeshBase with 2 elements", "[" + kCoords.substr(10) + "]"},
        MessageCase{"record_as_a_list_of_three", "[" + kCoords.substr(10) + ",{},1]", "trailing characters",
                    "[" + kCoords.substr(10) + ",{},1"},
        MessageCase{"element_blocks_a_list", kBlocks + "[]}", "invalid type: sequence, expected a map", kBlocks + "["},
        MessageCase{"lower_case_block_key", kBlocks + R"({"tri3":{}}})", "unknown variant `tri3`, expected " + kTypes,
                    kBlocks + R"({"tri3")"},
        MessageCase{"block_without_cell_type", kBlocks + R"({"TRI3":{}}})", "missing field `cell_type`",
                    kBlocks + R"({"TRI3":{})"},
        MessageCase{"block_as_an_empty_list", kBlocks + R"({"TRI3":[]}})",
                    "invalid length 0, expected struct ElementBlockBase with 5 elements", kBlocks + R"({"TRI3":[])"},
        MessageCase{"cell_type_twice", kTri + R"("cell_type":"TRI3")", "duplicate field `cell_type`",
                    kTri + R"("cell_type")"},
        MessageCase{"block_without_fields", kTri + R"("connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]}}}}})",
                    "missing field `fields`", kTri + R"("connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]}}})"},
        MessageCase{"connectivity_variant_as_a_string", tri_with_connectivity(R"("Regular")"),
                    "invalid type: unit variant, expected newtype variant", kTri + R"("connectivity":"Regular")"},
        MessageCase{"unknown_variant_as_a_string", tri_with_connectivity(R"("Mixed")"),
                    "unknown variant `Mixed`, expected `Regular` or `Poly`", kTri + R"("connectivity":"Mixed")"},
        MessageCase{"unknown_variant_as_a_key", tri_with_connectivity(R"({"Mixed":1})"),
                    "unknown variant `Mixed`, expected `Regular` or `Poly`", kTri + R"("connectivity":{"Mixed")"},
        MessageCase{"connectivity_with_two_variants",
                    tri_with_connectivity(R"({"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]},"Poly":1})"), "expected value",
                    kTri + R"("connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]},)"},
        MessageCase{"connectivity_a_number", tri_with_connectivity("7"), "expected value", kTri + R"("connectivity":7)"},
        MessageCase{"poly_without_offsets", tri_with_connectivity(R"({"Poly":{"data":{"v":1,"dim":[0],"data":[]}}})"),
                    "missing field `offsets`", kTri + R"("connectivity":{"Poly":{"data":{"v":1,"dim":[0],"data":[]}})"},
        MessageCase{"misspelt_cell_type", kBlocks + R"({"TRI3":{"cell_type":"Tri3"}}})",
                    "unknown variant `Tri3`, expected " + kTypes, kBlocks + R"({"TRI3":{"cell_type":"Tri3")"},
        MessageCase{"cell_type_variant_with_a_value", kBlocks + R"({"TRI3":{"cell_type":{"TRI3":0}}}})",
                    "invalid type: integer `0`, expected null", kBlocks + R"({"TRI3":{"cell_type":{"TRI3":0})"},
        MessageCase{"cell_type_with_two_variants", kBlocks + R"({"TRI3":{"cell_type":{"TRI3":null,"x":1}}}})",
                    "expected value", kBlocks + R"({"TRI3":{"cell_type":{"TRI3":null,)"},
        MessageCase{"string_in_field_data", kTri + R"("fields":{"T":{"v":1,"dim":[1],"data":[1,"x"]}})",
                    "invalid type: string \"x\", expected a 64-bit float",
                    kTri + R"("fields":{"T":{"v":1,"dim":[1],"data":[1,"x")"},
        MessageCase{"fractional_group_member", kTri + R"("groups":{"g":[1.5]})",
                    "invalid type: floating point `1.5`, expected an unsigned 64-bit integer",
                    kTri + R"("groups":{"g":[1.5])"},
        MessageCase{"group_as_a_map", kTri + R"("groups":{"g":{}})", "invalid type: map, expected a sequence",
                    kTri + R"("groups":{"g":{)"}),
    CaseName{});

TEST(JsonRead, NullInPlaceOfANonFiniteValueIsRefused) {
  auto m = example_triangle();
  m.element_blocks.at(ElementType::TRI3).fields["T"] = f64s({1}, {std::nan("")});
  const auto text = io::json::mesh_to_json_pretty(m);
  const auto at = text.find("null");
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  std::size_t column = at + 4 - (text.rfind('\n', at) + 1);
  EXPECT_EQ(parse_message(io::json::read_json_text(text)), "invalid type: null, expected a 64-bit float at line " +
                                                         std::to_string(line) + " column " + std::to_string(column));
}

TEST(JsonRead, EveryWrittenTextReadsBackBitForBit) {
  TempDir dir;
  for (const auto& m : {rich_mesh(), example_triangle(), every_type_mesh(2), UMeshBase(ArrayF64(Shape{0, 3}))}) {
    EXPECT_TRUE(same_mesh(expect_mesh(io::json::read_json_text(io::json::mesh_to_json(m))), m));
    EXPECT_TRUE(same_mesh(expect_mesh(io::json::read_json_text(io::json::mesh_to_json_pretty(m))), m));
    ASSERT_FALSE(io::json::write_json(dir.path("m.json"), m));
    EXPECT_TRUE(same_mesh(expect_mesh(io::json::read_json(dir.path("m.json"))), m));
  }
}

TEST(JsonRead, AcceptsWhatTheWritersDoNotProduce) {
  // Members in any order, whitespace, records as arrays, "cell_type" as an object, ignored
  // members of any shape, numbers in every JSON spelling, escaped names.
  const std::string text = R"( {
    "element_blocks": {
      "TRI3": ["TRI3", {"Regular": {"data": [0, 1, 2], "dim": [1, 3], "v": 1}}, {"T": [1, [], [5E-1]]},
               {"v": 1, "dim": [1], "data": [4]}, {"l\u0065ft": [4, 1, 4]}],
      "SEG2": {"extra": {"deep": [[[[[[[[[[]]]]]]]]]]}, "groups": {}, "families": [1, [1], [0]],
               "fields": {"w": {"v": 1, "dim": [1, 2], "data": [1e2, -0]}},
               "connectivity": {"Regular": {"v": 1, "dim": [1, 2], "data": [0, 2]}}, "cell_type": {"SEG2": null}}
    },
    "comment": "skipped \ud83d\ude00",
    "coords": [1, [3, 2], [0, 0.0, 1, 0, 0, 1]]
  } )";
  auto want = example_triangle();
  auto& tri = want.element_blocks.at(ElementType::TRI3);
  tri.fields["T"] = ArrayF64::scalar(0.5);
  tri.families = ArrayU64::from_vec({4});
  tri.groups.make_mut() = {{"left", {1, 4}}};
  // "T" has no element axis: one value for the whole block.
  const auto read = expect_mesh(io::json::read_json_text(text));
  want.element_blocks.emplace(ElementType::SEG2,
                              ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 2}), ArrayU64::from_vec({0}),
                                                            FieldMap{{"w", f64s({1, 2}, {100, -0.0})}}));
  EXPECT_TRUE(same_mesh(read, want));
}

TEST(JsonRead, RepeatedKeysKeepTheLastEntry) {
  const std::string block = R"({"cell_type":"TRI3","connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[%]}},)"
                            R"("fields":{"T":{"v":1,"dim":[1],"data":[1]},"T":{"v":1,"dim":[1],"data":[2]}},)"
                            R"("families":{"v":1,"dim":[1],"data":[0],"data":[5]},"groups":{"g":[1],"g":[2]}})";
  auto with = [&](const char* nodes) {
    std::string b = block;
    return b.replace(b.find('%'), 1, nodes);
  };
  const auto m = expect_mesh(io::json::read_json_text(kBlocks + R"({"TRI3":)" + with("0,1,2") + R"(,"TRI3":)" + with("2,1,0") + "}}"));
  const auto& b = m.element_blocks.at(ElementType::TRI3);
  EXPECT_EQ(b.connectivity.regular().to_vec(), (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(b.fields.at("T").to_vec(), std::vector<double>{2});
  EXPECT_EQ(b.families.to_vec(), std::vector<std::uint64_t>{5});
  EXPECT_EQ(b.groups->at("g"), std::set<std::uint64_t>{2});
}

namespace {

struct HostileCase {
  const char* what;
  std::string text;
  const char* message;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

class JsonReadHostile : public ::testing::TestWithParam<HostileCase> {};

}  // namespace

TEST_P(JsonReadHostile, InconsistentRecordsAreRefused) {
  EXPECT_EQ(parse_message(io::json::read_json_text(GetParam().text)), GetParam().message) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReadHostile,
    ::testing::Values(
        HostileCase{"node out of range", tri_with_connectivity(R"({"Regular":{"v":1,"dim":[1,3],"data":[0,1,99]}})"),
                    "TRI3 connectivity refers to node 99 but the mesh has 3 nodes"},
        HostileCase{"wrong width", tri_with_connectivity(R"({"Regular":{"v":1,"dim":[1,2],"data":[0,1]}})"),
                    "TRI3 connectivity has 2 columns, expected 3"},
        HostileCase{"poly connectivity on a regular type",
                    tri_with_connectivity(R"({"Poly":{"data":{"v":1,"dim":[3],"data":[0,1,2]},"offsets":{"v":1,"dim":[1],"data":[3]}}})"),
                    "element type TRI3 needs regular connectivity"},
        HostileCase{"offsets past the data",
                    kBlocks + R"({"PGON":{"cell_type":"PGON","connectivity":{"Poly":{"data":{"v":1,"dim":[3],"data":[0,1,2]},)"
                              R"("offsets":{"v":1,"dim":[1],"data":[9]}}},"fields":{},"families":{"v":1,"dim":[1],"data":[0]},"groups":{}}}})",
                    "PGON offsets end at 9 but the data holds 3 values"},
        HostileCase{"separator outside PHED",
                    kBlocks + R"({"PGON":{"cell_type":"PGON","connectivity":{"Poly":{"data":{"v":1,"dim":[2],"data":[0,18446744073709551615]},)"
                              R"("offsets":{"v":1,"dim":[1],"data":[2]}}},"fields":{},"families":{"v":1,"dim":[1],"data":[0]},"groups":{}}}})",
                    "PGON connectivity refers to node 18446744073709551615 but the mesh has 3 nodes"},
        HostileCase{"families of the wrong length",
                    kTri + R"("connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]}},"fields":{},"families":{"v":1,"dim":[2],"data":[0,0]},"groups":{}}}})",
                    "TRI3 families hold 2 values for 1 elements"},
        HostileCase{"field rows", kTri + R"("connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]}},"fields":{"T":{"v":1,"dim":[0,5],"data":[]}},"families":{"v":1,"dim":[1],"data":[0]},"groups":{}}}})",
                    "TRI3 field \"T\" has 0 rows for 1 elements"},
        HostileCase{"block under another type's key",
                    kBlocks + R"({"QUAD4":{"cell_type":"TRI3","connectivity":{"Regular":{"v":1,"dim":[1,3],"data":[0,1,2]}},"fields":{},"families":{"v":1,"dim":[1],"data":[0]},"groups":{}}}})",
                    "block stored under QUAD4 has cell type TRI3"},
        HostileCase{"dim product beyond the signed 64-bit range",
                    R"({"coords":{"v":1,"dim":[0,9223372036854775808],"data":[]},"element_blocks":{}})",
                    "data and dimension must match in size at line 1 column 57"}),
    CaseName{});

TEST(JsonRead, StreamsFilesLargerThanItsBuffer) {
  // A file of several buffer lengths: numbers straddle buffer edges, and a fault near the end
  // is placed exactly as in the same text held in memory.
  TempDir dir;
  const std::size_t n = 150'000;
  ArrayBuffer<double> xy(2 * n);
  for (std::size_t i = 0; i < xy.size(); ++i) xy[i] = 1.0 / static_cast<double>(i + 3);
  const UMeshBase m(ArrayF64(Shape{n, 2}, xy));
  ASSERT_FALSE(io::json::write_json(dir.path("big.json"), m));
  EXPECT_TRUE(same_mesh(expect_mesh(io::json::read_json(dir.path("big.json"))), m));

  auto text = io::json::mesh_to_json_pretty(m);
  ASSERT_GT(text.size(), 3u << 20);
  text.insert(text.size() - 40, "x");
  write_file(dir.path("bad.json"), text);
  const auto from_file = parse_message(io::json::read_json(dir.path("bad.json")));
  EXPECT_EQ(from_file, parse_message(io::json::read_json_text(text)));
  EXPECT_NE(from_file.find("expected `,` or `]` at line 300008 column"), std::string::npos) << from_file;
}
