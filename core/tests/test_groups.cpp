#include <gtest/gtest.h>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;

namespace {

UMeshBase block_with_families(std::vector<std::uint64_t> families, GroupMap groups = {}) {
  UMeshBase m(ArrayF64(Shape{3, 2}));
  for (auto f : families) m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2}, f);
  m.element_blocks.at(ElementType::TRI3).groups = ArcGroups(std::move(groups));
  return m;
}

ElementIds tri_ids(std::vector<std::uint64_t> v) {
  ElementIds ids;
  ids.add_block(ElementType::TRI3, v);
  return ids;
}

const ElementBlockBase& tri(const UMeshBase& m) { return m.element_blocks.at(ElementType::TRI3); }

}  // namespace

TEST(AddToGroup, SplitsASharedFamily) {
  auto m = block_with_families({5, 5, 7});
  m.add_to_group("g", tri_ids({0}));
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{8, 5, 7}));
  EXPECT_EQ(tri(m).groups->at("g"), (std::set<std::uint64_t>{8}));
  EXPECT_EQ(m.group_elements("g").ids.at(ElementType::TRI3), (std::vector<std::uint64_t>{0}));
}

TEST(AddToGroup, SplitOffElementsStayInTheirGroups) {
  auto m = block_with_families({5, 5, 7}, {{"a", {5}}});
  const auto earlier = m;
  m.add_to_group("g", tri_ids({0}));
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{8, 5, 7}));
  EXPECT_EQ(tri(m).groups->at("a"), (std::set<std::uint64_t>{5, 8}));
  EXPECT_EQ(tri(m).groups->at("g"), (std::set<std::uint64_t>{8}));
  EXPECT_EQ(tri(earlier).families.to_vec(), (std::vector<std::uint64_t>{5, 5, 7}));
  EXPECT_EQ(tri(earlier).groups->count("g"), 0u);
}

TEST(AddToGroup, WholeFamiliesKeepTheirNumbers) {
  auto m = block_with_families({5, 5, 7});
  m.add_to_group("g", tri_ids({0, 1}));
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{5, 5, 7}));
  EXPECT_EQ(tri(m).groups->at("g"), (std::set<std::uint64_t>{5}));
}

TEST(AddToGroup, SharedFamiliesAreRenumberedInListOrder) {
  auto m = block_with_families({1, 3, 3, 1});
  m.add_to_group("g", tri_ids({1, 0}));
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{5, 4, 3, 1}));
}

TEST(AddToGroup, NewNumbersAvoidStaleGroupNumbers) {
  // Group "old" still names family 8, which no element carries: a split must not hand out 8.
  auto m = block_with_families({5, 5, 7}, {{"old", {8}}});
  m.add_to_group("g", tri_ids({0}));
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{9, 5, 7}));
  EXPECT_FALSE(m.group_elements("old").ids.count(ElementType::TRI3));
}

TEST(AddToGroup, OutOfRangeIdsCreateAnEmptyGroupAndEmptyListsNothing) {
  auto m = block_with_families({5, 5, 7});
  m.add_to_group("g", tri_ids({3, 10}));
  EXPECT_TRUE(m.has_group("g"));
  EXPECT_TRUE(tri(m).groups->at("g").empty());
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{5, 5, 7}));
  EXPECT_TRUE(m.group_elements("g").ids.empty());
  m.add_to_group("h", tri_ids({}));
  EXPECT_FALSE(m.has_group("h"));
  ElementIds quads;
  quads.add_block(ElementType::QUAD4, std::vector<std::uint64_t>{0});
  m.add_to_group("q", quads);
  EXPECT_FALSE(m.has_group("q"));
}

TEST(Groups, DeleteRenumbersEveryBlock) {
  auto m = block_with_families({4, 4, 9});
  m.delete_group("absent");
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{0, 0, 0}));
  auto g = block_with_families({3, 1, 3, 2}, {{"a", {1, 2}}, {"b", {2}}});
  g.delete_group("b");
  EXPECT_EQ(tri(g).families.to_vec(), (std::vector<std::uint64_t>{0, 1, 0, 1}));
  EXPECT_FALSE(g.has_group("b"));
}

TEST(Groups, RecomputeNumbersMembershipListsByFirstAppearance) {
  auto m = block_with_families({3, 1, 3, 2}, {{"a", {1, 2}}, {"b", {2}}, {"unused", {77}}});
  const auto view = m;
  m.element_blocks.at(ElementType::TRI3).recompute_families();
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{0, 1, 0, 2}));
  EXPECT_EQ(tri(m).groups.get(), (GroupMap{{"a", {1, 2}}, {"b", {2}}}));
  EXPECT_EQ(tri(view).families.to_vec(), (std::vector<std::uint64_t>{3, 1, 3, 2}));
}

TEST(Groups, MembershipIsPerBlock) {
  auto m = two_tris_and_a_quad();
  ElementIds ids;
  ids.add_block(ElementType::QUAD4, std::vector<std::uint64_t>{0});
  ids.add_block(ElementType::TRI3, std::vector<std::uint64_t>{1});
  m.add_to_group("g", ids);
  EXPECT_EQ(debug_string(m.group_elements("g")), "ElementIds({TRI3: [1], QUAD4: [0]})");
  EXPECT_TRUE(m.group_elements("nothing").ids.empty());
}

