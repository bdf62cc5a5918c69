/*
 * Tests how field expressions get a target dimension from a mesh (infer_dim), how evaluate
 * computes them block by block, and the mesh entry points eval_update_field, eval_field and
 * eval_source. Small meshes are built here: a plane one with SEG2, TRI3 and QUAD4 blocks, and a
 * space one with a TRI3 and a TET4. Fields are added with store and with_t_on. Failures are
 * compared by the exact stop message that stop_text captures. step_by_step computes a reference
 * value one node at a time, and the parameterised Chains suite requires evaluate to match it bit
 * for bit over operands in every memory order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "field_fixtures.h"
#include "fields/broadcast.h"
#include "fields/dim_inference.h"
#include "fields/evaluate.h"
#include "fields/mesh_eval.h"
#include "param_names.h"
#include "tools/measure.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::fields;
namespace transfer = velkran::tools::transfer;

namespace {

// Two TRI3 and one QUAD4 in the plane, plus one SEG2.
UMeshBase seg_tri_quad() {
  auto m = two_tris_and_a_quad();
  // The segment joins nodes 0 and 1, giving the plane mesh a D1 block beside its D2 blocks.
  m.add_element(SEG2, std::vector<std::uint64_t>{0, 1});
  return m;
}

// One TRI3 in the plane z = 1 of space, listed counter-clockwise seen from above, and a TET4.
UMeshBase tri_and_tet_in_space() {
  // Nodes (0,0,1), (2,0,1), (0,2,1), (0,0,0), (0,0,3). The triangle's edges (2,0,0) and (0,2,0)
  // have cross product (0,0,4), so its unit normal is (0,0,1). No element uses node 3.
  UMeshBase m(f64s({5, 3}, {0, 0, 1, 2, 0, 1, 0, 2, 1, 0, 0, 0, 0, 0, 3}));
  m.add_element(TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 2, 4});
  return m;
}

void store(UMeshBase& m, ElementType t, const std::string& name, ArrayF64 values) {
  // Adds the named array to block t, or overwrites what is stored under that name.
  m.element_blocks.at(t).fields[name] = std::move(values);
}

std::vector<double> values(const FieldBase& f, ElementType t) { return f.map.at(t).to_vec(); }

// The stop expected when the hints of one expression point to more than one dimension.
const std::string kMixed =
    "cannot infer a single target dimension for this expression: found mixed dimensions {D1, D2} (normals live on "
    "the hypersurface and referenced fields on their storage dimension); pass an explicit dimension";

struct InferCase {
  std::string what;
  // Factories, so each run builds its own mesh and expression.
  std::function<UMeshBase()> mesh;
  std::function<FieldExpr()> expr;
  std::string want;  // "D0".."D3" or the stop's message
};

void PrintTo(const InferCase& c, std::ostream* os) { *os << c.what; }

class Inference : public ::testing::TestWithParam<InferCase> {};

// Turns both outcomes into one string: the inferred dimension's name, or the stop message.
// stop_text returns "<no stop>" when the call completes.
std::string infer_text(const UMeshBase& m, const FieldExpr& e) {
  std::string out;
  const std::string stopped = stop_text([&] { out = std::string(name(infer_dim(m, e))); });
  return stopped == "<no stop>" ? out : stopped;
}

UMeshBase with_t_on(std::vector<ElementType> types, UMeshBase m) {
  // One value per element, 1, 2, ...: on the plane mesh T is [1, 2] on TRI3 and [1] on QUAD4.
  for (auto t : types) store(m, t, "T", iota({m.element_blocks.at(t).len()}));
  return m;
}

}  // namespace

TEST_P(Inference, ImpliedDimension) {
  const auto& c = GetParam();
  EXPECT_EQ(infer_text(c.mesh(), c.expr()), c.want) << c.what;
}

// A stored field hints the dimension of the blocks holding it. Normals hint space dimension minus
// one, which is D2 in space but D1 in the plane, where they conflict with a TRI3 field. A transfer
// hints D1. With geometry or constants only, the highest block dimension wins. A name stored
// nowhere gives no hint. With no blocks, only a normal can still decide. Coordinate widths 0 and 5
// both give the same refusal.
INSTANTIATE_TEST_SUITE_P(
    DimInference, Inference,
    ::testing::Values(
        InferCase{"field on TRI3 beside geometry and constants", [] { return with_t_on({TRI3}, seg_tri_quad()); },
                  [] { return FieldExpr::add(FieldExpr::mul(FieldExpr::field("T"), FieldExpr::measure()), FieldExpr::x()); },
                  "D2"},
        InferCase{"one name on SEG2 and TRI3", [] { return with_t_on({SEG2, TRI3}, seg_tri_quad()); },
                  [] { return FieldExpr::field("T"); }, kMixed},
        InferCase{"normal and a TRI3 field in space", [] { return with_t_on({TRI3}, tri_and_tet_in_space()); },
                  [] { return FieldExpr::add(FieldExpr::normal(), FieldExpr::field("T")); }, "D2"},
        InferCase{"normal and a TRI3 field in the plane", [] { return with_t_on({TRI3}, seg_tri_quad()); },
                  [] { return FieldExpr::add(FieldExpr::field("T"), FieldExpr::index(FieldExpr::normal(), {0})); },
                  kMixed},
        InferCase{"geometry only: highest block", [] { return tri_and_tet_in_space(); },
                  [] { return FieldExpr::mul(FieldExpr::centroid(), FieldExpr::scalar(2)); }, "D3"},
        InferCase{"geometry only, TRI3 and SEG2", [] { return seg_tri_quad(); }, [] { return FieldExpr::y(); }, "D2"},
        InferCase{"a name stored nowhere", [] { return seg_tri_quad(); }, [] { return FieldExpr::field("nowhere"); },
                  "D2"},
        InferCase{"no blocks", [] { return UMeshBase(ArrayF64(Shape{0, 3})); }, [] { return FieldExpr::measure(); },
                  "cannot infer a target dimension: the mesh has no elements"},
        InferCase{"no blocks, Nz in space", [] { return UMeshBase(ArrayF64(Shape{0, 3})); },
                  [] { return FieldExpr::nz(); }, "D2"},
        InferCase{"normals without coordinates", [] { return UMeshBase(ArrayF64(Shape{0, 0})); },
                  [] { return FieldExpr::nx(); },
                  "space dimension minus one is a valid element dimension: \"i is higher than 3, could not convert "
                  "into a dimension\""},
        InferCase{"normals in five coordinates", [] { return UMeshBase(ArrayF64(Shape{0, 5})); },
                  [] { return FieldExpr::normal(); },
                  "space dimension minus one is a valid element dimension: \"i is higher than 3, could not convert "
                  "into a dimension\""},
        InferCase{"transfer to D1 alone", [] { return tri_and_tet_in_space(); }, [] { return transfer_to_segments(3); },
                  "D1"},
        InferCase{"transfer to D1 with a D2 field", [] { return with_t_on({TRI3}, seg_tri_quad()); },
                  [] { return FieldExpr::sub(transfer_to_segments(1), FieldExpr::field("T")); }, kMixed}),
    CaseName{});

TEST(DimInference, SeveralExpressionsShareTheHints) {
  const auto m = with_t_on({TRI3}, [] {
    auto s = seg_tri_quad();
    store(s, SEG2, "S", iota({1}));
    return s;
  }());
  const FieldExpr l = FieldExpr::field("S"), r = FieldExpr::field("T");
  const FieldExpr* both[] = {&l, &r};
  // The hints of all the expressions are pooled: S on SEG2 (D1) and T on TRI3 (D2) conflict in
  // either order.
  EXPECT_EQ(stop_text([&] { infer_dim(m, both); }), kMixed);
  const FieldExpr* reversed[] = {&r, &l};
  EXPECT_EQ(stop_text([&] { infer_dim(m, reversed); }), kMixed);
}

// --- evaluation ----------------------------------------------------------------------------------

TEST(FieldEvaluate, ConstantsAreGivenToEveryBlockOfTheDimensionAsTheyAre) {
  const auto m = seg_tri_quad();
  const FieldExpr two = FieldExpr::scalar(2.0);
  // A constant is not expanded per element: TRI3 and QUAD4 each get the shape [] value. The plane
  // mesh has no D3 block, so D3 gives an empty field.
  const auto f = evaluate(two, m, Dimension::D2);
  EXPECT_EQ(f.element_types(), (std::vector<ElementType>{TRI3, QUAD4}));
  for (auto t : {TRI3, QUAD4}) {
    EXPECT_EQ(f.map.at(t).shape(), Shape{});
    EXPECT_EQ(values(f, t), std::vector<double>{2.0});
  }
  EXPECT_EQ(stop_text([&] { evaluate(two, m, Dimension::D3); }), "A field should not be empty.");
}

TEST(FieldEvaluate, NamedFieldsAreReadInPlaceFromEveryBlockOfTheDimension) {
  auto m = seg_tri_quad();
  store(m, TRI3, "T", f64s({2}, {1.5, 2.5}));
  const FieldExpr t = FieldExpr::field("T");
  // The field must be on every block of the dimension. The first block lacking it is named: QUAD4
  // here, TRI3 when only SEG2 holds it.
  EXPECT_EQ(stop_text([&] { evaluate(t, m, Dimension::D2); }), "field \"T\" is not stored on the QUAD4 block");
  auto only_seg = seg_tri_quad();
  store(only_seg, SEG2, "T", f64s({1}, {-0.0}));
  EXPECT_EQ(stop_text([&] { evaluate(t, only_seg, Dimension::D2); }), "field \"T\" is not stored on the TRI3 block");
  const auto seg = evaluate(t, only_seg, Dimension::D1);
  // Reading a stored field does not copy: the result shares the block's buffer.
  EXPECT_EQ(seg.map.at(SEG2).buffer_id(), only_seg.element_blocks.at(SEG2).fields.at("T").buffer_id());
  // With an explicit dimension, children use it even where inference would choose another.
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::add(t, FieldExpr::scalar(1)), only_seg, Dimension::D2); }),
            "field \"T\" is not stored on the TRI3 block");
  // Without a dimension, T stored only on SEG2 gives D1, and -0.0 + 1 is 1.
  EXPECT_EQ(values(evaluate(FieldExpr::add(t, FieldExpr::scalar(1)), only_seg, std::nullopt), SEG2),
            std::vector<double>{1.0});
}

TEST(FieldEvaluate, IndexTakesOneComponentAlongTheLastAxis) {
  auto m = seg_tri_quad();
  store(m, TRI3, "V", f64s({2, 3}, {1, 2, 3, 4, 5, 6}));
  store(m, QUAD4, "V", f64s({1, 3}, {7, 8, 9}));
  store(m, TRI3, "s", f64s({2}, {10, 20}));
  store(m, QUAD4, "s", f64s({1}, {30}));
  const auto v1 = evaluate(FieldExpr::index(FieldExpr::field("V"), {1}), m, std::nullopt);
  // Component 1 of each (rows, 3) array: [2, 5] from TRI3 and [8] from QUAD4.
  EXPECT_EQ(values(v1, TRI3), (std::vector<double>{2, 5}));
  EXPECT_EQ(values(v1, QUAD4), (std::vector<double>{8}));
  // A per-element scalar has its element axis last: index 1 is element 1, and QUAD4 has none.
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::index(FieldExpr::field("s"), {1}), m, std::nullopt); }),
            "component 1 is out of range for values of shape [1]");
  const auto s0 = evaluate(FieldExpr::index(FieldExpr::field("s"), {0}), m, std::nullopt);
  // Indexing drops the last axis, so component 0 of the [2] array [10, 20] is the single shape []
  // value 10.
  EXPECT_EQ(s0.map.at(TRI3).shape(), Shape{});
  EXPECT_EQ(values(s0, TRI3), std::vector<double>{10});
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::index(FieldExpr::field("V"), {3}), m, std::nullopt); }),
            "component 3 is out of range for values of shape [2, 3]");
  // A scalar has no axis to index, so even component 0 is refused.
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::index(FieldExpr::scalar(1), {0}), m, std::nullopt); }),
            "component 0 is out of range for values of shape []");
  // An empty list stops before its operand is looked at (the missing field is not reported).
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::index(FieldExpr::field("missing"), {}), m, Dimension::D2); }),
            "cannot select a component: the component list is empty");
  // A constant array is indexed once and the value 6 is given to each D2 block.
  const auto constant = evaluate(FieldExpr::index(FieldExpr::array(f64s({3}, {4, 5, 6})), {2}), m, Dimension::D2);
  EXPECT_EQ(values(constant, QUAD4), std::vector<double>{6});
}

TEST(FieldEvaluate, NormalsLiveOnTheHypersurface) {
  const auto space = tri_and_tet_in_space();
  // In three-dimensional space, normals are only evaluated at D2; D1 and D3 stop.
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::nx(), space, Dimension::D1); }),
            "normals are only defined on the hypersurface of the space (dimension D2), not on dimension D1 elements");
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::normal(), space, Dimension::D3); }),
            "normals are only defined on the hypersurface of the space (dimension D2), not on dimension D3 elements");
  // The space triangle's normal is (0, 0, 1), so nz is 1. Without a dimension, normal() gives D2
  // and shape (1, 3): one element, three components.
  EXPECT_EQ(values(evaluate(FieldExpr::nz(), space, Dimension::D2), TRI3), std::vector<double>{1.0});
  const auto n3 = evaluate(FieldExpr::normal(), space, std::nullopt);
  EXPECT_EQ(n3.map.at(TRI3).shape(), (Shape{1, 3}));
  EXPECT_EQ(values(n3, TRI3), (std::vector<double>{0, 0, 1}));
  const auto plane = seg_tri_quad();
  // In the plane the hypersurface is D1, so the single segment gets a (1, 2) normal.
  EXPECT_EQ(evaluate(FieldExpr::normal(), plane, Dimension::D1).map.at(SEG2).shape(), (Shape{1, 2}));
}

TEST(FieldEvaluate, GeometricLeavesNeedTheirCoordinates) {
  const auto plane = seg_tri_quad();
  // The plane mesh has two coordinates per node, so z cannot be computed.
  EXPECT_NE(stop_text([&] { evaluate(FieldExpr::z(), plane, Dimension::D2); }), "<no stop>");
  EXPECT_EQ(values(evaluate(FieldExpr::x(), plane, Dimension::D2), QUAD4), std::vector<double>{1.5});
  const auto squared = evaluate(FieldExpr::mul(FieldExpr::measure(), FieldExpr::measure()), plane, std::nullopt);
  // Each triangle's measure is 0.5 and the quad's is 1, squared to 0.25 and 1.
  EXPECT_EQ(values(squared, TRI3), (std::vector<double>{0.25, 0.25}));
  EXPECT_EQ(values(squared, QUAD4), (std::vector<double>{1.0}));
  const auto c = evaluate(FieldExpr::centroid(), plane, Dimension::D2);
  // Two triangles times two plane coordinates.
  EXPECT_EQ(c.map.at(TRI3).shape(), (Shape{2, 2}));
}

TEST(FieldEvaluate, TransfersCarryTheOperatorsTargetTypesWhateverTheMesh) {
  const auto plane = with_t_on({TRI3, QUAD4}, seg_tri_quad());
  // The result is keyed by SEG2, the transfer's own target type, although D2 was asked for and the
  // plane mesh has a SEG2 block of one element.
  const auto moved = evaluate(transfer_to_segments(3), plane, Dimension::D2);
  EXPECT_EQ(moved.element_types(), std::vector<ElementType>{SEG2});
  EXPECT_EQ(values(moved, SEG2), (std::vector<double>{10, 20, 10}));
  // Adding T then joins SEG2 with TRI3 and QUAD4, which do not match.
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::add(transfer_to_segments(3), FieldExpr::field("T")), plane, Dimension::D2); }),
            "Fields with element types [SEG2], [TRI3, QUAD4] are not compatible for operation");
}

TEST(FieldEvaluate, TheLeftOperandFailsFirst) {
  const auto m = seg_tri_quad();
  // Operands are evaluated left first, so the missing name reported is whichever comes first, a in
  // add(a, b) and b in mul(b, a).
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::add(FieldExpr::field("a"), FieldExpr::field("b")), m, Dimension::D2); }),
            "field \"a\" is not stored on the TRI3 block");
  EXPECT_EQ(stop_text([&] { evaluate(FieldExpr::mul(FieldExpr::field("b"), FieldExpr::field("a")), m, Dimension::D2); }),
            "field \"b\" is not stored on the TRI3 block");
}

// A chain of element-wise operations stops where computing it node by node would have stopped,
// with that node's message, before its later operands are evaluated.
TEST(FieldEvaluate, ChainsStopAtTheirFirstFailingNode) {
  auto m = with_t_on({TRI3, QUAD4}, seg_tri_quad());
  store(m, TRI3, "V", iota({2, 3}));
  store(m, QUAD4, "V", iota({1, 3}));
  const auto missing = [] { return FieldExpr::field("missing"); };
  const auto at_d2 = [&](const FieldExpr& e) { return stop_text([&] { evaluate(e, m, Dimension::D2); }); };
  // Each chain ends with a missing field. Its message appears only in the last case, showing that
  // an earlier failing node stops before the later operand is read. T [2] against V [2, 3] is a
  // shape refusal.
  EXPECT_EQ(at_d2(FieldExpr::add(FieldExpr::mul(FieldExpr::field("T"), FieldExpr::field("V")), missing())),
            "incompatible shapes: [2] and [2, 3]");
  EXPECT_EQ(at_d2(FieldExpr::mul(FieldExpr::unary(UnaryOp::Sqrt, FieldExpr::add(FieldExpr::field("T"), transfer_to_segments(2))),
                                 missing())),
            "Fields with element types [TRI3, QUAD4], [SEG2] are not compatible for operation");
  // Pow keeps only the shared element types; TRI3 and QUAD4 against SEG2 share none, so the result
  // is empty.
  EXPECT_EQ(at_d2(FieldExpr::sub(FieldExpr::binary(BinaryOp::Pow, FieldExpr::field("T"), transfer_to_segments(2)), missing())),
            "A field should not be empty.");
  EXPECT_EQ(at_d2(FieldExpr::add(FieldExpr::mul(FieldExpr::field("T"), FieldExpr::scalar(2)), missing())),
            "field \"missing\" is not stored on the TRI3 block");
}

// A node whose operand was moved away stops instead of reading it.
TEST(FieldEvaluate, NodesWithoutOperandsStop) {
  const auto m = seg_tri_quad();
  FieldExpr e = FieldExpr::sub(FieldExpr::x(), FieldExpr::y());
  const FieldExpr taken = std::move(e);
  // e was moved from, so its node has no operands; evaluate stops with a message instead of
  // reading one.
  EXPECT_EQ(stop_text([&] { evaluate(e, m, Dimension::D2); }), "a field expression node lacks an operand");
  // x - y on the quad is 1.5 - 0.5 = 1.
  EXPECT_EQ(values(evaluate(taken, m, Dimension::D2), QUAD4), std::vector<double>{1.0});
}

// 100 000 nested nodes evaluate (and infer their dimension) without recursion.
TEST(FieldEvaluate, DeepTreesEvaluate) {
  const auto m = with_t_on({TRI3, QUAD4}, seg_tri_quad());
  FieldExpr e = FieldExpr::field("T");
  for (int i = 0; i < 100000; ++i) e = FieldExpr::add(std::move(e), FieldExpr::scalar(0.5));
  // T is [1, 2] on TRI3, and 100000 additions of 0.5 add 50000, giving 50001 and 50002.
  EXPECT_EQ(values(evaluate(e, m, std::nullopt), TRI3), (std::vector<double>{50001, 50002}));
}

// A sub-expression shared by its parents is evaluated once per call: doubling a field forty times
// by f = f + f (each operand a copy of the previous root, as the Python layer builds it) makes a
// tree of 2^40 paths that evaluates at once.
TEST(FieldEvaluate, SharedSubExpressionsAreEvaluatedOncePerCall) {
  const auto m = with_t_on({TRI3, QUAD4}, seg_tri_quad());
  FieldExpr f = FieldExpr::field("T");
  // Each pass doubles the value and both operands are clones of the previous root. After 40 passes
  // T becomes 2^40 and 2 * 2^40, written with ldexp.
  for (int i = 0; i < 40; ++i) f = FieldExpr::add(f.clone(), f.clone());
  const auto out = evaluate(f, m, std::nullopt);
  EXPECT_EQ(values(out, TRI3), (std::vector<double>{std::ldexp(1.0, 40), std::ldexp(2.0, 40)}));
}

TEST(FieldEvaluate, EveryOperatorReachesItsKernel) {
  const auto m = seg_tri_quad();
  const auto v = [] { return FieldExpr::array(f64s({2}, {3, 4})); };
  const auto two = [] { return FieldExpr::scalar(2); };
  // The plane mesh's only D1 block is SEG2, so each constant result lands there.
  const auto at = [&](const FieldExpr& e) { return values(evaluate(e, m, Dimension::D1), SEG2); };
  EXPECT_EQ(at(FieldExpr::add(v(), two())), (std::vector<double>{5, 6}));
  EXPECT_EQ(at(FieldExpr::sub(v(), two())), (std::vector<double>{1, 2}));
  EXPECT_EQ(at(FieldExpr::mul(v(), two())), (std::vector<double>{6, 8}));
  EXPECT_EQ(at(FieldExpr::div(v(), two())), (std::vector<double>{1.5, 2}));
  EXPECT_EQ(at(FieldExpr::binary(BinaryOp::Pow, v(), two())), (std::vector<double>{9, 16}));
  // A (1, 2) row times the [3, 4] vector gives 1*3 + 2*4 = 11.
  EXPECT_EQ(at(FieldExpr::matmul(FieldExpr::array(f64s({1, 2}, {1, 2})), v())), (std::vector<double>{11}));
  EXPECT_EQ(at(FieldExpr::unary(UnaryOp::Square, v())), (std::vector<double>{9, 16}));
  EXPECT_EQ(at(FieldExpr::unary(UnaryOp::Sqrt, FieldExpr::unary(UnaryOp::Square, v()))), (std::vector<double>{3, 4}));
}

// --- mesh entry points ---------------------------------------------------------------------------

TEST(MeshEval, UpdateDoublesAFieldAndReturnsTheOldArrays) {
  auto m = with_t_on({TRI3, QUAD4}, seg_tri_quad());
  // A name already on every block returns the old arrays as a field; they are the values before
  // doubling.
  const auto old = eval_update_field(m, "T", std::nullopt, FieldExpr::mul(FieldExpr::field("T"), FieldExpr::scalar(2)));
  ASSERT_TRUE(old);
  EXPECT_EQ(values(*old, TRI3), (std::vector<double>{1, 2}));
  EXPECT_EQ(values(*old, QUAD4), (std::vector<double>{1}));
  EXPECT_EQ(m.element_blocks.at(TRI3).fields.at("T").to_vec(), (std::vector<double>{2, 4}));
  EXPECT_EQ(m.element_blocks.at(QUAD4).fields.at("T").to_vec(), (std::vector<double>{2}));
}

TEST(MeshEval, UpdateAddsANewNameAndDropsPartlyHeldArrays) {
  auto m = seg_tri_quad();
  // A new name returns nothing; the measures 0.5 are stored on both triangles.
  EXPECT_FALSE(eval_update_field(m, "M", std::nullopt, FieldExpr::measure()));
  EXPECT_EQ(m.element_blocks.at(TRI3).fields.at("M").to_vec(), (std::vector<double>{0.5, 0.5}));
  store(m, TRI3, "P", iota({2}));
  // P was on TRI3 only, so nothing is returned, yet x is stored on both blocks (the quad's
  // centroid x is 1.5).
  EXPECT_FALSE(eval_update_field(m, "P", Dimension::D2, FieldExpr::x()));
  EXPECT_EQ(m.element_blocks.at(QUAD4).fields.at("P").to_vec(), std::vector<double>{1.5});
  // A single constant value is stored as it is.
  EXPECT_TRUE(eval_update_field(m, "P", Dimension::D2, FieldExpr::scalar(7)));
  EXPECT_EQ(m.element_blocks.at(TRI3).fields.at("P").shape(), Shape{});
}

// Values without one row per element are refused before anything is stored.
TEST(MeshEval, UpdateRefusesValuesThatDoNotFitTheBlocks) {
  auto m = with_t_on({TRI3, QUAD4}, seg_tri_quad());
  const UMeshBase before = m;
  // Blocks are checked in order: [3] fails TRI3's 2 elements, while [2] fits TRI3 and fails
  // QUAD4's 1.
  EXPECT_EQ(stop_text([&] { eval_update_field(m, "T", Dimension::D2, FieldExpr::array(iota({3}))); }),
            "cannot store the values as field \"T\": the TRI3 block has 2 elements but the values have shape [3]");
  EXPECT_EQ(stop_text([&] { eval_update_field(m, "T", Dimension::D2, FieldExpr::array(iota({2}))); }),
            "cannot store the values as field \"T\": the QUAD4 block has 1 elements but the values have shape [2]");
  EXPECT_EQ(stop_text([&] { eval_update_field(m, "S", std::nullopt, transfer_to_segments(3)); }),
            "cannot store the values as field \"S\": the SEG2 block has 1 elements but the values have shape [3]");
  // Rows for a block the mesh lacks: the transfer was built for another mesh.
  EXPECT_EQ(stop_text([&] { eval_update_field(m, "S", std::nullopt, transfer_to_segments(1, ElementType::SEG3)); }),
            "cannot store the values as field \"S\": the mesh has no SEG3 block");
  // None of the refused calls changed the mesh, not even the TRI3 block that [2] fitted.
  EXPECT_EQ(m, before);
  EXPECT_FALSE(eval_update_field(m, "S", std::nullopt, transfer_to_segments(1)));
  EXPECT_EQ(m.element_blocks.at(SEG2).fields.at("S").to_vec(), std::vector<double>{10});
}

TEST(MeshEval, ResultsAreCopiesIndependentOfTheMesh) {
  auto m = with_t_on({TRI3, QUAD4}, seg_tri_quad());
  auto got = eval_field(m, std::nullopt, FieldExpr::field("T"));
  // eval_field copies: a write to either side afterwards leaves the other unchanged.
  EXPECT_NE(got.map.at(TRI3).buffer_id(), m.element_blocks.at(TRI3).fields.at("T").buffer_id());
  m.element_blocks.at(TRI3).fields.at("T").values_mut()[0] = 99;
  EXPECT_EQ(values(got, TRI3), (std::vector<double>{1, 2}));
  got.map.at(TRI3).values_mut()[1] = -1;
  EXPECT_EQ(m.element_blocks.at(TRI3).fields.at("T").to_vec(), (std::vector<double>{99, 2}));
  const FieldExpr constant = FieldExpr::scalar(3);
  const auto c = eval_field(m, Dimension::D2, constant);
  // A constant's result is copied too, not shared with the expression's array.
  EXPECT_NE(c.map.at(TRI3).buffer_id(), constant.get_if<FieldExpr::Array>()->values.buffer_id());
  EXPECT_EQ(stop_text([&] { eval_field(m, Dimension::D3, FieldExpr::scalar(3)); }), "A field should not be empty.");
  EXPECT_EQ(stop_text([&] { eval_field(m, Dimension::D3, FieldExpr::field("T")); }), "A field should not be empty.");
}

TEST(MeshEval, SourceValuesInferTheirDimension) {
  auto m = with_t_on({TRI3, QUAD4, SEG2}, seg_tri_quad());
  // eval_source takes no dimension. T on SEG2 and the D2 blocks is mixed, while S only on SEG2
  // gives D1, and sqrt(4) is 2.
  EXPECT_EQ(stop_text([&] { eval_source(m, FieldExpr::field("T")); }), kMixed);
  store(m, SEG2, "S", f64s({1}, {4}));
  EXPECT_EQ(values(eval_source(m, FieldExpr::unary(UnaryOp::Sqrt, FieldExpr::field("S"))), SEG2), std::vector<double>{2});
}

namespace {

// Reference for the functions of one value that the chains use. Any other operator is reported as
// a test failure and yields 0.
double apply(UnaryOp op, double x) {
  switch (op) {
    case UnaryOp::Sqrt: return std::sqrt(x);
    case UnaryOp::Abs: return std::fabs(x);
    case UnaryOp::Sin: return std::sin(x);
    case UnaryOp::Exp: return std::exp(x);
    default: ADD_FAILURE() << "no reference for " << name(op); return 0.0;
  }
}

// Reference for the binary operators, with the same failure for any operator not listed.
double apply(BinaryOp op, double x, double y) {
  switch (op) {
    case BinaryOp::Add: return x + y;
    case BinaryOp::Sub: return x - y;
    case BinaryOp::Mul: return x * y;
    case BinaryOp::Div: return x / y;
    case BinaryOp::Pow: return std::pow(x, y);
    default: ADD_FAILURE() << "no reference for " << name(op); return 0.0;
  }
}

// The value of an expression of stored fields, constants, the element-wise operations and the
// functions of one value, computed node by node into a new row-major array for every node.
ArrayF64 step_by_step(const FieldExpr& e, const UMeshBase& m, ElementType t) {
  // Only array, field, unary and binary nodes may appear. Leaves are returned as they are; each
  // unary or binary node builds a new row-major array from to_vec copies of its operands.
  if (const auto* a = e.get_if<FieldExpr::Array>()) return a->values;
  if (const auto* f = e.get_if<FieldExpr::Field>()) return m.element_blocks.at(t).fields.at(f->name);
  if (const auto* u = e.get_if<FieldExpr::UnaryExpr>()) {
    const ArrayF64 x = step_by_step(*u->expr, m, t);
    auto v = x.to_vec();
    for (double& y : v) y = apply(u->op, y);
    return ArrayF64(x.shape(), ArrayBuffer<double>(v.begin(), v.end()));
  }
  const auto& b = *e.get_if<FieldExpr::BinaryExpr>();
  const ArrayF64 l = step_by_step(*b.left, m, t), r = step_by_step(*b.right, m, t);
  // The result shape comes from paired_shape, and each operand is read at the position
  // stretched_index gives, like expected_sub in the arithmetic tests.
  const Shape out = paired_shape(l.shape(), r.shape());
  const auto lv = l.to_vec(), rv = r.to_vec();
  ArrayBuffer<double> v(shape_size(out));
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = apply(b.op, lv[stretched_index(l.shape(), out, i)], rv[stretched_index(r.shape(), out, i)]);
  }
  return ArrayF64(out, std::move(v));
}

// One TRI3 block of n elements holding fields in every memory order: a (n, 3) row-major, b
// (n, 3) column-major, s (n) read backwards, w (n, 1), and wide (2, 1300) read backwards, whose
// rows are longer than the stretch of values computed at a time.
UMeshBase chain_mesh(std::size_t n) {
  // The chains read only stored fields, so the block gets just its n elements from an (n, 3)
  // connectivity array and the one-node coordinate array goes unused.
  UMeshBase m(ArrayF64(Shape{1, 2}));
  m.element_blocks.emplace(TRI3, ElementBlockBase::new_regular(TRI3, ArrayU64(Shape{n, 3})));
  store(m, TRI3, "a", iota({n, 3}, 0.5, 0.25));
  store(m, TRI3, "b", column_major(iota({n, 3}, -700.25, 0.5)));
  store(m, TRI3, "s", strided(iota({n}, 1.0, 0.5)));
  store(m, TRI3, "w", iota({n, 1}, 2.0, 0.125));
  store(m, TRI3, "wide", strided(iota({2, 1300}, -3.0, 0.01)));
  return m;
}

FieldExpr f(const char* name) { return FieldExpr::field(name); }
FieldExpr c3() { return FieldExpr::array(f64s({3}, {1.5, -0.25, 3.0})); }
// 1300 values, the length of wide's last axis, so the row stretches across wide's two rows.
FieldExpr row() { return FieldExpr::array(iota({1300}, 0.0, 0.75)); }

struct ChainCase {
  std::string name;
  std::function<FieldExpr()> expr;
  Shape shape;
  friend void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
};

class Chains : public ::testing::TestWithParam<ChainCase> {};

}  // namespace

// A chain computed in one pass gives the values of the node-by-node computation bit for bit, with
// the same broadcasting, whatever the memory order of its operands.
TEST_P(Chains, MatchTheNodeByNodeValues) {
  const auto m = chain_mesh(1500);
  const FieldExpr e = GetParam().expr();
  // Evaluated at D2, where TRI3 is the only block.
  const auto got = evaluate(e, m, Dimension::D2).map;
  EXPECT_EQ(got.at(TRI3).shape(), GetParam().shape);
  EXPECT_TRUE(same_bits(got, {{TRI3, step_by_step(e, m, TRI3)}}));
}

// Expected shapes show the stretching: w (n, 1) against a*b (n, 3) gives (n, 3), w*2 + 3 stays (n,
// 1), the row stretches over wide to (2, 1300), and a chain of constants keeps shape [3].
INSTANTIATE_TEST_SUITE_P(
    FieldEvaluate, Chains,
    ::testing::Values(
        ChainCase{"a_times_b_plus_c", [] { return FieldExpr::add(FieldExpr::mul(f("a"), f("b")), c3()); }, {1500, 3}},
        ChainCase{"a_minus_c_over_b_times_2",
                  [] { return FieldExpr::mul(FieldExpr::div(FieldExpr::sub(f("a"), c3()), f("b")), FieldExpr::scalar(2)); },
                  {1500, 3}},
        ChainCase{"sqrt_of_abs_of_a_times_b_plus_w",
                  [] {
                    return FieldExpr::add(FieldExpr::unary(UnaryOp::Sqrt, FieldExpr::unary(UnaryOp::Abs, FieldExpr::mul(f("a"), f("b")))),
                                          f("w"));
                  },
                  {1500, 3}},
        ChainCase{"s_times_s_plus_1_minus_s", [] { return FieldExpr::sub(FieldExpr::add(FieldExpr::mul(f("s"), f("s")), FieldExpr::scalar(1)), f("s")); },
                  {1500}},
        ChainCase{"pow_of_a_and_c_times_b", [] { return FieldExpr::mul(FieldExpr::binary(BinaryOp::Pow, f("a"), c3()), f("b")); }, {1500, 3}},
        ChainCase{"w_times_2_plus_3_one_value_per_element",
                  [] { return FieldExpr::add(FieldExpr::mul(f("w"), FieldExpr::scalar(2)), FieldExpr::scalar(3)); }, {1500, 1}},
        ChainCase{"sin_of_wide_times_row_minus_exp_of_row_over_1000",
                  [] {
                    return FieldExpr::sub(FieldExpr::mul(FieldExpr::unary(UnaryOp::Sin, f("wide")), row()),
                                          FieldExpr::unary(UnaryOp::Exp, FieldExpr::div(row(), FieldExpr::scalar(1000))));
                  },
                  {2, 1300}},
        ChainCase{"constants_only", [] { return FieldExpr::add(FieldExpr::mul(c3(), FieldExpr::scalar(2)), c3()); }, {3}}),
    CaseName{});

// Large chains run in parallel chunks: the same bits on every pool size, and those of the
// node-by-node computation.
TEST(FieldEvaluate, LargeChainsGiveTheSameValuesOnEveryPool) {
  const auto m = chain_mesh(70001);
  // 70001 rows of fields in mixed memory order, with sqrt and a stretched w. Bits must be equal
  // across pool sizes and equal to the node-by-node reference.
  const FieldExpr e = FieldExpr::add(FieldExpr::mul(f("a"), f("b")), FieldExpr::mul(FieldExpr::unary(UnaryOp::Sqrt, f("w")), f("a")));
  const auto [one, eight] = on_pools_1_and_8([&] { return evaluate(e, m, Dimension::D2).map; });
  EXPECT_TRUE(same_bits(one, eight));
  EXPECT_TRUE(same_bits(one, {{TRI3, step_by_step(e, m, TRI3)}}));
}
