/*
 * Tests selection by comparing two field expressions. A FieldSelection holds a comparison kind and
 * two shared operand trees. Select evaluates both operands over a mesh view at a target dimension,
 * which is either given or inferred from where the fields are stored. An element is kept only when
 * every component passes after the operands are broadcast against each other. The comparison core,
 * map_zip_where, is also tested directly on FieldBase values across memory layouts, pool sizes and
 * lengths. Other tests cover the stops raised before any value is compared, which operand of an
 * and_ runs first, sharing on copy, and combination with the set operators.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "field_fixtures.h"
#include "fields/evaluate.h"
#include "fields/map_zip_where.h"
#include "param_names.h"
#include "select/field_filter.h"
#include "select_fixtures.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using velkran::fields::FieldExpr;
namespace transfer = velkran::tools::transfer;

namespace {

using FS = FieldSelection;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds one FieldSelection of the given predicate kind. Both operand trees go behind shared
// pointers, so copies of the selection reuse them instead of duplicating the trees.
template <class Kind>
Selection compare(FieldExpr left, FieldExpr right) {
  return FieldSelection{Kind{{velkran::fields::share(std::move(left)), velkran::fields::share(std::move(right))}}};
}
Selection gt(FieldExpr l, FieldExpr r) { return compare<FS::Gt>(std::move(l), std::move(r)); }
Selection lt(FieldExpr l, FieldExpr r) { return compare<FS::Lt>(std::move(l), std::move(r)); }
FieldExpr named(std::string name) { return FieldExpr::field(std::move(name)); }
FieldExpr number(double v) { return FieldExpr::scalar(v); }
FieldExpr list(ArrayBuffer<double> v) { return FieldExpr::array(ArrayF64::from_vec(std::move(v))); }

// `n` triangles over the same three nodes, with the listed fields on their block.
UMeshBase triangles(std::size_t n, std::map<std::string, ArrayF64> fields = {}) {
  // Three 2-D nodes that every triangle reuses, so all triangles have the same geometry and only
  // their field values tell them apart.
  UMeshBase m(f64s({3, 2}, {0, 0, 1, 0, 0, 1}));
  for (std::size_t i = 0; i < n; ++i) m.add_element(T::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  // Each array's first axis must match n, unless the array is 0-d and holds one value for the
  // whole block, like "c" further down.
  for (auto& [name, values] : fields) m.element_blocks.at(T::TRI3).fields[name] = std::move(values);
  return m;
}

// Three SEG2 and three TRI3 with the field T on the triangles.
UMeshBase segments_and_triangles(ArrayF64 t) {
  auto m = triangles(3, {{"T", std::move(t)}});
  for (int i = 0; i < 3; ++i) m.add_element(T::SEG2, std::vector<std::uint64_t>{0, 1});
  return m;
}

// Runs select with explicit candidates and dimension, and flattens the result into plain ids for
// comparison.
ElementIds on(const UMeshBase& m, const Selection& s, ElementIdsSet candidates, std::optional<Dimension> dim) {
  return contents(s.select(m.view(), std::move(candidates), dim));
}

}  // namespace

TEST(FieldComparison, WorkedExampleWithOneAndTwoComponents) {
  const auto candidates = [] { return set_of({{T::SEG2, {0, 1, 2}}, {T::TRI3, {0, 1}}}); };
  const auto scalar = segments_and_triangles(f64s({3}, {0.2, 0.7, 0.9}));
  // Worked example: the segments are dropped at D2; triangle 0 has 0.2, which is not above 0.5;
  // triangle 1 has 0.7 and passes. Triangle 2 also has 0.9 but is not a candidate.
  EXPECT_EQ(on(scalar, gt(named("T"), number(0.5)), candidates(), Dimension::D2), ids({{T::TRI3, {1}}}));
  // Without explicit candidates every element is considered. T lives on TRI3, so the inferred
  // dimension is D2 and triangles 1 and 2 pass.
  EXPECT_EQ(selected(scalar, gt(named("T"), number(0.5))), ids({{T::TRI3, {1, 2}}}));  // dimension inferred from T
  const auto pairs = segments_and_triangles(f64s({3, 2}, {0.6, 0.4, 0.7, 0.8, 0.9, 0.1}));
  // Each triangle needs both components above 0.5: (0.6, 0.4) fails, (0.7, 0.8) passes, (0.9, 0.1)
  // fails.
  EXPECT_EQ(on(pairs, gt(named("T"), number(0.5)), candidates(), Dimension::D2), ids({{T::TRI3, {1}}}));
  EXPECT_EQ(selected(pairs, gt(named("T"), number(0.5))), ids({{T::TRI3, {1}}}));
}

namespace {

struct PredicateCase {
  const char* name;
  Selection selection;
  std::vector<std::uint64_t> want;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const PredicateCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class Comparisons : public ::testing::TestWithParam<PredicateCase> {};

// Two components per element, left L against right R:
//   0 equal   1 partly equal   2 NaN left   3 -0.0 vs 0.0 and inf vs 1e308   4 greater   5 smaller
//   6 NaN right with the other component different
TEST_P(Comparisons, TakeAnElementWhenEveryComponentPasses) {
  // Traced: Gt keeps only row 4 because -0.0 > 0.0 is false. Geq adds row 0, row 1 (1 ≥ 1, 5 ≥ 2)
  // and row 3 (-0.0 equals 0.0, and inf ≥ 1e308). Leq drops row 3 on inf and row 1 on 5 ≤ 2. Any
  // NaN fails every predicate except Neq. Neq still needs every component to differ, so rows 1 and
  // 3 fail, while row 6 passes with 1 ≠ NaN and 2 ≠ 3.
  const auto m = triangles(7, {{"L", f64s({7, 2}, {1, 2, 1, 5, kNaN, 3, -0.0, kInf, 3, 4, 0, 0, 1, 2})},
                               {"R", f64s({7, 2}, {1, 2, 1, 2, 1, 2, 0.0, 1e308, 1, 2, 1, 2, kNaN, 3})}});
  EXPECT_EQ(selected(m, GetParam().selection), ids({{T::TRI3, GetParam().want}}));
}

INSTANTIATE_TEST_SUITE_P(
    NaNAndPartlyEqual, Comparisons,
    ::testing::Values(PredicateCase{"Gt", compare<FS::Gt>(named("L"), named("R")), {4}},
                      PredicateCase{"Geq", compare<FS::Geq>(named("L"), named("R")), {0, 1, 3, 4}},
                      PredicateCase{"Lt", compare<FS::Lt>(named("L"), named("R")), {5}},
                      PredicateCase{"Leq", compare<FS::Leq>(named("L"), named("R")), {0, 5}},
                      PredicateCase{"Eq", compare<FS::Eq>(named("L"), named("R")), {0}},
                      PredicateCase{"Neq", compare<FS::Neq>(named("L"), named("R")), {2, 4, 5, 6}}),
    CaseName{});

namespace {

struct StretchCase {
  const char* name;
  Selection selection;
  std::vector<std::uint64_t> want;  // the passing triangles (none drops the type), unless it stops
  // A case that expects a stop only checks this message; want is not compared.
  const char* stop = "<no stop>";
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class Stretching : public ::testing::TestWithParam<StretchCase> {};

// A comparison stretches onto its operand with more axes, or else onto the right one; four
// triangles with fields of several shapes.
TEST_P(Stretching, OntoMoreAxesOrElseOntoTheRight) {
  // Shapes: s is [4], s1 is [4, 1], v is [4, 3], m is [4, 3, 3], none is [4, 0] with no components
  // at all, and c is 0-d and holds one value for the whole block.
  const auto m = triangles(4, {{"s", f64s({4}, {-1, 2, 3, 0.5})},
                               {"s1", f64s({4, 1}, {-1, 2, 3, 0.5})},
                               {"v", f64s({4, 3}, {1, 2, 3, 0, 1, 1, 2, 2, 2, -1, 5, 5})},
                               {"m", f64s({4, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                      1, 1, 1, 1, 0, 1, 1, 1, 1,  //
                                                      2, 2, 2, 2, 2, 2, 2, 2, 2,  //
                                                      1, 1, 1, 1, 1, 1, 1, 1, -1})},
                               {"none", ArrayF64(Shape{4, 0})},
                               {"c", ArrayF64::scalar(2)}});
  ElementIds got;
  // stop_text returns the stop's message, or "<no stop>" when the call finishes. The selection
  // result is only meaningful in the second case.
  const auto text = stop_text([&] { got = selected(m, GetParam().selection); });
  EXPECT_EQ(text, GetParam().stop);
  if (text == "<no stop>") {
    // An empty want means no triangle passed. The result then has no TRI3 entry at all rather than
    // an empty list.
    EXPECT_EQ(got, GetParam().want.empty() ? ElementIds{} : ids({{T::TRI3, GetParam().want}}));
  }
}

// Traces: s1 [4, 1] against v [4, 3] has equal axis counts, so s1 stretches onto v: -1 fails
// against (1, 2, 3), 2 passes against (0, 1, 1), 3 passes against (2, 2, 2), and 0.5 fails against
// (-1, 5, 5). Swapped, v cannot stretch onto [4, 1]. For s against a one-value list, [4] onto [1]
// stops. With zero components nothing can fail, so all four triangles pass. The five-value list
// passes at 0, 2, 3 and 4, but the block has four triangles and 0, 2, 3 remain.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Stretching,
    ::testing::Values(
        StretchCase{"number right", gt(named("s"), number(0.5)), {1, 2}},
        StretchCase{"number left", lt(number(0.5), named("s")), {1, 2}},
        StretchCase{"list against vectors", gt(named("v"), list({0, 0, 0})), {0, 2}},
        StretchCase{"list left against vectors", lt(list({0, 0, 0}), named("v")), {0, 2}},
        StretchCase{"single component against three", compare<FS::Geq>(named("s1"), named("v")), {1, 2}},
        StretchCase{"all nine of a matrix", gt(named("m"), number(0)), {0, 2}},
        StretchCase{"no components pass", gt(named("none"), number(1e300)), {0, 1, 2, 3}},
        StretchCase{"three components against one", compare<FS::Geq>(named("v"), named("s1")), {},
                    "cannot broadcast an array of shape [4, 3] onto shape [4, 1]"},
        StretchCase{"per-element values against a one-element list", gt(named("s"), list({0.5})), {},
                    "cannot broadcast an array of shape [4] onto shape [1]"},
        StretchCase{"two numbers hold for the whole block", gt(number(1), number(0)), {0, 1, 2, 3}},
        StretchCase{"two numbers fail for the whole block", gt(number(0), number(1)), {}},
        StretchCase{"a value stored for the whole block", gt(named("c"), number(1)), {0, 1, 2, 3}},
        StretchCase{"a list against a number counts as its elements", gt(list({1, -1, 2, 7, 9}), number(0)), {0, 2, 3}}),
    CaseName{});

// Both operands must carry the same element types. TRI3 (1, 5) against 4 keeps element 1. The
// QUAD4 rows (1, 1), (2, 2), (9, 0) all fail against 4 but still appear with an empty list.
// Swapped, 4 beats 1 but not 5, and beats (1, 1) and (2, 2) but not (9, 0).
TEST(FieldComparison, MapZipWhereListsEveryTypeOfTheLeftOperandEvenWithoutPasses) {
  using velkran::fields::map_zip_where;
  const auto both = field_of({{TRI3, f64s({2}, {1, 5})}, {QUAD4, f64s({3, 2}, {1, 1, 2, 2, 9, 0})}});
  const auto right = field_of({{TRI3, ArrayF64::scalar(4)}, {QUAD4, ArrayF64::scalar(4)}});
  const auto greater = [](double a, double b) { return a > b; };
  EXPECT_EQ(map_zip_where(both, right, greater), ids({{TRI3, {1}}, {QUAD4, {}}}));
  EXPECT_EQ(map_zip_where(right, both, greater), ids({{TRI3, {0}}, {QUAD4, {0, 1}}}));
  // Column-major and reversed storage read the same values.
  const auto twisted = field_of({{TRI3, strided(f64s({2}, {1, 5}))}, {QUAD4, column_major(f64s({3, 2}, {1, 1, 2, 2, 9, 0}))}});
  EXPECT_EQ(map_zip_where(twisted, right, greater), ids({{TRI3, {1}}, {QUAD4, {}}}));
  // Per-element 2 x 3 matrices, stored column-major, against one matrix for all: the second row
  // of element 0 (4, 5, 6 against 5, 0, 0) fails.
  const auto matrices = tri(column_major(iota({2, 2, 3})));
  const auto threshold = tri(f64s({2, 3}, {0, 0, 0, 5, 0, 0}));
  EXPECT_EQ(map_zip_where(matrices, threshold, greater), ids({{TRI3, {1}}}));
  EXPECT_EQ(map_zip_where(threshold, matrices, [](double a, double b) { return a < b; }), ids({{TRI3, {1}}}));
  // For != every component must differ. Both matrices passing means no entry of either equals the
  // threshold at its position, while element 0 still fails > and < on its second row.
  EXPECT_EQ(map_zip_where(threshold, matrices, [](double a, double b) { return a != b; }), ids({{TRI3, {0, 1}}}));
  // The type sets differ (TRI3 and QUAD4 against TRI3 alone), so this stops before any value is
  // read.
  EXPECT_EQ(stop_text([&] { map_zip_where(both, tri(ArrayF64::scalar(1)), greater); }),
            "Fields with element types [TRI3, QUAD4], [TRI3] are not compatible for operation");
  // Two empty fields leave no element type to compare on.
  EXPECT_EQ(stop_text([&] { map_zip_where(FieldBase{}, FieldBase{}, greater); }),
            "a field comparison needs operands with at least one element type");
}

// Large enough to be split into parts. The expected list comes from a serial loop requiring both
// sine components to be positive, and pool sizes 1 and 8 must agree with it and with each other.
TEST(FieldComparison, LargeBlocksGiveTheSameElementsOnEveryPoolSize) {
  constexpr std::size_t n = 100000;
  std::vector<double> v(n * 2);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i));
  const auto left = tri(f64s({n, 2}, v));
  const auto zero = tri(ArrayF64::scalar(0));
  std::vector<std::uint64_t> want;
  for (std::size_t i = 0; i < n; ++i) {
    if (v[2 * i] > 0 && v[2 * i + 1] > 0) want.push_back(i);
  }
  const auto [one, eight] =
      on_pools_1_and_8([&] { return velkran::fields::map_zip_where(left, zero, [](double a, double b) { return a > b; }); });
  EXPECT_EQ(one, ids({{TRI3, want}}));
  EXPECT_EQ(eight, one);
}

// One value per element in every layout a comparison reads it from (a field against a constant,
// two fields, a constant against a field, a column read with a stride), NaN and infinities among
// the values, over lengths around the 64 elements of a word, with every predicate (each also
// written for doubles alone, which compares value by value): the passing elements are those a
// plain loop finds.
class OneValuePerElement : public ::testing::TestWithParam<std::size_t> {};

namespace {

// Applies pred to the values l(i) and r(i) the fields hold at element i to build the expected ids,
// then checks map_zip_where over the fields. The label "what" names the failing combination.
template <class Pred>
void expect_plain_loop(const FieldBase& left, const FieldBase& right, const std::function<double(std::size_t)>& l,
                       const std::function<double(std::size_t)>& r, std::size_t n, Pred pred, const std::string& what) {
  std::vector<std::uint64_t> want;
  for (std::size_t i = 0; i < n; ++i) {
    if (pred(l(i), r(i))) want.push_back(i);
  }
  EXPECT_EQ(velkran::fields::map_zip_where(left, right, pred), ids({{TRI3, want}})) << what;
}

}  // namespace

TEST_P(OneValuePerElement, PassesWhatAPlainLoopPasses) {
  const std::size_t n = GetParam();
  std::vector<double> a(n), b(n), pairs(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // NaN and the infinities fall at scattered residues, so they land at varying positions inside
    // and across words. In b, -inf goes where a has +inf, so both signs meet.
    a[i] = i % 7 == 3 ? kNaN : i % 11 == 5 ? kInf : std::sin(static_cast<double>(i));
    b[i] = i % 13 == 4 ? kNaN : i % 17 == 2 ? -kInf : std::cos(static_cast<double>(i));
    pairs[2 * i] = b[i];
    pairs[2 * i + 1] = a[i];
  }
  const ArrayF64 column = f64s({n, 2}, pairs).transposed().index_axis0(0);  // b, every other value
  // These give the value each layout's field holds at element i. at reads the vector by reference;
  // one returns the same constant for every element.
  const auto at = [](const std::vector<double>& v) { return [&v](std::size_t i) { return v[i]; }; };
  const auto one = [](double c) { return [c](std::size_t) { return c; }; };
  struct Layout {
    const char* what;
    FieldBase left, right;
    std::function<double(std::size_t)> l, r;
  };
  const Layout layouts[] = {
      {"field against a constant", tri(f64s({n}, a)), tri(ArrayF64::scalar(0.25)), at(a), one(0.25)},
      {"field against NaN", tri(f64s({n}, a)), tri(ArrayF64::scalar(kNaN)), at(a), one(kNaN)},
      {"two fields", tri(f64s({n}, a)), tri(f64s({n}, b)), at(a), at(b)},
      {"constant against a field", tri(ArrayF64::scalar(0.25)), tri(f64s({n}, b)), one(0.25), at(b)},
      {"strided column", tri(column), tri(f64s({n}, a)), at(b), at(a)},
  };
  for (const auto& x : layouts) {
    const std::string what = std::to_string(n) + " elements, " + x.what;
    expect_plain_loop(x.left, x.right, x.l, x.r, n, [](auto p, auto q) { return p > q; }, what + ", >");
    expect_plain_loop(x.left, x.right, x.l, x.r, n, [](auto p, auto q) { return p >= q; }, what + ", >=");
    expect_plain_loop(x.left, x.right, x.l, x.r, n, [](auto p, auto q) { return p < q; }, what + ", <");
    expect_plain_loop(x.left, x.right, x.l, x.r, n, [](auto p, auto q) { return p <= q; }, what + ", <=");
    expect_plain_loop(x.left, x.right, x.l, x.r, n, [](auto p, auto q) { return p == q; }, what + ", ==");
    expect_plain_loop(x.left, x.right, x.l, x.r, n, [](auto p, auto q) { return p != q; }, what + ", !=");
    expect_plain_loop(x.left, x.right, x.l, x.r, n, [](double p, double q) { return p != q; }, what + ", != on doubles");
  }
}

// 63, 64 and 65 straddle one 64-element word, 640 is exactly ten words, and 1000 ends in a partial
// word.
INSTANTIATE_TEST_SUITE_P(Lengths, OneValuePerElement, ::testing::Values(1, 63, 64, 65, 640, 1000),
                         [](const auto& info) { return std::to_string(info.param) + "_elements"; });

// The x leaf is evaluated per block at D2, so each element compares the mean x of its nodes,
// recomputed below from the connectivity.
TEST(FieldComparison, GeometricLeavesCompareBlockByBlockAtTheTargetDimension) {
  const auto m = jittered_mesh_2d(6);
  const auto coords = m.coords_view();
  // The mean x of each element's nodes, computed here from the connectivity.
  std::map<ElementType, std::vector<std::uint64_t>> right_half;
  for (const auto& [t, block] : m.element_blocks) {
    if (dimension(t) != Dimension::D2) continue;
    auto& list = right_half[t];
    for (std::uint64_t i = 0; i < block.len(); ++i) {
      const auto e = block.element(coords, i);
      double x = 0;
      for (const auto node : e.nodes) x += coords.node(node)[0];
      if (x / static_cast<double>(e.nodes.size()) > 3.1) list.push_back(i);
    }
  }
  // Guards that the mesh really has two D2 element types, so the block-by-block evaluation is
  // exercised.
  ASSERT_EQ(right_half.size(), 2u);
  EXPECT_EQ(selected(m, gt(FieldExpr::x(), number(3.1))), ids(right_half));
  // Only candidates of the target dimension can remain: the segments alone at D1.
  EXPECT_EQ(select_ids(m, gt(FieldExpr::x(), number(-100)), Dimension::D1), ids({{T::SEG2, {0, 1, 2, 3, 4, 5}}}));
}

TEST(FieldComparison, StopsBeforeComparingAnything) {
  // Two TRI3 and a QUAD4 at D2; a transfer that only reaches the triangles.
  auto m = two_tris_and_a_quad();
  m.element_blocks.at(T::TRI3).fields["T"] = f64s({2}, {1, 2});
  m.add_element(T::SEG2, std::vector<std::uint64_t>{0, 1});
  m.element_blocks.at(T::SEG2).fields["S"] = f64s({1}, {1});
  // Two rows, each taking source value 0 with weight 1. The operator fills only the two-triangle
  // TRI3 block.
  transfer::RowSparse rows;
  rows.target_measure = f64s({2}, {1, 1});
  rows.row_ptr = {0, 1, 2};
  rows.src_idx = {0, 0};
  rows.weights = {1, 1};
  const auto to_triangles = [&] {
    auto op = std::make_shared<transfer::TransferOperator>(
        transfer::TransferOperator{transfer::ConstantPiecewise{}, Dimension::D2, Dimension::D2, 1, {{T::TRI3, rows}}});
    return FieldExpr::transfer(tri(f64s({1}, {5})), op, Dimension::D2, 0.0, transfer::FieldNature::Intensive);
  };
  const auto stop = [&](const Selection& s, std::optional<Dimension> dim = std::nullopt) {
    return stop_text([&] { (void)select_ids(m, s, dim); });
  };
  // At D2, x covers TRI3 and QUAD4 while the transfer covers TRI3 alone. The message lists the
  // type sets in operand order, as the swapped call at 386 shows.
  EXPECT_EQ(stop(gt(FieldExpr::x(), to_triangles())),
            "Fields with element types [TRI3, QUAD4], [TRI3] are not compatible for operation");
  EXPECT_EQ(stop(lt(to_triangles(), FieldExpr::x())),
            "Fields with element types [TRI3], [TRI3, QUAD4] are not compatible for operation");
  // T is stored at D2 and S at D1, so no single dimension can be inferred.
  EXPECT_EQ(stop(gt(named("T"), named("S"))),
            "cannot infer a single target dimension for this expression: found mixed dimensions {D1, D2} (normals live "
            "on the hypersurface and referenced fields on their storage dimension); pass an explicit dimension");
  // A given dimension is used as it is; the left operand is evaluated first.
  EXPECT_EQ(stop(gt(named("S"), named("T")), Dimension::D2), "field \"S\" is not stored on the TRI3 block");
  // T exists on TRI3 but not on QUAD4, so the left operand fails at the first block that lacks it,
  // before S is looked at.
  EXPECT_EQ(stop(gt(named("T"), named("S")), Dimension::D2), "field \"T\" is not stored on the QUAD4 block");
  // A null right operand is refused before either side is evaluated.
  EXPECT_EQ(stop(FieldSelection{FS::Neq{{velkran::fields::share(named("T")), nullptr}}}),
            "a field comparison operand is missing");
  // Empty candidates still evaluate both expressions.
  EXPECT_EQ(stop_text([&] { (void)gt(named("nope"), number(0)).select(m.view(), ElementIdsSet(), std::nullopt); }),
            "field \"nope\" is not stored on the TRI3 block");
}

namespace {

struct OrderCase {
  const char* name;
  Selection selection;
  const char* stop;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class AndWithFieldComparisons : public ::testing::TestWithParam<OrderCase> {};

// The candidates hold a triangle past the end of its block: the group filter stops on it, while a
// field comparison first drops it. Which stop arrives shows which operand ran first.
TEST_P(AndWithFieldComparisons, GroupFilterFirstRightOnATie) {
  auto m = triangles(2);
  // Only triangle 0 is in group g. Candidate 99 is past the two-element block, which makes the
  // group filter stop on it.
  m.element_blocks.at(T::TRI3).groups = ArcGroups(GroupMap{{"g", {0}}});
  const auto text = stop_text([&] { (void)GetParam().selection.select(m.view(), set_of({{T::TRI3, {0, 99}}}), std::nullopt); });
  EXPECT_EQ(text, GetParam().stop);
}

const char* const kGroupStop = "index out of bounds: the len is 2 but the index is 99";

// Read from the stops: a group filter runs before a field comparison on either side. Two
// comparisons, or a comparison and a node box, tie and the right operand runs first. The box stop
// comes from giving a 3-component box on a 2-D mesh. An empty left operand does not keep the
// comparison from running.
INSTANTIATE_TEST_SUITE_P(
    Costs, AndWithFieldComparisons,
    ::testing::Values(
        OrderCase{"group right", and_(gt(FieldExpr::x(), number(-1)), include("g")), kGroupStop},
        OrderCase{"group left", and_(include("g"), gt(FieldExpr::x(), number(-1))), kGroupStop},
        OrderCase{"group before a failing comparison", and_(gt(named("a"), number(0)), exclude("g")), kGroupStop},
        OrderCase{"tie: right first", and_(gt(named("a"), number(0)), lt(named("b"), number(0))),
                  "field \"b\" is not stored on the TRI3 block"},
        OrderCase{"tie with a node filter: right first", and_(node_bbox(false, {0, 0, 0}, {1, 1, 1}), gt(named("a"), number(0))),
                  "field \"a\" is not stored on the TRI3 block"},
        OrderCase{"tie with a node filter: left second", and_(gt(FieldExpr::x(), number(-1)), node_bbox(false, {0, 0, 0}, {1, 1, 1})),
                  "Coords should have 3 components."},
        OrderCase{"the comparison drops what no block holds", and_(types({T::TRI3}), and_(include("g"), gt(FieldExpr::x(), number(-1)))),
                  kGroupStop},
        OrderCase{"the comparison runs after an empty first", and_(types({}), gt(named("a"), number(0))),
                  "field \"a\" is not stored on the TRI3 block"}),
    CaseName{});

TEST(FieldComparison, CopiesShareTheExpressionsAndCostOne) {
  const auto left = velkran::fields::share(named("T"));
  const auto right = velkran::fields::share(number(1));
  const Selection s = FieldSelection{FS::Eq{{left, right}}};
  {
    const Selection copy = s;
    // The three owners are the local pointer, s, and the copy; after the copy is destroyed the
    // count falls back to two.
    EXPECT_EQ(left.use_count(), 3);
    EXPECT_EQ(right.use_count(), 3);
  }
  EXPECT_EQ(left.use_count(), 2);
  // A single comparison, whatever its operands, is counted as cost 1.
  EXPECT_EQ(evaluation_cost(s), 1);
}

TEST(FieldComparison, CombinesWithTheSetOperators) {
  const auto m = triangles(5, {{"T", f64s({5}, {0, 1, 2, 3, 4})}});
  // With T = 0..4: T > 2.5 keeps 3 and 4, T < 0.5 keeps 0, and the or gives 0, 3, 4. For xor, T >
  // 0.5 is 1 to 4 and T < 3.5 is 0 to 3, so only 0 and 4 are in exactly one.
  EXPECT_EQ(selected(m, or_(gt(named("T"), number(2.5)), lt(named("T"), number(0.5)))), ids({{T::TRI3, {0, 3, 4}}}));
  EXPECT_EQ(selected(m, not_(gt(named("T"), number(2.5)))), ids({{T::TRI3, {0, 1, 2}}}));
  EXPECT_EQ(selected(m, xor_(gt(named("T"), number(0.5)), lt(named("T"), number(3.5)))), ids({{T::TRI3, {0, 4}}}));
}
