/*
 * Tests that check_mesh and check_mesh_topology accept consistent meshes and name the first
 * problem of a broken one, as an optional message that is empty on a pass. The parameterized
 * suites build each mesh through a stored function and compare its message with the expected text,
 * using "accepted" for a pass. Later tests follow the remembered verdict: each pass is recorded on
 * the mesh, and any write through a mesh path drops it. The last suite runs long blocks on pools
 * of 1 and 8 threads and expects the same first problem from both.
 */
#include <gtest/gtest.h>

#include "mesh/mesh_check.h"
#include "mesh/parallel.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;

namespace {

// Coordinates have `nodes` rows of 2 columns, so node numbers 0 to nodes - 1 are valid (0 to 2 by
// default); the block goes under `key` even when its own type differs, which the "key and type
// differ" case relies on.
UMeshBase with_block(ElementType key, ElementBlockBase block, std::size_t nodes = 3) {
  UMeshBase m(ArrayF64(Shape{nodes, 2}));
  m.element_blocks.emplace(key, std::move(block));
  return m;
}

}  // namespace

// Also accepts a PGON row with no nodes and a PHED row on 4 nodes.
TEST(MeshCheck, AcceptsConsistentMeshes) {
  EXPECT_FALSE(check_mesh(two_tris_and_a_quad()));
  UMeshBase m(ArrayF64(Shape{4, 3}));
  m.add_element(ElementType::PHED, tet_phed_row());
  m.add_element(ElementType::PGON, {});
  EXPECT_FALSE(check_mesh(m));
}

// A field array without axes holds one value for its whole block, whatever the element count.
TEST(MeshCheck, AcceptsAFieldWithoutAxes) {
  auto m = two_tris_and_a_quad();
  for (auto& [t, b] : m.element_blocks) b.fields["c"] = ArrayF64::scalar(2.0);
  EXPECT_FALSE(check_mesh(m));
  UMeshBase empty(ArrayF64(Shape{3, 2}));
  empty.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({0, 3}, {}),
                                                                                std::nullopt, FieldMap{{"c", ArrayF64::scalar(1.0)}}));
  EXPECT_FALSE(check_mesh(empty));
}

// `build` is a function so that each run gets its own mesh, and `message` is the expected text, or
// "accepted" in the pool suite.
struct BadCase {
  const char* what;
  std::function<UMeshBase()> build;
  const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class MeshCheckRefuses : public ::testing::TestWithParam<BadCase> {};

// ASSERT stops the test before `*problem` is read from an empty optional.
TEST_P(MeshCheckRefuses, TheFirstProblem) {
  const auto problem = check_mesh(GetParam().build());
  ASSERT_TRUE(problem) << GetParam().what;
  EXPECT_EQ(*problem, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeshCheckRefuses,
    ::testing::Values(
        BadCase{"node out of range",
                [] { return with_block(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 99}))); },
                "TRI3 connectivity refers to node 99 but the mesh has 3 nodes"},
        BadCase{"separator outside PHED",
                [] {
                  // The face separator is only allowed in PHED data; in a PGON block it counts as
                  // a node number and is printed as 18446744073709551615.
                  return with_block(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, kFaceSeparator}),
                                                                                   ArrayU64::from_vec({2})));
                },
                "PGON connectivity refers to node 18446744073709551615 but the mesh has 3 nodes"},
        BadCase{"offsets past the data",
                [] {
                  // The last offset, 5, is the end checked against the 2 data values.
                  return with_block(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1}),
                                                                                   ArrayU64::from_vec({1, 5})));
                },
                "PGON offsets end at 5 but the data holds 2 values"},
        BadCase{"decreasing offsets",
                [] {
                  // The message names the smaller offset first: 1 after 2.
                  return with_block(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1}),
                                                                                   ArrayU64::from_vec({2, 1})));
                },
                "PGON offsets decrease (1 after 2)"},
        BadCase{"wrong width",
                [] { return with_block(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 2}, {0, 1}))); },
                "TRI3 connectivity has 2 columns, expected 3"},
        BadCase{"poly type with regular connectivity",
                [] { return with_block(ElementType::PGON, ElementBlockBase::new_regular(ElementType::PGON, u64s({1, 2}, {0, 1}))); },
                "element type PGON needs poly connectivity"},
        BadCase{"families too short",
                [] {
                  // One TRI3 row but an empty families array.
                  return with_block(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}),
                                                                                     ArrayU64(Shape{0})));
                },
                "TRI3 families hold 0 values for 1 elements"},
        BadCase{"field rows",
                [] {
                  // A field with axes must have one row per element; here it has 2 rows for 1
                  // element.
                  FieldMap f{{"T", ArrayF64(Shape{2})}};
                  return with_block(ElementType::TRI3,
                                    ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}), std::nullopt, f));
                },
                "TRI3 field \"T\" has 2 rows for 1 elements"},
        BadCase{"key and type differ",
                [] { return with_block(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}))); },
                "block stored under QUAD4 has cell type TRI3"}),
    CaseName{});

