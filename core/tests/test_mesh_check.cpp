#include <gtest/gtest.h>

#include "mesh/mesh_check.h"
#include "mesh_fixtures.h"

using namespace velkran::testing;

namespace {

UMeshBase with_block(ElementType key, ElementBlockBase block, std::size_t nodes = 3) {
  UMeshBase m(ArrayF64(Shape{nodes, 2}));
  m.element_blocks.emplace(key, std::move(block));
  return m;
}

}  // namespace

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

struct BadCase {
  const char* what;
  std::function<UMeshBase()> build;
  const char* message;
};

class MeshCheckRefuses : public ::testing::TestWithParam<BadCase> {};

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
                  return with_block(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, kFaceSeparator}),
                                                                                   ArrayU64::from_vec({2})));
                },
                "PGON connectivity refers to node 18446744073709551615 but the mesh has 3 nodes"},
        BadCase{"offsets past the data",
                [] {
                  return with_block(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1}),
                                                                                   ArrayU64::from_vec({1, 5})));
                },
                "PGON offsets end at 5 but the data holds 2 values"},
        BadCase{"decreasing offsets",
                [] {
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
                  return with_block(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}),
                                                                                     ArrayU64(Shape{0})));
                },
                "TRI3 families hold 0 values for 1 elements"},
        BadCase{"field rows",
                [] {
                  FieldMap f{{"T", ArrayF64(Shape{2})}};
                  return with_block(ElementType::TRI3,
                                    ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}), std::nullopt, f));
                },
                "TRI3 field \"T\" has 2 rows for 1 elements"},
        BadCase{"key and type differ",
                [] { return with_block(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}))); },
                "block stored under QUAD4 has cell type TRI3"}));

// Node numbers around the bound of a 3-node mesh, at the start, middle and end of a block: the
// refused ones name the first offender, the face separator passes in PHED data only.
TEST(MeshCheck, NodeNumbersAroundTheBound) {
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  const std::uint64_t numbers[] = {2, 3, kTop - 1, kTop, kFaceSeparator - 1, kFaceSeparator};
  for (const bool phed : {false, true}) {
    const ElementType type = phed ? ElementType::PHED : ElementType::TRI3;
    for (const std::uint64_t n : numbers) {
      for (const std::size_t at : {0, 10, 20}) {
        std::vector<std::uint64_t> nodes(21, 1);
        nodes[at] = n;
        if (at != 20) nodes[20] = 7;  // a later offender that must not be the one named
        const auto block = phed ? ElementBlockBase::new_poly(type, ArrayU64::from_vec(buffer_of(nodes)), ArrayU64::from_vec({21}))
                                : ElementBlockBase::new_regular(type, u64s({7, 3}, nodes));
        const auto problem = check_mesh(with_block(type, block));
        const bool accepted = n < 3 || (phed && n == kFaceSeparator);
        const std::uint64_t named = accepted ? 7 : n;
        const std::string expected = std::string(phed ? "PHED" : "TRI3") + " connectivity refers to node " +
                                     std::to_string(named) + " but the mesh has 3 nodes";
        if (accepted && at == 20) {
          EXPECT_FALSE(problem) << n << " at " << at << (phed ? " in PHED" : "");
        } else {
          EXPECT_EQ(problem.value_or("accepted"), expected) << n << " at " << at;
        }
      }
    }
  }
}

TEST(MeshCheck, OffsetsFallingFromAHighValue) {
  const auto m = with_block(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1}),
                                                                         ArrayU64::from_vec({1, 1, std::uint64_t{1} << 63, 2})));
  EXPECT_EQ(check_mesh(m).value_or("accepted"), "PGON offsets decrease (2 after 9223372036854775808)");
}
