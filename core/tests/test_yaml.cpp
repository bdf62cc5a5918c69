/*
 * Tests the mesh YAML writer and reader. It checks the writer's exact text for a known mesh, round
 * trips through files and text against the JSON round trip, and the flow-style and special
 * spellings the reader accepts. It also checks the exact message, with member path and place, for
 * each malformed document, and the bounds on alias repetition and on nesting depth. yaml_text
 * renders a mesh into a text sink, example_with swaps one line of kExample to build a malformed
 * variant, and repeated, nested and staircase build deep nests. Each parameterized case prints
 * only its name through PrintTo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/json/json_read.h"
#include "io/json/json_write.h"
#include "io/mesh_io.h"
#include "io/yaml/yaml_events.h"
#include "io/yaml/yaml_read.h"
#include "io/yaml/yaml_write.h"
#include "io_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
namespace io = velkran::io;

namespace {

// Renders the mesh through put_yaml into an in-memory sink and returns the collected text.
std::string yaml_text(const UMeshBase& m) {
  io::TextSink sink;
  io::yaml::put_yaml(sink, m);
  return sink.take();
}

const std::string kExample = R"(coords:
  v: 1
  dim:
  - 3
  - 2
  data:
  - 0.0
  - 0.0
  - 1.0
  - 0.0
  - 0.0
  - 1.0
element_blocks:
  TRI3:
    cell_type: TRI3
    connectivity: !Regular
      v: 1
      dim:
      - 1
      - 3
      data:
      - 0
      - 1
      - 2
    fields:
      T:
        v: 1
        dim:
        - 1
        data:
        - 0.5
    families:
      v: 1
      dim:
      - 1
      data:
      - 0
    groups:
      left:
      - 0
)";

// The example with one line replaced by `with` (lines counted from 1).
std::string example_with(std::size_t line, const std::string& with) {
  std::string out;
  // n is the number of the current line, from 1; start is the byte offset where that line begins.
  std::size_t n = 1, start = 0;
  while (start < kExample.size()) {
    const auto end = kExample.find('\n', start);
    // The replacement keeps its trailing newline. A `with` holding '\n' inserts extra lines and
    // shifts later line numbers by one each. An empty `with` leaves a blank line, so
    // example_with(5, "") drops the second dim entry.
    out += n == line ? with : kExample.substr(start, end - start);
    out += '\n';
    start = end + 1;
    ++n;
  }
  return out;
}

}  // namespace

// Exact text comparison, so any change of indentation, quoting or number spelling fails here.
TEST(YamlWrite, ExampleLineByLine) { EXPECT_EQ(yaml_text(example_triangle()), kExample); }

TEST(YamlWrite, PolyBlocksEmptyMapsAndSpecialFloats) {
  // One node of three coordinates and no blocks. -0.0 keeps its sign, 1e16 and 0.000001 are
  // written in exponent form, and an empty map is written as flow `{}`.
  UMeshBase m(f64s({1, 3}, {-0.0, 1e16, 0.000001}));
  EXPECT_EQ(yaml_text(m), "coords:\n  v: 1\n  dim:\n  - 1\n  - 3\n  data:\n  - -0.0\n  - 1e16\n  - 1e-6\nelement_blocks: {}\n");
  // A polygon block whose connectivity holds node ids in data plus an offsets array, instead of
  // one fixed-width table.
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1, 2, 3}),
                                                                         ArrayU64::from_vec({4})));
  const auto text = yaml_text(m);
  // Poly connectivity carries the !Poly tag and nests two arrays, data and offsets, one level
  // deeper than a Regular block. Empty fields come out as `{}`.
  EXPECT_NE(text.find("    connectivity: !Poly\n      data:\n        v: 1\n        dim:\n        - 4\n        data:\n        - 0\n"
                      "        - 1\n        - 2\n        - 3\n      offsets:\n        v: 1\n        dim:\n        - 1\n"
                      "        data:\n        - 4\n    fields: {}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    groups: {}\n"), std::string::npos);
}

TEST(YamlWrite, NamesReadBackUnchanged) {
  // Names that would read as another YAML type or structure if written plain. They include
  // numbers, booleans, null spellings, indicators, anchors and tags, comment marks, line breaks
  // and control bytes, multibyte UTF-8, a byte-order mark, an embedded NUL and very long runs.
  // Each must be quoted or escaped so it reads back as the same string.
  const std::vector<std::string> names = {
      "1",     "true",  "~",        "null",       "",         " lead",      "trail ",  "a: b",   "#x",     "x #y", "-",
      "- a",   "?",     "[x]",      "{x}",        "a,b",      "'q'",        "\"dq\"",  "\xc3\xa9", "tab\there", "multi\nline",
      "end\n", "two\n\n", "\nlead", "  \n indented", "cr\rx", "bell\x07", "\x7f",    "007",    "0x1F",   ".inf", "1e3",
      "yes",   "No",    "*alias",   "&anchor",    "!tag",     "%dir",       "@at",     "`bt`",   "|",      ">",    "plain words",
      "\n",    "x:",    "k: v\n",   "\xef\xbb\xbf bom", std::string("nul\0in", 6),
      "nel\xc2\x85x", "ls\xe2\x80\xa8x", "nbsp\xc2\xa0", std::string(3000, 'k'), std::string(1500, '\t')};
  // Zero nodes and an empty VERTEX block, so only the names decide the text.
  UMeshBase m(ArrayF64(Shape{0, 2}));
  auto b = ElementBlockBase::new_regular(ElementType::VERTEX, ArrayU64(Shape{0, 1}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    b.fields[names[i]] = ArrayF64(Shape{0});
    // Group i holds {i}, so two names swapped or merged on reading give a different mesh.
    b.groups.make_mut()[names[i]] = {i};
  }
  m.element_blocks.emplace(ElementType::VERTEX, std::move(b));
  const auto text = yaml_text(m);
  // "1" and "true" must be single-quoted so they read back as strings, not as an integer and a
  // boolean.
  EXPECT_NE(text.find("\n      '1':\n"), std::string::npos);
  EXPECT_NE(text.find("\n      'true':\n"), std::string::npos);
  EXPECT_TRUE(same_mesh(expect_mesh(io::yaml::read_yaml_text(text)), m)) << text;
}

TEST(YamlRead, RoundTripsEveryValueAndEqualsTheJsonRoundTrip) {
  TempDir dir;
  auto m = rich_mesh();
  // The baseline is the JSON round trip, so the YAML round trip must change values exactly where
  // JSON does.
  const auto from_json = expect_mesh(io::json::read_json_text(io::json::mesh_to_json(m)));
  // io::write returns a value that tests false on success, and the .yaml extension leads to YAML
  // text.
  ASSERT_FALSE(io::write(dir.path("m.yaml"), m));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path("m.yaml"))), from_json));
  // Non-finite values are kept, unlike in JSON.
  m.element_blocks.at(ElementType::SEG2).fields["w"] =
      f64s({2}, {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()});
  m.element_blocks.at(ElementType::TRI3).fields["T"] = f64s({1, 2, 2}, {std::numeric_limits<double>::infinity(), 1, 2, 3});
  ASSERT_FALSE(io::write(dir.path("m.yml"), m));
  // NaN is written in YAML's `.nan` spelling.
  EXPECT_NE(read_file(dir.path("m.yml")).find("- .nan\n"), std::string::npos);
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path("m.yml"))), m));
  const auto every = every_type_mesh(3);
  // A mesh with every element type must also come back unchanged.
  EXPECT_TRUE(same_mesh(expect_mesh(io::yaml::read_yaml_text(yaml_text(every))), every));
}

TEST(YamlRead, AcceptsFlowStyleSpecialSpellingsAndExtraMembers) {
  // Accepted spellings exercised here: a signed version, hex, octal and binary integers, `1.` and
  // `.5` floats, and mixed-case .NaN/.INF. Also accepted are unknown members at the root and in a
  // block, null values for fields, groups and data, duplicate group members, and a quoted "1" key.
  const std::string text = R"(comment: hello
coords: {v: 1, dim: [3, 2], data: [0, +0.0, 1., 0x0, .0, 1e0]}
element_blocks:
  TRI3: {cell_type: TRI3, extra: [1, {a: b}],
         connectivity: !Regular {v: +1, dim: [1, 3], data: [0, 0o1, 0b10]},
         fields: {T: {v: 1, dim: [1], data: [.5]}, N: {v: 1, dim: [1, 3], data: [.NaN, +.INF, -.Inf]}},
         families: {v: 1, dim: [1], data: [0]}, groups: {left: [0, 0], "1": []}}
  SEG2:
    cell_type: SEG2
    connectivity: !Regular {v: 1, dim: [0, 2], data: []}
    fields:
    families: {v: 1, dim: [0], data: }
    groups:
)";
  const auto m = expect_mesh(io::yaml::read_yaml_text(text));
  auto want = example_triangle();
  auto& tri = want.element_blocks.at(ElementType::TRI3);
  // NaN, +inf and -inf from the flow text; same_mesh has to match this NaN with the read one.
  tri.fields["N"] = f64s({1, 3}, {std::nan(""), INFINITY, -INFINITY});
  // `left: [0, 0]` collapses to {0} as in the example, and the quoted key adds an empty group
  // named "1".
  tri.groups.make_mut()["1"] = {};
  // A SEG2 block with zero cells, read from `dim: [0, 2]` with an empty data list.
  want.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, ArrayU64(Shape{0, 2})));
  EXPECT_TRUE(same_mesh(m, want));
}

namespace {

// One malformed text and the exact message the reader must give for it.
struct YamlMessageCase {
  const char* name;
  std::string text;
  std::string message;
};

// Prints only the case name, so a failing case is named without dumping its text.
void PrintTo(const YamlMessageCase& c, std::ostream* os) { *os << c.name; }

class YamlReadMessages : public ::testing::TestWithParam<YamlMessageCase> {};

}  // namespace

// parse_message turns the read result into its error text, which must match in full, including the
// member path and line and column.
TEST_P(YamlReadMessages, PathMessageAndPlace) {
  EXPECT_EQ(parse_message(io::yaml::read_yaml_text(GetParam().text)), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YamlReadMessages,
    ::testing::Values(
        YamlMessageCase{"empty_text", "", "EOF while parsing a value"},
        YamlMessageCase{"two_empty_documents", "---\n---\n",
                        "deserializing from YAML containing more than one document is not supported"},
        YamlMessageCase{"empty_document", "---\n", "missing field `coords` at line 2 column 1"},
        YamlMessageCase{"sequence_at_the_root", "- 1\n", "invalid type: sequence, expected struct UMeshBase"},
        YamlMessageCase{"coords_an_integer", "coords: 5\n",
                        "coords: invalid type: integer `5`, expected an array object of v, dim and data at line 1 column 9"},
        YamlMessageCase{"untagged_connectivity", example_with(16, "    connectivity:"),
                        "element_blocks.TRI3.connectivity: invalid type: map, expected a YAML tag starting with '!' at line 17 column 7"},
        YamlMessageCase{"connectivity_variant_as_a_key", example_with(16, "    connectivity:\n      Regular:"),
                        "element_blocks.TRI3.connectivity: invalid type: map, expected a YAML tag starting with '!' at line 17 column 7"},
        YamlMessageCase{"connectivity_variant_as_a_plain_word", example_with(16, "    connectivity: Regular\n    x:"),
                        "element_blocks.TRI3.connectivity: invalid type: unit variant, expected newtype variant at line 16 column 19"},
        YamlMessageCase{"unknown_connectivity_tag", example_with(16, "    connectivity: !Mixed"),
                        "element_blocks.TRI3.connectivity: unknown variant `Mixed`, expected `Regular` or `Poly` at line 16 column 19"},
        YamlMessageCase{"coords_dim_of_three", example_with(5, "  - 2\n  - 7"),
                        "coords.dim: invalid length 3, expected sequence of 2 elements at line 4 column 3"},
        YamlMessageCase{"families_dim_of_two", example_with(35, "      - 1\n      - 1"),
                        "element_blocks.TRI3.families.dim: invalid length 2, expected sequence of 1 element at line 35 column 7"},
        YamlMessageCase{"coords_dim_of_one", example_with(5, ""),
                        "coords.dim: invalid length 1, expected an array of length 2 at line 4 column 3"},
        YamlMessageCase{"coordinate_with_leading_zeros", example_with(7, "  - 007"),
                        "coords.data[0]: invalid type: string \"007\", expected a 64-bit float at line 7 column 5"},
        YamlMessageCase{"quoted_coordinate", example_with(8, "  - '1'"),
                        "coords.data[1]: invalid type: string \"1\", expected a 64-bit float at line 8 column 5"},
        YamlMessageCase{"coordinate_out_of_range", example_with(9, "  - 1e400"),
                        "coords.data[2]: invalid type: string \"1e400\", expected a 64-bit float at line 9 column 5"},
        YamlMessageCase{"coordinate_a_sequence", example_with(9, "  - [1]"),
                        "coords.data[2]: invalid type: sequence, expected a 64-bit float at line 9 column 5"},
        YamlMessageCase{"negative_node", example_with(23, "      - -1"),
                        "element_blocks.TRI3.connectivity.data[1]: invalid value: integer `-1`, expected an unsigned 64-bit integer at line 23 column 9"},
        YamlMessageCase{"fractional_node", example_with(23, "      - 1.5"),
                        "element_blocks.TRI3.connectivity.data[1]: invalid type: floating point `1.5`, expected an unsigned 64-bit integer at line 23 column 9"},
        YamlMessageCase{"unknown_anchor_in_a_list", example_with(23, "      - *x"), "unknown anchor at line 23 column 9"},
        YamlMessageCase{"duplicate_cell_type", example_with(15, "    cell_type: TRI3\n    cell_type: TRI3"),
                        "element_blocks.TRI3: duplicate field `cell_type` at line 16 column 5"},
        YamlMessageCase{"lower_case_cell_type", example_with(15, "    cell_type: tri3"),
                        "element_blocks.TRI3.cell_type: unknown variant `tri3`, expected one of `VERTEX`, "
                        "`SEG2`, `SEG3`, `SEG4`, `SPLINE`, `TRI3`, `TRI6`, `TRI7`, `QUAD4`, `QUAD8`, `QUAD9`, "
                        "`PGON`, `TET4`, `TET10`, `HEX8`, `HEX21`, `PHED` at line 15 column 16"},
        YamlMessageCase{"unknown_block_key", example_with(14, "  TRI4:"),
                        "element_blocks: unknown variant `TRI4`, expected one of `VERTEX`, `SEG2`, `SEG3`, "
                        "`SEG4`, `SPLINE`, `TRI3`, `TRI6`, `TRI7`, `QUAD4`, `QUAD8`, `QUAD9`, `PGON`, `TET4`, "
                        "`TET10`, `HEX8`, `HEX21`, `PHED` at line 14 column 3"},
        YamlMessageCase{"unknown_array_member", example_with(2, "  v: 1\n  w: 1"),
                        "coords: unknown field `w`, expected one of `v`, `dim`, `data` at line 3 column 3"},
        YamlMessageCase{"array_version_2", example_with(2, "  v: 2"), "coords: unknown array version: 2 at line 2 column 3"},
        YamlMessageCase{"array_version_256", example_with(2, "  v: 256"),
                        "coords.v: invalid value: integer `256`, expected an array version from 0 to 255 at line 2 column 6"},
        YamlMessageCase{"data_longer_than_dim", example_with(12, "  - 1.0\n  - 2.0"),
                        "coords: data and dimension must match in size at line 2 column 3"},
        YamlMessageCase{"block_without_cell_type",
                        "coords: {v: 1, dim: [0, 2], data: []}\nelement_blocks:\n  TRI3: {comment: x}\n",
                        "element_blocks.TRI3: missing field `cell_type` at line 3 column 9"},
        YamlMessageCase{"second_document_after_a_bad_one",
                        "coords: {v: 1, dim: [0, 2], data: [x]}\nelement_blocks: {}\n---\n",
                        "deserializing from YAML containing more than one document is not supported"},
        YamlMessageCase{"flow_mapping_opened_at_the_end", "coords: {v: 1, dim: [0, 2], data: [x]}\nelement_blocks: {\n",
                        "did not find expected node content at line 3 column 1, while parsing a flow node"},
        YamlMessageCase{"unknown_anchor_for_a_member", "coords: {v: 1, dim: [0, 2], data: [x]}\nelement_blocks: *nowhere\n",
                        "unknown anchor at line 2 column 17"},
        YamlMessageCase{"block_left_empty", "coords: {v: 1, dim: [0, 2], data: []}\nelement_blocks:\n  TRI3:\n",
                        "element_blocks.TRI3: missing field `cell_type` at line 3 column 8"},
        YamlMessageCase{"flow_mapping_not_closed", "coords: {v: 1, dim: [0, 2], data: []\n",
                        "did not find expected ',' or '}' at line 2 column 1, while parsing a flow mapping at line 1 column 9"},
        YamlMessageCase{"invalid_utf8_byte", "coords: \xff\n", "invalid leading UTF-8 octet at position 8"},
        YamlMessageCase{"node_out_of_range", example_with(23, "      - 9"),
                        "TRI3 connectivity refers to node 9 but the mesh has 3 nodes"}),
    CaseName{});

TEST(YamlRead, AnchorsAndAliasesAreFollowed) {
  // Anchors reused three ways: a field copied whole as U, connectivity data reused as a group, and
  // dim aliased under the ignored comment member.
  const std::string text = R"(coords: {v: 1, dim: &d [3, 2], data: [0, 0, 1, 0, 0, 1]}
element_blocks:
  TRI3:
    cell_type: TRI3
    connectivity: !Regular {v: 1, dim: [1, 3], data: &c [0, 1, 2]}
    fields: {T: &f {v: 1, dim: [1], data: [0.5]}, U: *f}
    families: {v: 1, dim: [1], data: [0]}
    groups: {left: *c}
comment: *d
)";
  const auto m = expect_mesh(io::yaml::read_yaml_text(text));
  const auto& tri = m.element_blocks.at(ElementType::TRI3);
  EXPECT_EQ(tri.fields.at("U").to_vec(), std::vector<double>{0.5});
  // The group built from the connectivity alias holds all three node ids.
  EXPECT_EQ(tri.groups->at("left"), (std::set<std::uint64_t>{0, 1, 2}));
}

TEST(YamlRead, RepetitionIsBounded) {
  // Nine levels of ten aliases each under an ignored member: a billion nodes if expanded.
  std::string bomb = "coords: {v: 1, dim: [0, 2], data: []}\nelement_blocks: {}\ncomment:\n  a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    // Builds a line such as `  b: &b [*a, *a, ...]`, ten aliases of the previous anchor.
    bomb += std::string("  ") + level + ": &" + level + " [";
    for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", *" : "*") + static_cast<char>(level - 1);
    bomb += "]\n";
  }
  // Refused even though `comment` is ignored by the mesh reader.
  EXPECT_EQ(parse_message(io::yaml::read_yaml_text(bomb)), "repetition limit exceeded");

  // Followed rather than skipped, the same nodes stop within the replay budget: the document's
  // own events (fewer than two per character) plus one million. Pulling stops one event past
  // that budget, so a missing bound fails here instead of expanding a billion nodes.
  const std::uint64_t budget = 2 * bomb.size() + 1'000'000;
  io::yaml::EventSource source(bomb);
  ASSERT_TRUE(source.begin_document());
  std::uint64_t delivered = 0;
  std::string failure;
  try {
    // Pulls at most budget + 1 events, so without the bound the loop ends without a failure and
    // the first expectation fails.
    while (delivered <= budget) {
      source.next();
      ++delivered;
    }
  } catch (const io::yaml::SyntaxFailure& f) {
    failure = f.text;
  }
  EXPECT_EQ(failure, "repetition limit exceeded");
  EXPECT_LE(delivered, budget);

  // Few aliases, each delivering a large array into the mesh: bounded by the events delivered.
  std::string wide = "coords: {v: 1, dim: [0, 2], data: []}\nelement_blocks:\n  VERTEX:\n    cell_type: VERTEX\n"
                     "    connectivity: !Regular {v: 1, dim: [0, 1], data: []}\n    families: {v: 1, dim: [0], data: []}\n"
                     "    groups: {}\n    fields:\n      f0: &big {v: 1, dim: [20000], data: [";
  for (int k = 0; k < 20000; ++k) wide += k ? ", 0" : "0";
  wide += "]}\n";
  for (int k = 1; k < 400; ++k) wide += "      f" + std::to_string(k) + ": *big\n";
  EXPECT_EQ(parse_message(io::yaml::read_yaml_text(wide)), "repetition limit exceeded");

  // The anchor r names a mapping that aliases itself, and the error points at `*r` in column 38.
  EXPECT_EQ(parse_message(io::yaml::read_yaml_text("coords: &r {v: 1, dim: [0, 2], data: *r}\nelement_blocks: {}\n")),
            "recursion limit exceeded at line 1 column 38");
}

namespace {

std::string repeated(std::string_view unit, std::size_t n) {
  std::string out;
  // Reserves the final size up front, since units are repeated up to a million times.
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A flow sequence nested `n` deep around `inner`.
std::string nested(std::size_t n, std::string_view inner = "") {
  return repeated("[", n) + std::string(inner) + repeated("]", n);
}

// Block mappings, each one line below and one column right of its parent, `n` deep.
std::string staircase(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += std::string(i, ' ') + "a:\n";
  return out;
}

struct NestingCase {
  std::string name;
  std::string text;
  // Any other message is the exact error text expected.
  std::string message;  // "<mesh>" for a document that reads
};

void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

class YamlNesting : public ::testing::TestWithParam<NestingCase> {};

}  // namespace

// The root collection counts, so 128 levels hold and the 129th is refused where it starts,
// without the parser scanning on through the rest of the nest (which used to take minutes
// for a nest of 10^5 and hours for 10^6).
TEST_P(YamlNesting, RefusedAtTheFirstCollectionBeyond128) {
  // Each case checks the exact place of the refusal, so a bound counted one level early or late
  // fails.
  EXPECT_EQ(parse_message(io::yaml::read_yaml_text(GetParam().text)), GetParam().message);
}

// Worked places: `{a: ` is four characters, so the 129th mapping opens at column 4*128+1 = 513,
// and `- ` gives 2*128+1 = 257. After `comment: ` (nine characters) the root counts as one level,
// so the 128th `[` at column 9+128 = 137 is refused. AfterAFailedMember shows depth is checked
// after the coords error instead of giving the coords message. For aliases, anchor A's 60 levels
// add to the alias's own depth, and with the root 1+67+60 = 128 holds while 68 fails at the alias,
// column 3+68+1 = 72. B = [[*A]] is 62 deep, so 1+66+62 = 129 is refused at column 70.
INSTANTIATE_TEST_SUITE_P(
    Cases, YamlNesting,
    ::testing::Values(
        NestingCase{"FlowSequences1e5", repeated("[", 100'000), "recursion limit exceeded at line 1 column 129"},
        NestingCase{"FlowSequences1e6", repeated("[", 1'000'000), "recursion limit exceeded at line 1 column 129"},
        NestingCase{"FlowMappings1e6", repeated("{", 1'000'000), "recursion limit exceeded at line 1 column 129"},
        NestingCase{"FlowMappingValues1e6", repeated("{a: ", 1'000'000), "recursion limit exceeded at line 1 column 513"},
        NestingCase{"BlockSequences1e6", repeated("- ", 1'000'000), "recursion limit exceeded at line 1 column 257"},
        NestingCase{"BlockMappings", staircase(200), "recursion limit exceeded at line 129 column 129"},
        NestingCase{"UnderAnIgnoredMember", kExample + "comment: " + repeated("[", 100'000),
                    "recursion limit exceeded at line 41 column 137"},
        NestingCase{"AfterAFailedMember", "coords: 5\nx: " + repeated("[", 100'000), "recursion limit exceeded at line 2 column 131"},
        NestingCase{"DeepestAllowed", kExample + "comment: " + nested(127) + "\n", "<mesh>"},
        // An alias is as deep as the node it names, even where it is skipped unread.
        NestingCase{"AliasWithinBound", kExample + "a: &A " + nested(60) + "\nb: " + nested(67, "*A") + "\n", "<mesh>"},
        NestingCase{"AliasBeyondBound", kExample + "a: &A " + nested(60) + "\nb: " + nested(68, "*A") + "\n",
                    "recursion limit exceeded at line 42 column 72"},
        NestingCase{"AliasOfAnAliasBeyondBound",
                    kExample + "a: &A " + nested(60) + "\nb: &B [[*A]]\nc: " + nested(66, "*B") + "\n",
                    "recursion limit exceeded at line 43 column 70"},
        NestingCase{"AliasOfAnAliasWithinBound",
                    kExample + "a: &A " + nested(60) + "\nb: &B [[*A]]\nc: " + nested(65, "*B") + "\n", "<mesh>"}),
    CaseName{});
