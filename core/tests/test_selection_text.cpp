/*
 * Checks the debug text of selections in both layouts: `debug_string(s, false)` gives one line,
 * `debug_string(s, true)` the indented one. A table pins the exact text of each kind of selection,
 * and a second table pins the text of floats. Single tests cover string escapes, field comparisons
 * and the indentation of nested text. A last test checks chains too long to spell out, through
 * arithmetic on the size and offsets of their text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "param_names.h"
#include "select/selection_text.h"
#include "select_fixtures.h"

using namespace velkran::testing;

namespace {

// The indented layout puts each item on its own line, four spaces deeper per level, with a comma
// after every item, the last one included.
std::string pretty(const Selection& s) { return debug_string(s, true); }
// Builds a Gt comparison of two named fields, which prints compactly as
// FieldSelection(Gt(Field("T"), Field("U"))).
Selection field_gt(std::string left, std::string right) {
  using velkran::fields::FieldExpr;
  return FieldSelection{FieldSelection::Gt{{velkran::fields::share(FieldExpr::field(std::move(left))),
                                            velkran::fields::share(FieldExpr::field(std::move(right)))}}};
}
std::string compact(const Selection& s) { return debug_string(s, false); }

// One row of the table: the selection and its exact text in each layout; `name` only labels the
// case.
struct Example {
  const char* name;
  Selection selection;
  const char* compact;
  const char* pretty;
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

class Printed : public ::testing::TestWithParam<Example> {};

// The whole text is compared, so one missing comma or space in either layout fails the case.
TEST_P(Printed, InBothLayouts) {
  EXPECT_EQ(compact(GetParam().selection), GetParam().compact);
  EXPECT_EQ(pretty(GetParam().selection), GetParam().pretty);
}

// Empty lists and maps stay on one line in both layouts ("[]", "{}", "QUAD4: []"). Variants with
// named fields print as "Name { key: value }" when compact and one key per line when indented.
INSTANTIATE_TEST_SUITE_P(
    Examples, Printed,
    ::testing::Values(
        Example{"all", all(), "ElementSelection(All)", "ElementSelection(\n    All,\n)"},
        Example{"types", types({T::TRI3, T::QUAD4}), "ElementSelection(Types([TRI3, QUAD4]))",
                "ElementSelection(\n    Types(\n        [\n            TRI3,\n            QUAD4,\n        ],\n    ),\n)"},
        Example{"in_ids", in_ids(ids({{T::TRI3, {0, 2}}})), "ElementSelection(InIds(ElementIds({TRI3: [0, 2]})))",
                "ElementSelection(\n"
                "    InIds(\n"
                "        ElementIds(\n"
                "            {\n"
                "                TRI3: [\n"
                "                    0,\n"
                "                    2,\n"
                "                ],\n"
                "            },\n"
                "        ),\n"
                "    ),\n"
                ")"},
        Example{"dimensions", dimensions({Dimension::D2}), "ElementSelection(Dimensions([D2]))",
                "ElementSelection(\n    Dimensions(\n        [\n            D2,\n        ],\n    ),\n)"},
        Example{"field_comparison", field_gt("T", "U"), "FieldSelection(Gt(Field(\"T\"), Field(\"U\")))",
                "FieldSelection(\n"
                "    Gt(\n"
                "        Field(\n"
                "            \"T\",\n"
                "        ),\n"
                "        Field(\n"
                "            \"U\",\n"
                "        ),\n"
                "    ),\n"
                ")"},
        Example{"exclude_group", exclude("boundary"), "GroupSelection(ExcludeGroup(\"boundary\"))",
                "GroupSelection(\n    ExcludeGroup(\n        \"boundary\",\n    ),\n)"},
        Example{"centroid_circle", circle({0, 0.5}, 0.25), "CentroidSelection(Circle { center: [0.0, 0.5], r: 0.25 })",
                "CentroidSelection(\n"
                "    Circle {\n"
                "        center: [\n"
                "            0.0,\n"
                "            0.5,\n"
                "        ],\n"
                "        r: 0.25,\n"
                "    },\n"
                ")"},
        Example{"node_ids", node_ids(false, {4, 7}), "NodeSelection(Ids { all: false, ids: [4, 7] })",
                "NodeSelection(\n"
                "    Ids {\n"
                "        all: false,\n"
                "        ids: [\n"
                "            4,\n"
                "            7,\n"
                "        ],\n"
                "    },\n"
                ")"},
        Example{"and", and_(all(), include("boundary")),
                "BinarayExpr(BinarayExpr { operator: And, left: ElementSelection(All), right: "
                "GroupSelection(IncludeGroup(\"boundary\")) })",
                "BinarayExpr(\n"
                "    BinarayExpr {\n"
                "        operator: And,\n"
                "        left: ElementSelection(\n"
                "            All,\n"
                "        ),\n"
                "        right: GroupSelection(\n"
                "            IncludeGroup(\n"
                "                \"boundary\",\n"
                "            ),\n"
                "        ),\n"
                "    },\n"
                ")"},
        Example{"not_node_bbox", not_(node_bbox(true, {0, 0, 0}, {1, 1, 1})),
                "NotExpr(NodeSelection(BBox { all: true, min: [0.0, 0.0, 0.0], max: [1.0, 1.0, 1.0] }))",
                "NotExpr(\n"
                "    NodeSelection(\n"
                "        BBox {\n"
                "            all: true,\n"
                "            min: [\n"
                "                0.0,\n"
                "                0.0,\n"
                "                0.0,\n"
                "            ],\n"
                "            max: [\n"
                "                1.0,\n"
                "                1.0,\n"
                "                1.0,\n"
                "            ],\n"
                "        },\n"
                "    ),\n"
                ")"},
        Example{"empty_types", types({}), "ElementSelection(Types([]))",
                "ElementSelection(\n    Types(\n        [],\n    ),\n)"},
        Example{"empty_ids", in_ids(ids({})), "ElementSelection(InIds(ElementIds({})))",
                "ElementSelection(\n    InIds(\n        ElementIds(\n            {},\n        ),\n    ),\n)"},
        Example{"type_without_indices", in_ids(ids({{T::QUAD4, {}}})), "ElementSelection(InIds(ElementIds({QUAD4: []})))",
                "ElementSelection(\n    InIds(\n        ElementIds(\n            {\n                QUAD4: [],\n"
                "            },\n        ),\n    ),\n)"},
        Example{"centroid_sphere", sphere({1, -2, 3}, 0.00001),
                "CentroidSelection(Sphere { center: [1.0, -2.0, 3.0], r: 1e-5 })",
                "CentroidSelection(\n    Sphere {\n        center: [\n            1.0,\n            -2.0,\n"
                "            3.0,\n        ],\n        r: 1e-5,\n    },\n)"},
        Example{"node_rect", node_rect(false, {1e20, 0.0001}, {2, -0.0}),
                "NodeSelection(Rect { all: false, min: [1e20, 0.0001], max: [2.0, -0.0] })",
                "NodeSelection(\n    Rect {\n        all: false,\n        min: [\n            1e20,\n"
                "            0.0001,\n        ],\n        max: [\n            2.0,\n            -0.0,\n        ],\n"
                "    },\n)"}),
    CaseName{});

// Every float of a selection prints in the shortest form that reads back, with the exponent rules.
class RadiusText : public ::testing::TestWithParam<std::pair<double, const char*>> {};

TEST_P(RadiusText, PrintsTheShortestRoundTrip) {
  EXPECT_EQ(compact(circle({0, 0}, GetParam().first)),
            std::string("CentroidSelection(Circle { center: [0.0, 0.0], r: ") + GetParam().second + " })");
}

// gtest names may hold only letters, digits and underscores, so each case is named through
// number_name from its expected text, which contains "-", "." or "e".
INSTANTIATE_TEST_SUITE_P(Samples, RadiusText,
                         ::testing::Values(std::pair{1.0, "1.0"}, std::pair{0.5, "0.5"}, std::pair{-2.25, "-2.25"},
                                           std::pair{0.0001, "0.0001"}, std::pair{1e-5, "1e-5"},
                                           std::pair{1.5e-7, "1.5e-7"}, std::pair{1e16, "1e16"},
                                           std::pair{100.0, "100.0"},
                                           std::pair{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                                           std::pair{std::numeric_limits<double>::infinity(), "inf"},
                                           std::pair{-std::numeric_limits<double>::infinity(), "-inf"},
                                           std::pair{-0.0, "-0.0"}),
                         [](const auto& info) { return number_name(info.param.second); });

TEST(SelectionText, GroupNamesAreEscapedSoTheLinesStay) {
  // The length 12 keeps the embedded NUL and the "f" after it, which a C string would cut off. The
  // quote, backslash, newline, tab, carriage return and NUL each print as a two-character escape,
  // so the text stays on one line.
  EXPECT_EQ(compact(include(std::string("a\"b\\c\nd\te\r\0f", 12))),
            "GroupSelection(IncludeGroup(\"a\\\"b\\\\c\\nd\\te\\r\\0f\"))");
  EXPECT_EQ(compact(include("it's \x01 e\xcc\x81")), "GroupSelection(IncludeGroup(\"it's \\u{1} e\\u{301}\"))");
  EXPECT_EQ(pretty(include("two\nlines")), "GroupSelection(\n    IncludeGroup(\n        \"two\\nlines\",\n    ),\n)");
}

TEST(SelectionText, FieldComparisonsNameTheirVariantAndIndentTheirExpressions) {
  using velkran::fields::FieldExpr;
  using velkran::fields::share;
  const auto half = [] { return share(FieldExpr::scalar(0.5)); };
  // A scalar constant prints as the debug text of a zero-dimensional array, on whichever side of
  // the comparison it stands.
  const std::string half_text = "Array(0.5, shape=[], strides=[], layout=CFcf (0xf), dynamic ndim=0)";
  EXPECT_EQ(compact(FieldSelection{FieldSelection::Geq{{share(FieldExpr::x()), half()}}}),
            "FieldSelection(Geq(X, " + half_text + "))");
  EXPECT_EQ(compact(FieldSelection{FieldSelection::Lt{{half(), share(FieldExpr::y())}}}),
            "FieldSelection(Lt(" + half_text + ", Y))");
  EXPECT_EQ(compact(FieldSelection{FieldSelection::Leq{{share(FieldExpr::z()), share(FieldExpr::z())}}}),
            "FieldSelection(Leq(Z, Z))");
  // A null operand prints as None.
  EXPECT_EQ(compact(FieldSelection{FieldSelection::Eq{{share(FieldExpr::nx()), nullptr}}}), "FieldSelection(Eq(Nx, None))");
  EXPECT_EQ(compact(FieldSelection{FieldSelection::Neq{{share(FieldExpr::ny()), share(FieldExpr::nz())}}}),
            "FieldSelection(Neq(Ny, Nz))");
  const Selection normal_above_t =
      FieldSelection{FieldSelection::Gt{{share(FieldExpr::index(FieldExpr::normal(), {0})), share(FieldExpr::field("T"))}}};
  // The index prints as its base and its index list, both one level deeper, and the whole
  // comparison moves one level in under NotExpr.
  EXPECT_EQ(pretty(not_(normal_above_t)),
            "NotExpr(\n"
            "    FieldSelection(\n"
            "        Gt(\n"
            "            Index(\n"
            "                Normal,\n"
            "                [\n"
            "                    0,\n"
            "                ],\n"
            "            ),\n"
            "            Field(\n"
            "                \"T\",\n"
            "            ),\n"
            "        ),\n"
            "    ),\n"
            ")");
}

TEST(SelectionText, EveryNestingLevelIndentsTheWholeInnerText) {
  const Selection inner = and_(all(), types({T::TRI3}));
  const std::string inner_text = pretty(inner);
  const std::string text = pretty(or_(not_(inner), all()));
  // The And sits two levels below the Or's field line: "left: NotExpr(" then its item.
  std::string indented;
  // Prefixes twelve spaces to every line but the first, which follows spaces already present in
  // the searched text.
  for (std::size_t start = 0; start < inner_text.size();) {
    const auto end = inner_text.find('\n', start);
    const auto line = inner_text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    indented += (start == 0 ? "" : "            ") + line;
    // Without the npos check, end + 1 would wrap to 0 and the loop would start over.
    start = end == std::string::npos ? inner_text.size() : end + 1;
  }
  // Twelve spaces is three levels: BinarayExpr's item at four, its "left:" field at eight, and
  // NotExpr's item at twelve. NotExpr's closing "),", sits back at eight.
  EXPECT_NE(text.find("left: NotExpr(\n            " + indented + ",\n        ),\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), ')');
}

TEST(SelectionText, ChainsHundredsOfThousandsDeepPrintWithoutRecursion) {
  constexpr int kDepth = 100000;
  Selection nots = all();
  Selection ands = all();
  for (int i = 0; i < kDepth; ++i) {
    nots = not_(std::move(nots));
    // Each and_ takes the chain so far as its left side, so the innermost ElementSelection(All)
    // comes after every opening text.
    ands = and_(std::move(ands), types({}));
  }
  const std::string n = compact(nots);
  // Each NotExpr adds "NotExpr(" and ")", 9 characters, so the size is 9 × 100000 + 21 = 900021.
  EXPECT_EQ(n.size(), kDepth * std::string("NotExpr()").size() + std::string("ElementSelection(All)").size());
  EXPECT_EQ(n.substr(0, 16), "NotExpr(NotExpr(");
  const std::string a = compact(ands);
  const std::string open = "BinarayExpr(BinarayExpr { operator: And, left: ";
  const std::string close = ", right: ElementSelection(Types([])) })";
  // Each level adds `open` (47 characters) and `close` (39), 86 per level, so the text is about
  // 8.6 million characters.
  EXPECT_EQ(a.size(), kDepth * (open.size() + close.size()) + std::string("ElementSelection(All)").size());
  EXPECT_TRUE(a.starts_with(open + open));
  // All opening texts come first, so the innermost selection starts at 100000 × 47, with the
  // closings following it in a row.
  EXPECT_EQ(a.find("ElementSelection(All)" + close + close), kDepth * open.size());
  // The indented text grows with the square of the depth; a few thousand levels show its shape.
  Selection deep = all();
  // At 2000 levels the opening and closing lines carry about 8 × 2000² / 2 = 16 million spaces.
  for (int i = 0; i < 2000; ++i) deep = not_(std::move(deep));
  const std::string p = pretty(deep);
  // The i-th NotExpr from the outside opens at 4i spaces. So ElementSelection( sits at 4 × 2000
  // and its All at 4 × 2001, and each closing line steps back four spaces.
  EXPECT_NE(p.find(std::string(4 * 2001, ' ') + "All,\n" + std::string(4 * 2000, ' ') + "),\n" +
                   std::string(4 * 1999, ' ') + "),\n"),
            std::string::npos);
  // The outermost NotExpr's item closes at four spaces with a comma, and the text ends in a bare
  // ")".
  EXPECT_EQ(p.substr(p.size() - 8), "    ),\n)");
}

}  // namespace