// Node numbers around the bound of a 3-node mesh, at the start, middle and end of a block: the
// refused ones name the first offender, the face separator passes in PHED data only.
TEST(MeshCheck, NodeNumbersAroundTheBound) {
  // kTop is 2^63, so the values sit on each side of the node count 3, of 2^63 and of the
  // separator.
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  const std::uint64_t numbers[] = {2, 3, kTop - 1, kTop, kFaceSeparator - 1, kFaceSeparator};
  for (const bool phed : {false, true}) {
    const ElementType type = phed ? ElementType::PHED : ElementType::TRI3;
    for (const std::uint64_t n : numbers) {
      for (const std::size_t at : {0, 10, 20}) {
        // 21 entries make 7 TRI3 rows of 3, or a single PHED row of 21 nodes.
        std::vector<std::uint64_t> nodes(21, 1);
        nodes[at] = n;
        // Without this later 7, an accepted value would leave the block valid; with it, the test
        // shows the check stops at the first offender.
        if (at != 20) nodes[20] = 7;  // a later offender that must not be the one named
        const auto block = phed ? ElementBlockBase::new_poly(type, ArrayU64::from_vec(buffer_of(nodes)), ArrayU64::from_vec({21}))
                                : ElementBlockBase::new_regular(type, u64s({7, 3}, nodes));
        const auto problem = check_mesh(with_block(type, block));
        // For example n = kFaceSeparator at 10 in PHED is accepted, so the 7 at entry 20 is named;
        // the same value in TRI3 is named itself.
        const bool accepted = n < 3 || (phed && n == kFaceSeparator);
        const std::uint64_t named = accepted ? 7 : n;
        const std::string expected = std::string(phed ? "PHED" : "TRI3") + " connectivity refers to node " +
                                     std::to_string(named) + " but the mesh has 3 nodes";
        // Only an accepted value at the last entry leaves no offender at all.
        if (accepted && at == 20) {
          EXPECT_FALSE(problem) << n << " at " << at << (phed ? " in PHED" : "");
        } else {
          EXPECT_EQ(problem.value_or("accepted"), expected) << n << " at " << at;
        }
      }
    }
  }
}

// The last offset 2 fits the 2 data values, so only the fall from 2^63 to 2 is reported, with 2^63
// printed in full.
TEST(MeshCheck, OffsetsFallingFromAHighValue) {
  const auto m = with_block(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1}),
                                                                         ArrayU64::from_vec({1, 1, std::uint64_t{1} << 63, 2})));
  EXPECT_EQ(check_mesh(m).value_or("accepted"), "PGON offsets decrease (2 after 9223372036854775808)");
}

// --- the remembered verdict -------------------------------------------------------------------------

namespace {

// Full is tested first, because a full pass also counts as a topology pass.
std::string remembered(const UMeshBase& m) {
  if (remembers_pass(m, CheckPass::Full)) return "full";
  return remembers_pass(m, CheckPass::Topology) ? "topology" : "nothing";
}

// two_tris_and_a_quad has 2 TRI3 and 1 QUAD4 elements, so rows_field(2, 1) fits and any other
// count breaks one block.
FieldBase rows_field(std::size_t tri_rows, std::size_t quad_rows) {
  return FieldBase::create({{ElementType::TRI3, ArrayF64(Shape{tri_rows})}, {ElementType::QUAD4, ArrayF64(Shape{quad_rows})}});
}

struct Change {
  const char* what;
  std::function<void(UMeshBase&)> apply;
  const char* message;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }

class MeshCheckAfterAChange : public ::testing::TestWithParam<Change> {};

}  // namespace

