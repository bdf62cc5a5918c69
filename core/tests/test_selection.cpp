/*
 * Tests evaluation of selection expressions on a mesh: group, type, id and dimension filters, the
 * set algebra of Or, Xor, Diff, Not and And, and node and geometric filters. Small meshes are
 * built by helpers, and a selection is run either from every element (selected, select_ids) or
 * from an explicit candidate set (evaluated). A node filter that stops on a planar mesh serves as
 * a probe: whether its stop text comes out shows which operands actually ran, and in what order.
 * Further tests cover the threads used on the pool, very deep and very long chains, operand
 * sharing between copies, and ascending id lists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "mesh/parallel.h"
#include "param_names.h"
#include "select_fixtures.h"

using namespace velkran::testing;

namespace {

// A TRI3 block of 4 elements with families [0, 0, 1, 1] and group g = {family 1}, and a QUAD4
// block of 2 elements without groups, in the plane.
UMeshBase tris_with_group() {
  // Six planar nodes with two coordinates each, so any filter that needs three components stops on
  // this mesh.
  UMeshBase m(f64s({6, 2}, {0, 0, 1, 0, 0, 1, 1, 1, 2, 0, 2, 1}));
  // The third argument is the family: triangles 2 and 3 get family 1, which is why group g selects
  // exactly those two.
  for (std::uint64_t f : {0, 0, 1, 1}) m.add_element(T::TRI3, std::vector<std::uint64_t>{0, 1, 2}, f);
  m.element_blocks.at(T::TRI3).groups = ArcGroups(GroupMap{{"g", {1}}});
  // The QUAD4 block has no groups, so include never picks it and exclude keeps all of it.
  for (int k = 0; k < 2; ++k) m.add_element(T::QUAD4, std::vector<std::uint64_t>{1, 4, 5, 3});
  return m;
}

// Starts from the given candidates instead of every element, and turns the result into plain
// ElementIds for comparison.
ElementIds evaluated(const UMeshBase& m, const Selection& s, ElementIdsSet candidates) {
  return contents(s.select(m.view(), std::move(candidates), std::nullopt));
}

// A node filter that stops on the plane mesh as soon as one node is tested.
Selection stops_on_a_node() { return node_bbox(false, {0, 0, 0}, {1, 1, 1}); }
// The stop raised by the node filter on this two-component mesh; the order tests compare against
// it.
const char* const kStopText = "Coords should have 3 components.";

// A selection with the ids it must give per type when run on every element of tris_with_group.
struct Case {
  const char* name;
  Selection selection;
  std::map<ElementType, std::vector<std::uint64_t>> want;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OnAllElements : public ::testing::TestWithParam<Case> {};

TEST_P(OnAllElements, SelectsTheListedElements) {
  EXPECT_EQ(selected(tris_with_group(), GetParam().selection), ids(GetParam().want));
}

// For example, xor_(types TRI3, include g) takes TRI3 {0..3} against TRI3 {2, 3}: the shared 2 and
// 3 cancel, leaving {0, 1}. The id cases show that results come out sorted and deduplicated, and
// that ids beyond a block are dropped.
INSTANTIATE_TEST_SUITE_P(
    GroupsAndSetAlgebra, OnAllElements,
    ::testing::Values(
        Case{"include", include("g"), {{T::TRI3, {2, 3}}}},
        Case{"exclude", exclude("g"), {{T::TRI3, {0, 1}}, {T::QUAD4, {0, 1}}}},
        Case{"include unknown name", include("nope"), {}},
        Case{"exclude unknown name", exclude("nope"), {{T::TRI3, {0, 1, 2, 3}}, {T::QUAD4, {0, 1}}}},
        Case{"or", or_(include("g"), types({T::QUAD4})), {{T::TRI3, {2, 3}}, {T::QUAD4, {0, 1}}}},
        Case{"or of overlapping operands", or_(include("g"), in_ids(ids({{T::TRI3, {3, 0}}}))), {{T::TRI3, {0, 2, 3}}}},
        Case{"xor of common indices drops the type", xor_(types({T::TRI3}), include("g")), {{T::TRI3, {0, 1}}}},
        Case{"xor takes a type only the right holds", xor_(include("g"), types({T::QUAD4})),
             {{T::TRI3, {2, 3}}, {T::QUAD4, {0, 1}}}},
        Case{"diff", diff(all(), include("g")), {{T::TRI3, {0, 1}}, {T::QUAD4, {0, 1}}}},
        Case{"diff leaves a type the right lacks", diff(all(), types({T::TRI3})), {{T::QUAD4, {0, 1}}}},
        Case{"not", not_(include("g")), {{T::TRI3, {0, 1}}, {T::QUAD4, {0, 1}}}},
        Case{"not all", not_(all()), {}},
        Case{"not of an unknown group", not_(include("nope")), {{T::TRI3, {0, 1, 2, 3}}, {T::QUAD4, {0, 1}}}},
        Case{"and", and_(types({T::TRI3}), exclude("g")), {{T::TRI3, {0, 1}}}},
        Case{"types empty list", types({}), {}},
        Case{"types without candidates", types({T::HEX8, T::QUAD4, T::QUAD4}), {{T::QUAD4, {0, 1}}}},
        Case{"ids beyond the candidates are ignored", in_ids(ids({{T::TRI3, {3, 3, 7}}, {T::HEX8, {0}}})), {{T::TRI3, {3}}}},
        Case{"ids repeated in descending order", in_ids(ids({{T::TRI3, {2, 2, 2, 1}}})), {{T::TRI3, {1, 2}}}},
        Case{"dimensions", dimensions({Dimension::D2}), {{T::TRI3, {0, 1, 2, 3}}, {T::QUAD4, {0, 1}}}},
        Case{"dimensions none matching", dimensions({Dimension::D0, Dimension::D3}), {}}),
    CaseName{});

}  // namespace

// Every kind returns empty on empty candidates, including the stopping node filter, which
// therefore never tests a node here.
TEST(SelectionEvaluator, EmptyCandidatesGiveEmptyResultsForEveryKind) {
  const auto m = tris_with_group();
  for (const auto& s : {all(), types({T::TRI3}), in_ids(ids({{T::TRI3, {0}}})), dimensions({Dimension::D2}), include("g"),
                        exclude("g"), stops_on_a_node(), rect({0, 0}, {9, 9}), or_(all(), exclude("g")),
                        xor_(all(), include("g")), diff(all(), include("g")), and_(all(), all()), not_(include("g"))}) {
    EXPECT_EQ(evaluated(m, s, ElementIdsSet()), ids({}));
  }
}

TEST(SelectionEvaluator, DimensionsKeepCandidateTypesOfTheListedDimensions) {
  // Element filters read only the candidates, so candidates of a type without a block work too.
  const auto m = tris_with_group();
  // TET4 has no block in this mesh, yet its candidates are accepted; they are dropped only because
  // their dimension is 3.
  EXPECT_EQ(evaluated(m, dimensions({Dimension::D2}), set_of({{T::TRI3, {0, 1}}, {T::TET4, {0}}})), ids({{T::TRI3, {0, 1}}}));
}

TEST(SelectionEvaluator, EmptyCandidateTypesSurviveAllOrAndXorAsTheOperandOrderSays) {
  const auto m = tris_with_group();
  const auto candidates = [] { return set_of({{T::TRI3, {}}, {T::QUAD4, {0, 1}}}); };
  EXPECT_EQ(evaluated(m, all(), candidates()), ids({{T::TRI3, {}}, {T::QUAD4, {0, 1}}}));
  // The union takes every type of both results, empty ones too.
  EXPECT_EQ(evaluated(m, or_(types({T::QUAD4}), all()), candidates()), ids({{T::TRI3, {}}, {T::QUAD4, {0, 1}}}));
  // Xor keeps an empty type only the left result holds, and drops one only the right result holds.
  EXPECT_EQ(evaluated(m, xor_(all(), types({T::QUAD4})), candidates()), ids({{T::TRI3, {}}}));
  // all() gives TRI3 {} and QUAD4 {0, 1}, and types gives QUAD4 {0, 1}. The QUAD4 indices cancel,
  // and the empty TRI3, held only by the right result, is dropped, leaving nothing.
  EXPECT_EQ(evaluated(m, xor_(types({T::QUAD4}), all()), candidates()), ids({}));
  // The group filters only keep types with a survivor.
  EXPECT_EQ(evaluated(m, exclude("nope"), candidates()), ids({{T::QUAD4, {0, 1}}}));
}

// A selection and whether running it must reach the stopping node filter.
struct OrderCase {
  const char* name;
  Selection selection;
  bool stops;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AndOrder : public ::testing::TestWithParam<OrderCase> {};

// Whether the stopping node filter runs on candidates shows which operand of an And ran first.
TEST_P(AndOrder, RunsTheCheaperOperandFirstAndTheRightOneOnATie) {
  // stop_text yields the stop message, or "<no stop>" when the run finished, as compared below.
  const auto text = stop_text([&] { (void)selected(tris_with_group(), GetParam().selection); });
  EXPECT_EQ(text, GetParam().stops ? kStopText : "<no stop>");
}

// Cases traced: with two node filters of equal cost the right one runs first, so an empty node_ids
// on the right leaves no candidates for the stopping filter; swapping them makes the stopping one
// run first. Even after types({}) leaves nothing, the Not is expected to reach its stopping
// operand.
INSTANTIATE_TEST_SUITE_P(
    Costs, AndOrder,
    ::testing::Values(
        OrderCase{"group before node filter, group left", and_(include("nope"), stops_on_a_node()), false},
        OrderCase{"group before node filter, group right", and_(stops_on_a_node(), include("nope")), false},
        OrderCase{"types before centroid filter", and_(bbox({0, 0, 0}, {1, 1, 1}), types({})), false},
        OrderCase{"tie of node filters: right first", and_(stops_on_a_node(), node_ids(false, {})), false},
        OrderCase{"tie of node filters: left second", and_(node_ids(false, {}), stops_on_a_node()), true},
        OrderCase{"node filter before an inner node", and_(and_(stops_on_a_node(), all()), node_ids(false, {})), false},
        OrderCase{"tie of binary and not: right first", and_(or_(stops_on_a_node(), all()), not_(all())), false},
        OrderCase{"the second runs after an empty first", and_(types({}), not_(stops_on_a_node())), true},
        OrderCase{"chained ands narrow in nesting order", and_(and_(and_(stops_on_a_node(), include("g")), types({})), all()),
                  false}),
    CaseName{});

TEST(SelectionEvaluator, OrReportsAFailingOperandAfterBothHaveRun) {
  const auto m = tris_with_group();
  // A second node filter that also stops on this mesh, with its own text "Coords should have N
  // components.".
  const Selection other_stop = node_sphere(false, {0, 0, 0}, 1);
  EXPECT_EQ(stop_text([&] { (void)selected(m, or_(stops_on_a_node(), all())); }), kStopText);
  EXPECT_EQ(stop_text([&] { (void)selected(m, or_(all(), stops_on_a_node())); }), kStopText);
  // Both fail: the left operand's stop is the one reported, also deep in a chain of Ors.
  EXPECT_EQ(stop_text([&] { (void)selected(m, or_(stops_on_a_node(), other_stop)); }), kStopText);
  // In this chain other_stop lies left of stops_on_a_node, so its text is the one reported.
  EXPECT_EQ(stop_text([&] { (void)selected(m, or_(or_(all(), other_stop), or_(stops_on_a_node(), all()))); }),
            "Coords should have N components.");
}

namespace {

// Reads this process's thread count from the Linux /proc status file, or returns 0 if no Threads
// line is found.
std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "Threads:" is 8 characters, so the count starts at offset 8; stoul skips the whitespace
    // before it.
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Or of the node-id leaves lo .. hi - 1, split in halves.
Selection balanced_or(std::uint64_t lo, std::uint64_t hi) {
  // Needs hi > lo. For 0 .. 1024 this builds 1024 leaves under 1023 Ors, ten levels deep.
  if (hi - lo == 1) return node_ids(false, {lo});
  const auto mid = lo + (hi - lo) / 2;
  return or_(balanced_or(lo, mid), balanced_or(mid, hi));
}

// A strip of n SEG2 elements over n + 1 nodes.
UMeshBase strip(std::size_t n) {
  UMeshBase m(ArrayF64(Shape{n + 1, 2}));
  for (std::uint64_t i = 0; i < n; ++i) m.add_element(T::SEG2, std::vector<std::uint64_t>{i, i + 1});
  return m;
}

}  // namespace

TEST(SelectionEvaluator, ABalancedOrOf1024LeavesRunsOnThePoolWithBoundedThreads) {
  const auto m = strip(4096);
  const auto s = balanced_or(0, 1024);
  // The baseline thread count before any evaluation, for the bound below.
  const std::size_t before = process_threads();
  std::atomic<bool> done = false;
  std::atomic<std::size_t> peak = 0;
  std::thread watcher([&] {
    while (!done) {
      // Only the watcher writes peak, so the separate load and store cannot lose a larger value.
      peak = std::max(peak.load(), process_threads());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ElementIds got;
  // Five runs give the watcher several chances to sample the threads while the Ors run.
  for (int run = 0; run < 5; ++run) got = selected(m, s);
  done = true;
  watcher.join();
  // Nodes 0 .. 1023 touch segments 0 .. 1023 (node k starts segment k and ends segment k - 1).
  ASSERT_EQ(got.ids.at(T::SEG2).size(), 1024u);
  EXPECT_EQ(got.ids.at(T::SEG2).back(), 1023u);
  // One thread per Or would be 2046 at once; workers the pool starts late and the watcher are all
  // there may be.
  EXPECT_LE(peak.load(), before + pool_size() + 1);
}

TEST(SelectionEvaluator, LongChainsBuiltInALoopNeitherRecurseNorRunOutOfThreads) {
  const auto m = strip(64);
  // seg(k) selects segment k mod 64 of the 64-segment strip.
  const auto seg = [](std::uint64_t k) { return in_ids(ids({{T::SEG2, {k % 64}}})); };
  Selection ors = seg(0), ands = all(), diffs = all(), xors = seg(0);
  for (std::uint64_t k = 1; k < 20000; ++k) {
    // Nodes k mod 65 cover all 65 nodes, so the Or touches all 64 segments.
    ors = or_(std::move(ors), node_ids(false, {k % 65}));
    ands = and_(std::move(ands), exclude("nope"));
    // 2k mod 64 runs over every even segment, including 0 at k = 32, so only odd segments remain.
    diffs = diff(std::move(diffs), seg(2 * k));
    // Segment j is flipped once for each k in 0 .. 19999 with k mod 64 = j: 313 times for j < 32
    // (odd, kept) and 312 times otherwise (dropped).
    xors = xor_(std::move(xors), seg(k));
  }
  EXPECT_EQ(selected(m, ors).ids.at(T::SEG2).size(), 64u);
  EXPECT_EQ(selected(m, ands).ids.at(T::SEG2).size(), 64u);
  // Every even segment is taken out; each segment is flipped 312 or 313 times.
  EXPECT_EQ(selected(m, diffs).ids.at(T::SEG2), (std::vector<std::uint64_t>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31,
                                                                           33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63}));
  std::vector<std::uint64_t> odd_flips;
  for (std::uint64_t k = 0; k < 64; ++k) {
    // Mirrors that count: 20000 / 64 = 312 flips, plus one for k below 20000 mod 64 = 32, giving
    // segments 0 .. 31.
    if ((20000 / 64 + (k < 20000 % 64 ? 1 : 0)) % 2 == 1) odd_flips.push_back(k);
  }
  EXPECT_EQ(selected(m, xors), odd_flips.empty() ? ids({}) : ids({{T::SEG2, odd_flips}}));
}

TEST(SelectionEvaluator, OtherNestingStopsBeyondAThousandLevels) {
  const auto m = strip(4);
  const auto nots = [](int depth) {
    Selection s = all();
    // Each pass wraps the previous tree in one more Not, so the depth grows by one level per pass.
    for (int k = 0; k < depth; ++k) s = not_(std::move(s));
    return s;
  };
  // An even number of Nots gives every element back, an odd one none.
  EXPECT_EQ(selected(m, nots(998)), ids({{T::SEG2, {0, 1, 2, 3}}}));
  // 999 Nots under an Or still evaluate, and the empty types operand adds nothing to the empty odd
  // result; 1001 Nots stop with the depth message.
  EXPECT_EQ(selected(m, or_(nots(999), types({}))), ids({}));
  EXPECT_EQ(stop_text([&] { (void)selected(m, nots(1001)); }), "selection nested too deeply: more than 1000 levels");
}

TEST(SelectionTree, CopiesShareOperandsAndOwnTheirPayload) {
  // Shared operands, so the use counts show how many trees hold them.
  const auto left = share(include("g"));
  const auto right = share(types({T::TRI3}));
  const Selection node = BinarayExpr{SelectionOp::And, left, right};
  {
    const Selection copy = node;  // NOLINT: the copy is the point
    // Three holders: left itself, node's operand and the copy's operand.
    EXPECT_EQ(left.use_count(), 3);
    EXPECT_EQ(std::get<BinarayExpr>(copy.node).right.get(), right.get());
  }
  // Destroying the copy releases its hold, leaving left and node.
  EXPECT_EQ(left.use_count(), 2);
  const Selection listed = in_ids(ids({{T::TRI3, {1}}}));
  Selection copy = listed;
  // Changing the copy's id list leaves the original's unchanged: each copy has its own payload.
  std::get<ElementSelection::InIds>(std::get<ElementSelection>(copy.node).kind).ids.ids[T::TRI3].push_back(2);
  EXPECT_EQ(std::get<ElementSelection::InIds>(std::get<ElementSelection>(listed.node).kind).ids, ids({{T::TRI3, {1}}}));
}

TEST(SelectionTree, AMillionDeepChainIsReleasedWithoutRecursion) {
  Selection s = all();
  // Alternates Not and Or over a million levels, built without recursion.
  for (int k = 0; k < 1000000; ++k) s = (k % 2 == 0) ? not_(std::move(s)) : or_(std::move(s), all());
  // Reassigning destroys the million-level chain; a recursive release would run that deep on the
  // stack.
  s = all();  // releases the chain
  SUCCEED();
}

TEST(SelectionTree, EvaluationCostsRankSetFiltersGeometryAndInnerNodes) {
  EXPECT_EQ(evaluation_cost(all()), 0);
  EXPECT_EQ(evaluation_cost(exclude("g")), 0);
  EXPECT_EQ(evaluation_cost(circle({0, 0}, 1)), 1);
  EXPECT_EQ(evaluation_cost(node_ids(true, {})), 1);
  // Inner nodes, both binary and Not, cost 2, above the geometric and node filters at 1 and the
  // set filters at 0.
  EXPECT_EQ(evaluation_cost(and_(all(), all())), 2);
  EXPECT_EQ(evaluation_cost(not_(all())), 2);
}

TEST(SelectIds, StartsFromEveryElementOfEveryBlock) {
  // A mesh without blocks gives empty ids, even under Not.
  EXPECT_EQ(selected(UMeshBase(ArrayF64(Shape{0, 2})), all()), ids({}));
  EXPECT_EQ(selected(UMeshBase(ArrayF64(Shape{0, 2})), not_(all())), ids({}));
  auto m = tris_with_group();
  // An empty SEG2 block still shows up in the result, with an empty list.
  m.element_blocks.emplace(T::SEG2, ElementBlockBase::new_regular(T::SEG2, ArrayU64(Shape{0, 2})));
  EXPECT_EQ(selected(m, all()), ids({{T::SEG2, {}}, {T::TRI3, {0, 1, 2, 3}}, {T::QUAD4, {0, 1}}}));
}

TEST(SelectIds, ListsAreStrictlyAscendingForLargeBlocks) {
  const auto m = strip(100000);
  // Node k touches segments k - 1 and k, so nodes 99999, 3 and 70000 (3 repeated) add 99998,
  // 99999, 2, 3, 69999 and 70000; in_ids adds 0, 5 and 99998 again. The merge comes out sorted
  // without duplicates.
  const auto got = selected(m, or_(node_ids(false, {99999, 3, 70000, 3}), in_ids(ids({{T::SEG2, {5, 5, 0, 99998}}}))));
  EXPECT_EQ(got, ids({{T::SEG2, {0, 2, 3, 5, 69999, 70000, 99998, 99999}}}));
}

TEST(SelectIds, NodeFiltersIgnoreTheTargetDimension) {
  // Four 3D nodes: the origin and the three unit points on the axes.
  UMeshBase m(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  m.add_element(T::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(T::TET4, std::vector<std::uint64_t>{0, 1, 2, 3});
  m.add_element(T::SEG2, std::vector<std::uint64_t>{2, 3});
  const auto want = ids({{T::SEG2, {0}}, {T::TRI3, {0}}, {T::TET4, {0}}});
  // The box holds only node 2 at (0, 1, 0). The triangle, tetrahedron and segment all use it, so
  // each one is selected whatever the D2 target.
  EXPECT_EQ(select_ids(m, node_bbox(false, {0, 0.5, 0}, {1, 2, 1}), Dimension::D2), want);
  // The cracking selection: every element of any dimension with one of the listed nodes.
  EXPECT_EQ(select_ids(m, node_ids(false, {2})), want);
}
