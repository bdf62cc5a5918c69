/*
 * Checks how a mesh's sub-entities are derived from its cells. compute_src_target_codim picks the
 * source and target dimensions and their difference, filling in defaults and refusing impossible
 * pairs. compute_descending and compute_submesh_with_n_neighbours then build a new mesh that lists
 * each sub-entity once, in the order it is first met. The new mesh shares the input's coordinate
 * buffer, keeps every node, and carries no fields, groups or non-zero families. Further tests
 * check the refusal messages, agreement with a sequential reference on messy meshes, and which
 * error wins when the work is split across threads.
 */
#include <gtest/gtest.h>

#include "param_names.h"
#include "tools/boundaries.h"
#include "tools/descending_mesh.h"
#include "tools/src_target_codim.h"
#include "topology_fixtures.h"
#include "topology_reference.h"

using namespace velkran::testing;
using namespace velkran::tools;
using D = Dimension;

namespace {

// Triangles (0, 1, 2) and (1, 3, 2) sharing the edge 1-2.
UMeshBase two_triangles() { return triangles(4, {{0, 1, 2}, {1, 3, 2}}); }

}  // namespace

TEST(SrcTargetCodim, DefaultsAndRefusals) {
  auto m = two_tris_and_a_quad();
  m.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  // With no dimension given, src is D2, the highest here even with the SEG2 added. The target
  // defaults to one below it, D1, and codim is src minus target, 2 − 1 = D1.
  EXPECT_EQ(compute_src_target_codim(m, std::nullopt, std::nullopt), (SrcTargetCodim{D::D2, D::D1, D::D1}));
  // Only the target is given, so codim comes out as 2 − 0 = D2.
  EXPECT_EQ(compute_src_target_codim(m, std::nullopt, D::D0), (SrcTargetCodim{D::D2, D::D0, D::D2}));
  // A given source need not have elements in the mesh: D3 takes the default target D2 and codim
  // D1.
  EXPECT_EQ(compute_src_target_codim(m, D::D3, std::nullopt), (SrcTargetCodim{D::D3, D::D2, D::D1}));
  // Equal source and target give codim D0, which this function accepts.
  EXPECT_EQ(compute_src_target_codim(m, D::D1, D::D1), (SrcTargetCodim{D::D1, D::D1, D::D0}));
  // An empty block still sets the topological dimension.
  m.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, ArrayU64(Shape{0, 4})));
  EXPECT_EQ(compute_src_target_codim(m, std::nullopt, std::nullopt).src, D::D3);

  const std::string dim_error = "i is higher than 3, could not convert into a dimension";
  // Source D0 with no target needs a default target below zero, which fails the dimension
  // conversion.
  EXPECT_EQ(stop_text([&] { compute_src_target_codim(m, D::D0, std::nullopt); }), dim_error);
  // A target above the source ends in the same conversion message as a default target below D0.
  EXPECT_EQ(stop_text([&] { compute_src_target_codim(m, D::D2, D::D3); }), dim_error);
  // A mesh with coordinates and no element block has no dimension to default the source to, so it
  // stops.
  EXPECT_THROW(compute_src_target_codim(UMeshBase(ArrayF64(Shape{3, 2})), std::nullopt, std::nullopt), Stop);
}