namespace {

struct RemoveCase {
  const char* name;
  std::vector<std::uint64_t> families;
  GroupMap groups;
  std::vector<std::uint64_t> removed;
  std::vector<std::uint64_t> want_families;
  GroupMap want_groups;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class RemoveFromGroup : public ::testing::TestWithParam<RemoveCase> {};

}  // namespace

TEST_P(RemoveFromGroup, TakesOutExactlyTheListedElements) {
  const auto& c = GetParam();
  auto m = block_with_families(c.families, c.groups);
  const auto earlier = m;
  m.remove_from_group("a", tri_ids(c.removed));
  EXPECT_EQ(tri(m).families.to_vec(), c.want_families);
  EXPECT_EQ(tri(m).groups.get(), c.want_groups);
  EXPECT_EQ(tri(earlier).families.to_vec(), c.families);  // copies taken before are untouched
  EXPECT_EQ(tri(earlier).groups.get(), c.groups);
}

INSTANTIATE_TEST_SUITE_P(
    Splits, RemoveFromGroup,
    ::testing::Values(
        RemoveCase{"split_keeps_other_groups", {0, 0, 0}, {{"a", {0}}, {"b", {0}}}, {0}, {1, 0, 0},
                   {{"a", {0}}, {"b", {0, 1}}}},
        RemoveCase{"whole_family_leaves_and_the_name_goes", {0, 0, 0}, {{"a", {0}}, {"b", {0}}}, {0, 1, 2}, {0, 0, 0},
                   {{"b", {0}}}},
        RemoveCase{"shared_and_whole_family", {0, 0, 1}, {{"a", {0, 1}}}, {2, 0}, {2, 0, 1}, {{"a", {0}}}},
        // The first new number follows the largest family, here carried by an element outside "a",
        // and numbers are given in the order of the listed elements.
        RemoveCase{"numbers_in_list_order", {1, 2, 1, 2, 9}, {{"a", {1, 2}}}, {3, 0}, {11, 2, 1, 10, 9},
                   {{"a", {1, 2}}}},
        RemoveCase{"non_members_change_nothing", {0, 0, 1}, {{"a", {1}}}, {0, 1}, {0, 0, 1}, {{"a", {1}}}},
        RemoveCase{"out_of_range_and_repeated_ids", {0, 0}, {{"a", {0}}}, {7, 1, 1, 99}, {0, 1}, {{"a", {0}}}},
        // Group "old" names family 5, which no element carries: a split must not hand out 5.
        RemoveCase{"new_numbers_avoid_stale_group_numbers", {3, 3}, {{"a", {3}}, {"old", {5}}}, {0}, {6, 3},
                   {{"a", {3}}, {"old", {5}}}}),
    CaseName{});

TEST(RemoveFromGroup, BlocksWithoutTheGroupOrUnlistedStayAsTheyAre) {
  auto m = two_tris_and_a_quad();
  ElementIds both;
  both.add_block(ElementType::TRI3, std::vector<std::uint64_t>{0, 1});
  both.add_block(ElementType::QUAD4, std::vector<std::uint64_t>{0});
  m.add_to_group("g", both);
  ElementIds quad;
  quad.add_block(ElementType::QUAD4, std::vector<std::uint64_t>{0});
  ElementIds absent;
  absent.add_block(ElementType::HEX8, std::vector<std::uint64_t>{0});
  m.remove_from_group("g", absent);
  m.remove_from_group("nothing", quad);
  m.remove_from_group("g", quad);
  EXPECT_EQ(debug_string(m.group_elements("g")), "ElementIds({TRI3: [0, 1]})");
  EXPECT_FALSE(m.element_blocks.at(ElementType::QUAD4).groups->count("g"));
}

TEST(Groups, RenameMovesEveryBlocksSetThenRenumbers) {
  auto m = block_with_families({4, 4, 9}, {{"a", {4}}, {"b", {9}}});
  const auto earlier = m;
  m.rename_group("a", "z");
  EXPECT_EQ(tri(m).groups.get(), (GroupMap{{"b", {1}}, {"z", {0}}}));
  EXPECT_EQ(tri(m).families.to_vec(), (std::vector<std::uint64_t>{0, 0, 1}));
  EXPECT_EQ(tri(earlier).groups.get(), (GroupMap{{"a", {4}}, {"b", {9}}}));
}

// Families come from outside data: every operation that reads them per element stops on an array
// shorter than the block instead of reading past it.
struct ShortFamiliesCase {
  const char* name;
  std::function<void(UMeshBase&)> call;
};

class ShortFamilies : public ::testing::TestWithParam<ShortFamiliesCase> {};

TEST_P(ShortFamilies, StopBeforeReadingPastTheArray) {
  auto m = block_with_families({4, 4, 9}, {{"a", {4}}});
  m.element_blocks.at(ElementType::TRI3).families = ArrayU64::from_vec({4, 4});
  EXPECT_EQ(stop_text([&] { GetParam().call(m); }), "index out of bounds: the len is 2 but the index is 2");
}

INSTANTIATE_TEST_SUITE_P(
    Groups, ShortFamilies,
    ::testing::Values(ShortFamiliesCase{"group_elements", [](UMeshBase& m) { m.group_elements("a"); }},
                      ShortFamiliesCase{"add_to_group", [](UMeshBase& m) { m.add_to_group("b", tri_ids({0})); }},
                      ShortFamiliesCase{"remove_from_group", [](UMeshBase& m) { m.remove_from_group("a", tri_ids({0})); }},
                      ShortFamiliesCase{"rename_group", [](UMeshBase& m) { m.rename_group("a", "z"); }}),
    CaseName{});
