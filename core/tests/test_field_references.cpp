// What expressions and selections name of a mesh, read off their trees.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "field_fixtures.h"
#include "fields/field_references.h"
#include "select/field_references.h"
#include "select_fixtures.h"

using namespace velkran::testing;
using namespace velkran::fields;
using velkran::tools::transfer::FieldNature;
namespace sel = velkran::select;

namespace {

using Names = std::vector<std::string_view>;

FieldExpr f(const char* name) { return FieldExpr::field(name); }
FieldExpr moved() { return FieldExpr::transfer(tri(iota({2})), nullptr, Dimension::D2, 0.0, FieldNature::Intensive); }

Names names_of(const FieldExpr& e) {
  Names out;
  field_references(e, out);
  return out;
}

Selection compare(FieldExpr left, FieldExpr right) {
  return FieldSelection{FieldSelection::Gt{{share(std::move(left)), share(std::move(right))}}};
}

// Field f on both blocks of dimension 2, g on the triangles only, h on a segment.
UMeshBase named_fields_mesh() {
  UMeshBase m = two_tris_and_a_quad();
  m.add_element(SEG2, std::vector<std::uint64_t>{0, 1});
  for (auto& [t, b] : m.element_blocks) b.fields["f"] = ArrayF64(Shape{b.len()});
  m.element_blocks.at(TRI3).fields["g"] = ArrayF64(Shape{2});
  m.element_blocks.at(SEG2).fields["h"] = ArrayF64(Shape{1});
  return m;
}

}  // namespace

// Left to right as written, repeats kept; a transfer's values come from another mesh.
TEST(FieldReferences, NamesComeOutAsTheExpressionIsWritten) {
  EXPECT_EQ(names_of(FieldExpr::add(f("f"), FieldExpr::mul(f("g"), f("f")))), (Names{"f", "g", "f"}));
  EXPECT_EQ(names_of(FieldExpr::unary(UnaryOp::Sqrt, FieldExpr::index(FieldExpr::sub(f("a"), moved()), {0}))),
            (Names{"a"}));
  EXPECT_TRUE(names_of(FieldExpr::add(moved(), FieldExpr::measure())).empty());
  EXPECT_TRUE(names_fields(FieldExpr::mul(FieldExpr::x(), f("t"))));
  EXPECT_FALSE(names_fields(FieldExpr::mul(FieldExpr::x(), moved())));

  const Selection s = and_(compare(f("f"), FieldExpr::scalar(1.0)), not_(compare(FieldExpr::scalar(0.0), f("g"))));
  Names out;
  sel::field_references(s, out);
  EXPECT_EQ(out, (Names{"f", "g"}));
  EXPECT_TRUE(sel::names_fields(or_(include("grp"), compare(f("f"), f("f")))));
  EXPECT_FALSE(sel::names_fields(diff(all(), include("f"))));
}

TEST(FieldReferences, ConstantsAreArraysCombinedByArithmeticFunctionsAndIndexing) {
  EXPECT_TRUE(is_constant(FieldExpr::scalar(2.0)));
  EXPECT_TRUE(is_constant(FieldExpr::index(FieldExpr::mul(FieldExpr::array(iota({3})), FieldExpr::scalar(2.0)), {1})));
  EXPECT_TRUE(is_constant(FieldExpr::unary(UnaryOp::Cos, FieldExpr::scalar(1.0))));
  for (const FieldExpr& e : {f("f"), FieldExpr::measure(), FieldExpr::nz(), moved(),
                             FieldExpr::add(FieldExpr::scalar(1.0), FieldExpr::centroid())}) {
    EXPECT_FALSE(is_constant(e)) << name(e.kind());
  }
}

// The first name missing where the tree would be evaluated (or anywhere at all) is refused; later
// ones are not looked at.
TEST(FieldReferences, TheFirstFieldMissingAtTheDimensionIsRefused) {
  const UMeshBase m = named_fields_mesh();
  const FieldExpr fgh = FieldExpr::add(f("f"), FieldExpr::mul(f("g"), f("h")));
  EXPECT_EQ(failure([&] { require_fields_at(m, fgh, Dimension::D2); }),
            "value error: expression references field 'g' which is not available on dimension 2 elements");
  EXPECT_EQ(failure([&] { require_fields_at(m, f("h"), Dimension::D1); }), "<none>");
  EXPECT_EQ(failure([&] { require_fields_at(m, FieldExpr::add(moved(), FieldExpr::measure()), Dimension::D2); }),
            "<none>");
  EXPECT_EQ(failure([&] { sel::require_fields_at(m, compare(f("h"), f("g")), Dimension::D1); }),
            "value error: selection references field 'g' which is not available on dimension 1 elements");
  EXPECT_EQ(failure([&] { require_fields_stored(m, FieldExpr::add(f("h"), FieldExpr::mul(f("x"), f("y")))); }),
            "value error: expression references unknown field 'x'");
  EXPECT_EQ(failure([&] { require_fields_stored(m, FieldExpr::add(f("h"), f("g"))); }), "<none>");
}