TEST(DescendingMesh, EdgesOfTwoTrianglesInFirstAppearanceOrder) {
  const auto m = two_triangles();
  const auto d = compute_descending(m, std::nullopt, std::nullopt);
  EXPECT_EQ(block_types(d), std::vector<ElementType>{ElementType::SEG2});
  // Edges come from triangle 0 (0-1, 1-2, 2-0), then triangle 1 (1-3, 3-2). Triangle 1's edge 2-1
  // repeats 1-2 and is dropped, leaving 5 rows.
  EXPECT_EQ(rows_of(d, ElementType::SEG2), (Rows{{0, 1}, {1, 2}, {2, 0}, {1, 3}, {3, 2}}));
  const auto& b = d.element_blocks.at(ElementType::SEG2);
  EXPECT_EQ(b.families.to_vec(), std::vector<std::uint64_t>(5, 0));
  EXPECT_TRUE(b.fields.empty());
  EXPECT_TRUE(b.groups->empty());
  // The result reuses the input's coordinate buffer instead of holding its own.
  EXPECT_EQ(d.coords.buffer_id(), m.coords.buffer_id());
  // The same mesh as appending the edges one by one.
  UMeshBase expected(m.coords);
  for (const auto& r : rows_of(d, ElementType::SEG2)) expected.add_element(ElementType::SEG2, r);
  EXPECT_EQ(d, expected);

  // Target D0 turns each node met into a VERTEX row, again in first-appearance order.
  const auto v = compute_descending(m, std::nullopt, D::D0);
  EXPECT_EQ(rows_of(v, ElementType::VERTEX), (Rows{{0}, {1}, {2}, {3}}));
}

TEST(DescendingMesh, DropsFieldsFamiliesAndGroupsButKeepsEveryNode) {
  // Nine nodes but only 0 to 3 used, so the check at num_nodes shows that unused nodes are kept
  // too.
  auto m = triangles(9, {{0, 1, 2}, {1, 3, 2}});
  auto& tris = m.element_blocks.at(ElementType::TRI3);
  tris.fields["f"] = ArrayF64::from_vec({1, 2});
  tris.families = ArrayU64::from_vec({3, 4});
  tris.groups.make_mut()["g"] = {3};
  // Both entry points are held to the same rule on what they drop.
  for (const auto& r : {compute_descending(m, std::nullopt, std::nullopt),
                        compute_submesh_with_n_neighbours(m, std::nullopt, std::nullopt)}) {
    EXPECT_EQ(r.num_nodes(), 9u);
    EXPECT_EQ(r.coords.buffer_id(), m.coords.buffer_id());
    for (const auto& [t, b] : r.element_blocks) {
      EXPECT_TRUE(b.fields.empty());
      EXPECT_TRUE(b.groups->empty());
      for (auto f : b.families.to_vec()) EXPECT_EQ(f, 0u);
    }
  }
}

TEST(DescendingMesh, MixedCellTypesGiveOneBlockPerSubentityType) {
  // A TET4 and a HEX8 in one mesh: triangles and quadrangles, each in first-appearance order.
  UMeshBase m(ArrayF64(Shape{12, 3}));
  m.add_element(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7});
  m.add_element(ElementType::TET4, std::vector<std::uint64_t>{4, 5, 7, 8});
  const auto d = compute_descending(m, std::nullopt, std::nullopt);
  // The TRI3 block comes before QUAD4 even though the HEX8 was added first.
  EXPECT_EQ(block_types(d), (std::vector<ElementType>{ElementType::TRI3, ElementType::QUAD4}));
  EXPECT_EQ(rows_of(d, ElementType::QUAD4).size(), 6u);
  EXPECT_EQ(rows_of(d, ElementType::TRI3), (Rows{{4, 5, 8}, {5, 7, 8}, {7, 4, 8}, {4, 7, 5}}));
  // At codim D2: the twelve HEX8 edges and the four TET4 edges the hexahedron lacks.
  EXPECT_EQ(rows_of(compute_descending(m, D::D3, D::D1), ElementType::SEG2).size(), 12u + 4u);
}

TEST(DescendingMesh, GivenSourceWithoutElementsGivesAnEmptyMesh) {
  const auto m = two_triangles();
  // A source dimension no element has yields no blocks at all, but the coordinates are still
  // shared.
  for (const auto& r : {compute_descending(m, D::D3, std::nullopt), compute_submesh_with_n_neighbours(m, D::D3, std::nullopt)}) {
    EXPECT_TRUE(r.element_blocks.empty());
    EXPECT_EQ(r.coords.buffer_id(), m.coords.buffer_id());
  }
}