// A mesh that passed is changed through one writing path: the check runs again and finds what the
// change broke (6 nodes, TRI3 rows 0 1 2 / 1 3 2, QUAD4 row 1 4 5 3).
TEST_P(MeshCheckAfterAChange, IsCheckedAgain) {
  // The verdict must be full before the change, so "nothing" afterwards shows the change dropped
  // it.
  auto m = two_tris_and_a_quad();
  ASSERT_FALSE(check_mesh(m));
  ASSERT_EQ(remembered(m), "full");
  GetParam().apply(m);
  EXPECT_EQ(remembered(m), "nothing") << GetParam().what;
  // Writing coordinates in place, changing a group or assigning an empty mesh drops the verdict
  // even though the mesh still passes.
  EXPECT_EQ(check_mesh(m).value_or("accepted"), GetParam().message) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MeshCheckAfterAChange,
    ::testing::Values(
        Change{"element_mut", [](UMeshBase& m) { m.element_mut({ElementType::TRI3, 1}).nodes[2] = 9; },
               "TRI3 connectivity refers to node 9 but the mesh has 6 nodes"},
        Change{"add_element", [](UMeshBase& m) { m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 9}); },
               "QUAD4 connectivity refers to node 9 but the mesh has 6 nodes"},
        Change{"coordinates replaced", [](UMeshBase& m) { m.coords = ArrayF64(Shape{3, 2}); },
               "TRI3 connectivity refers to node 3 but the mesh has 3 nodes"},
        Change{"coordinates written in place", [](UMeshBase& m) { m.coords.values_mut()[0] = 5.0; }, "accepted"},
        Change{"connectivity replaced",
               [](UMeshBase& m) { m.element_blocks.at(ElementType::QUAD4).connectivity = ConnectivityBase(u64s({1, 4}, {1, 4, 5, 6})); },
               "QUAD4 connectivity refers to node 6 but the mesh has 6 nodes"},
        Change{"families replaced", [](UMeshBase& m) { m.element_blocks.at(ElementType::TRI3).families = ArrayU64(Shape{1}); },
               "TRI3 families hold 1 values for 2 elements"},
        Change{"block inserted",
               [](UMeshBase& m) {
                 m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 7})));
               },
               "SEG2 connectivity refers to node 7 but the mesh has 6 nodes"},
        Change{"blocks replaced by update",
               [](UMeshBase& m) {
                 UMeshBase other(ArrayF64(Shape{0, 2}));
                 other.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 8})));
                 (void)m.update(std::move(other));
               },
               "TRI3 connectivity refers to node 8 but the mesh has 6 nodes"},
        Change{"field stored", [](UMeshBase& m) { (void)m.update_field("T", rows_field(3, 1)); },
               "TRI3 field \"T\" has 3 rows for 2 elements"},
        Change{"group changed", [](UMeshBase& m) { m.add_to_group("g", ElementIds{{{ElementType::TRI3, {0}}}}); }, "accepted"},
        Change{"assigned from another mesh", [](UMeshBase& m) { m = UMeshBase(ArrayF64(Shape{0, 2})); }, "accepted"}),
    CaseName{});

// Each pass is remembered on its own, a full pass covers the topology, reading keeps what is
// remembered, and a copy carries it until the copy changes.
TEST(MeshCheck, RemembersEachPassUntilAChange) {
  // One field row for two TRI3 elements breaks only the full check, so the topology pass succeeds.
  auto m = two_tris_and_a_quad();
  (void)m.update_field("T", rows_field(1, 1));
  EXPECT_FALSE(check_mesh_topology(m));
  EXPECT_EQ(remembered(m), "topology");
  // A failed full check keeps the topology pass already recorded.
  EXPECT_EQ(check_mesh(m).value_or("accepted"), "TRI3 field \"T\" has 1 rows for 2 elements");
  EXPECT_EQ(remembered(m), "topology");
  (void)m.update_field("T", rows_field(2, 1));
  EXPECT_EQ(remembered(m), "nothing");
  EXPECT_FALSE(check_mesh(m));
  EXPECT_EQ(remembered(m), "full");
  EXPECT_FALSE(check_mesh_topology(m));

  // Reading through a const reference, including used_nodes on a view, must not drop the verdict.
  const UMeshBase& reader = m;
  (void)reader.field("T", Dimension::D2);
  (void)reader.element_blocks.at(ElementType::TRI3).connectivity.len();
  for (const auto& [t, b] : reader.element_blocks) (void)b.len();
  (void)reader.view().used_nodes();
  EXPECT_EQ(remembered(m), "full");

  // A copy starts with its source's verdict, but writing the copy leaves the source's verdict
  // alone; a moved-to mesh keeps it.
  UMeshBase copy = m;
  EXPECT_EQ(remembered(copy), "full");
  copy.element_mut({ElementType::QUAD4, 0}).nodes[0] = 0;
  EXPECT_EQ(remembered(copy), "nothing");
  EXPECT_EQ(remembered(m), "full");
  UMeshBase moved = std::move(m);
  EXPECT_EQ(remembered(moved), "full");
}