TEST(DescendingMesh, RefusedRequestsStopWithTheirMessages) {
  const auto m = two_triangles();
  const std::string dim_error = "i is higher than 3, could not convert into a dimension";
  EXPECT_EQ(stop_text([&] { compute_descending(m, D::D0, std::nullopt); }), dim_error);
  EXPECT_EQ(stop_text([&] { compute_submesh_with_n_neighbours(m, D::D2, D::D3); }), dim_error);
  // codim D0 is accepted by the dimension rule and refused by the sub-entity table.
  EXPECT_EQ(stop_text([&] { compute_descending(m, D::D2, D::D2); }),
            "It is not possible to ask for codim diff from D1 and D2 on TRI3");
  UMeshBase quads(ArrayF64(Shape{8, 2}));
  quads.add_element(ElementType::QUAD8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7});
  // QUAD8 sub-entities are refused by both entry points with the same message.
  EXPECT_EQ(stop_text([&] { compute_descending(quads, std::nullopt, std::nullopt); }), "not yet implemented");
  EXPECT_EQ(stop_text([&] { compute_submesh_with_n_neighbours(quads, std::nullopt, std::nullopt); }), "not yet implemented");
}

class DescendingMessy : public ::testing::TestWithParam<MessyMesh> {};

// For each messy mesh and each dimension pair, expect_like_reference is given the sequential
// reference, the computation under test and an exact equality check.
TEST_P(DescendingMessy, MatchesTheSequentialRuleForEveryPoolSize) {
  const auto m = messy_mesh(GetParam());
  for (const auto& [src, target] : kDimensionPairs) {
    expect_like_reference([&] { return reference::descending(m, src, target); },
                          [&] { return compute_descending(m, src, target); },
                          [](const UMeshBase& got, const UMeshBase& want) { EXPECT_EQ(got, want); });
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, DescendingMessy, ::testing::ValuesIn(kMessyMeshes), CaseName{});

TEST(DescendingMesh, AnElementThatCannotBeReadStopsBeforeALaterRefusedBlock) {
  // TRI3 rows of two nodes come before the QUAD8 block, whose edges are refused.
  UMeshBase m(ArrayF64(Shape{8, 2}));
  // The TRI3 block's single row holds only two nodes, so reading its third node fails. That
  // happens before the QUAD8 block is reached.
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 2}, {0, 1})));
  m.element_blocks.emplace(ElementType::QUAD8, ElementBlockBase::new_regular(ElementType::QUAD8, ArrayU64(Shape{1, 8})));
  EXPECT_EQ(stop_text([&] { compute_descending(m, std::nullopt, std::nullopt); }),
            "index out of bounds: the len is 2 but the index is 2");
  // In a long block read through an index, the earliest short row stops, whatever the pool size:
  // element 2100 (one node) and not element 2900 (two nodes), nor the refused block after them.
  std::vector<std::uint64_t> data, offsets;
  // Builds 3000 rows in a poly layout with offsets at each row's end. Every row has three nodes
  // except row 2100 (one) and row 2900 (two).
  for (std::uint64_t i = 0; i < 3000; ++i) {
    const std::size_t n = i == 2100 ? 1 : i == 2900 ? 2 : 3;
    for (std::size_t k = 0; k < n; ++k) data.push_back((i + k) % 8);
    offsets.push_back(data.size());
  }
  UMeshBase long_block(ArrayF64(Shape{8, 2}));
  long_block.element_blocks.emplace(
      ElementType::TRI3, ElementBlockBase::new_poly(ElementType::TRI3, ArrayU64::from_vec(buffer_of(data)), ArrayU64::from_vec(buffer_of(offsets))));
  long_block.element_blocks.emplace(ElementType::QUAD8, ElementBlockBase::new_regular(ElementType::QUAD8, ArrayU64(Shape{1, 8})));
  // The message must match at one thread and at eight: "len is 1" identifies row 2100, while row
  // 2900 would report "len is 2".
  for (const std::size_t threads : {1, 8}) {
    with_pool_size(threads, [&] {
      EXPECT_EQ(stop_text([&] { compute_descending(long_block, std::nullopt, std::nullopt); }),
                "index out of bounds: the len is 1 but the index is 2");
    });
  }
}