// After a topology pass the full check looks at the field rows alone and names the same first
// problem a whole scan names, in any block.
TEST(MeshCheck, AFullCheckAfterATopologyPassNamesTheFirstFieldProblem) {
  // With both blocks wrong, TRI3 is named, as in a whole scan; with only QUAD4 wrong, QUAD4 is
  // named.
  for (const auto& [tri, quad, message] : {std::tuple{2, 3, "QUAD4 field \"T\" has 3 rows for 1 elements"},
                                           std::tuple{4, 3, "TRI3 field \"T\" has 4 rows for 2 elements"},
                                           std::tuple{2, 1, "accepted"}}) {
    auto m = two_tris_and_a_quad();
    (void)m.update_field("T", rows_field(tri, quad));
    // The copy is taken before the topology pass and after update_field dropped the verdict, so
    // its full check scans everything and serves as the reference.
    auto fresh = m;
    ASSERT_FALSE(check_mesh_topology(m));
    EXPECT_EQ(check_mesh(m).value_or("accepted"), message);
    EXPECT_EQ(check_mesh(fresh).value_or("accepted"), message);
  }
}

// Blocks long enough to be scanned in many chunks: with a problem early and one late, or the late
// one alone, every pool size names the first one in sequential order.
class MeshCheckOnThePool : public ::testing::TestWithParam<BadCase> {};

TEST_P(MeshCheckOnThePool, NamesTheFirstProblemWhateverThePoolSize) {
  const auto m = GetParam().build();
  std::optional<std::string> one, eight;
  // Both results are kept so each is compared to the same sequential answer.
  with_pool_size(1, [&] { one = check_mesh(m); });
  with_pool_size(8, [&] { eight = check_mesh(m); });
  EXPECT_EQ(one.value_or("accepted"), GetParam().message) << GetParam().what;
  EXPECT_EQ(eight.value_or("accepted"), GetParam().message) << GetParam().what;
}

namespace {

// Every long case has 300000 connectivity entries or offsets, enough for about 18 chunks.
constexpr std::size_t kLong = 300000;  // entries: about 18 chunks of the scans

// A TRI3 block of kLong / 3 rows on 10 nodes, with `bad` written at the given entries.
UMeshBase long_tri3(std::vector<std::pair<std::size_t, std::uint64_t>> bad) {
  // Entry i holds i % 10, so every row is valid on 10 nodes until bad entries are written.
  std::vector<std::uint64_t> nodes(kLong);
  for (std::size_t i = 0; i < kLong; ++i) nodes[i] = i % 10;
  for (auto [at, n] : bad) nodes[at] = n;
  return with_block(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({kLong / 3, 3}, nodes)), 10);
}

// A PGON block of kLong one-node polygons whose offsets fall back at the given elements.
UMeshBase long_pgon(std::vector<std::size_t> falls) {
  // Offsets 1, 2, ... give one node per polygon and end at kLong, matching the data length.
  ArrayBuffer<std::uint64_t> offsets(kLong);
  for (std::size_t i = 0; i < kLong; ++i) offsets[i] = i + 1;
  // For example at = 16390: offsets[16389] is 16390 and offsets[16390] becomes 16389, hence "16389
  // after 16390"; the next offset rises again.
  for (auto at : falls) offsets[at] = offsets[at - 1] - 1;
  return with_block(ElementType::PGON,
                    ElementBlockBase::new_poly(ElementType::PGON, ArrayU64(Shape{kLong}), ArrayU64::from_vec(offsets)), 10);
}

}  // namespace

// Bad entries are listed out of order: 40 at entry 20002 comes first in the data and is named, not
// 50 at 250001; node 10 equals the node count and so is out of range.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshCheckOnThePool,
    ::testing::Values(BadCase{"sound", [] { return long_tri3({}); }, "accepted"},
                      BadCase{"early and late nodes", [] { return long_tri3({{250001, 50}, {20002, 40}, {20005, 30}}); },
                              "TRI3 connectivity refers to node 40 but the mesh has 10 nodes"},
                      BadCase{"a late node alone", [] { return long_tri3({{kLong - 1, 10}}); },
                              "TRI3 connectivity refers to node 10 but the mesh has 10 nodes"},
                      BadCase{"early and late falls", [] { return long_pgon({200000, 16390}); },
                              "PGON offsets decrease (16389 after 16390)"},
                      BadCase{"a fall at a chunk's first offset", [] { return long_pgon({16384}); },
                              "PGON offsets decrease (16383 after 16384)"}),
    CaseName{});
