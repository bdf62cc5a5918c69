/*
 * Tests for compute_connected_components and component_search: the order components come out in,
 * the depth-first visit order inside one, which element types take part for a given dimension,
 * what per-element data a component carries, and that results don't depend on thread-pool size. A
 * reference two-pass search over messy meshes checks the same behaviour for every source and link
 * dimension pair.
 */
#include <gtest/gtest.h>

#include "param_names.h"
#include "tools/connected_components.h"
#include "topology_fixtures.h"
#include "topology_reference.h"

using namespace velkran::testing;
using namespace velkran::tools;
using D = Dimension;

namespace {

// Reduces each component to its TRI3 rows so a list of components compares as nested vectors;
// every component passed in must hold a TRI3 block.
std::vector<Rows> tri_rows(const std::vector<UMeshBase>& comps) {
  std::vector<Rows> out;
  for (const auto& c : comps) out.push_back(rows_of(c, ElementType::TRI3));
  return out;
}

// A strip of n triangles, each sharing an edge with the next.
UMeshBase strip(std::size_t n) {
  Rows rows;
  // Triangle i uses nodes i, i+1 and i+2, so triangles i and i+1 share the edge (i+1, i+2); n
  // triangles need n+2 nodes, e.g. n = 3 gives nodes 0 to 4.
  for (std::uint64_t i = 0; i < n; ++i) rows.push_back({i, i + 1, i + 2});
  return triangles(n + 2, rows);
}

}  // namespace

TEST(ConnectedComponents, ComeInDescendingOrderOfTheirSmallestElement) {
  // Triangles 0 and 1 share edge 1-2 and triangle 2 stands apart, so the component holding only
  // triangle 2 is expected first.
  const auto m = triangles(9, {{0, 1, 2}, {1, 3, 2}, {6, 7, 8}});
  EXPECT_EQ(tri_rows(compute_connected_components(m, std::nullopt, std::nullopt, true)),
            (std::vector<Rows>{{{6, 7, 8}}, {{0, 1, 2}, {1, 3, 2}}}));
  // Linked through nodes, triangle 2 touching triangle 1 at node 3: one component.
  const auto touching = triangles(9, {{0, 1, 2}, {1, 3, 2}, {3, 7, 8}});
  EXPECT_EQ(tri_rows(compute_connected_components(touching, std::nullopt, D::D0, true)),
            (std::vector<Rows>{{{0, 1, 2}, {1, 3, 2}, {3, 7, 8}}}));
  // Three disjoint triangles give three single-element components, expected in the order 2, 1, 0.
  const auto isolated = triangles(9, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
  EXPECT_EQ(tri_rows(compute_connected_components(isolated, std::nullopt, std::nullopt, true)),
            (std::vector<Rows>{{{6, 7, 8}}, {{3, 4, 5}}, {{0, 1, 2}}}));
}

TEST(ConnectedComponents, SearchStartsAtTheSmallestElementAndGoesDepthFirst) {
  // A chain 0-1-2-3, and triangles 5 and 6 joined through triangle 4, whose neighbours come as
  // (6, 5) (its edge 20-21 is listed before 20-22): the last pushed, 5, is explored first.
  const auto m = triangles(30, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {20, 21, 22}, {20, 22, 23}, {20, 21, 24}});
  // Calling component_search on the neighbours graph gives element ids in visit order, which
  // extracted meshes would not show.
  const auto comps = component_search(compute_neighbours_graph(m, std::nullopt, std::nullopt));
  const auto idx = [](const std::vector<ElementId>& c) {
    std::vector<std::uint64_t> v;
    for (auto id : c) v.push_back(id.index);
    return v;
  };
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(idx(comps[0]), (std::vector<std::uint64_t>{4, 5, 6}));
  // Along the chain each triangle's only unvisited neighbour is the next one, so the visit order
  // is 0, 1, 2, 3.
  EXPECT_EQ(idx(comps[1]), (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(ConnectedComponents, TypesOfOneDimensionShareComponentsOthersAreLeftOut) {
  // QUAD4 0 joins TRI3 1 through edge 4-5; TRI3 0 stands alone; the segment is in no component.
  UMeshBase m(ArrayF64(Shape{10, 2}));
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{4, 5, 3});
  m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{5, 4, 6, 7});
  m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{8, 9, 6, 7});
  m.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  // With no dimension given, only the TRI3 and QUAD4 blocks take part in this mesh. The segment
  // shares edge 0-1 with TRI3 0 but does not join it. QUAD4 1 joins QUAD4 0 through edge 6-7.
  const auto comps = compute_connected_components(m, std::nullopt, std::nullopt, true);
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(block_types(comps[0]), (std::vector<ElementType>{ElementType::TRI3, ElementType::QUAD4}));
  EXPECT_EQ(rows_of(comps[0], ElementType::TRI3), (Rows{{4, 5, 3}}));
  EXPECT_EQ(rows_of(comps[0], ElementType::QUAD4).size(), 2u);
  EXPECT_EQ(block_types(comps[1]), std::vector<ElementType>{ElementType::TRI3});
  EXPECT_EQ(rows_of(comps[1], ElementType::TRI3), (Rows{{0, 1, 2}}));
  // Asked for the segments: each one is a component.
  EXPECT_EQ(compute_connected_components(m, D::D1, std::nullopt, true).size(), 1u);
  // The mesh has no 3D elements, so asking for D3 gives an empty vector rather than an error.
  EXPECT_TRUE(compute_connected_components(m, D::D3, std::nullopt, true).empty());
}

TEST(ConnectedComponents, CarryFieldRowsOnlyWhenAskedAndShareTheCoordinates) {
  // Elements 0 and 2 share edge 1-2, and element 1 is alone. The first component is therefore
  // element 1, holding field row {1, 1.5}, and the second holds rows 0 and 2.
  auto m = triangles(12, {{0, 1, 2}, {6, 7, 8}, {1, 3, 2}});
  auto& b = m.element_blocks.at(ElementType::TRI3);
  b.fields["f"] = ArrayF64(Shape{3, 2}, {0, 0.5, 1, 1.5, 2, 2.5});
  b.families = ArrayU64::from_vec({4, 5, 6});
  b.groups.make_mut()["g"] = {5};
  const auto with = compute_connected_components(m, std::nullopt, std::nullopt, true);
  ASSERT_EQ(with.size(), 2u);
  EXPECT_EQ(with[0].element_blocks.at(ElementType::TRI3).fields.at("f").to_vec(), (std::vector<double>{1, 1.5}));
  EXPECT_EQ(with[1].element_blocks.at(ElementType::TRI3).fields.at("f").to_vec(), (std::vector<double>{0, 0.5, 2, 2.5}));
  for (const auto& c : with) {
    // Components share the parent's coordinate buffer and keep all 12 nodes. Families are reset to
    // 0 and groups come back empty.
    EXPECT_EQ(c.coords.buffer_id(), m.coords.buffer_id());
    EXPECT_EQ(c.num_nodes(), 12u);
    for (auto f : c.element_blocks.at(ElementType::TRI3).families.to_vec()) EXPECT_EQ(f, 0u);
    EXPECT_TRUE(c.element_blocks.at(ElementType::TRI3).groups->empty());
  }
  // With the last argument false, no field rows are copied into the components.
  for (const auto& c : compute_connected_components(m, std::nullopt, std::nullopt, false)) {
    EXPECT_TRUE(c.element_blocks.at(ElementType::TRI3).fields.empty());
  }
}

TEST(ConnectedComponents, LongChainsNeedNoRecursion) {
  // One strip of 200,000 triangles forms one component of that length; a search that recursed per
  // element would nest that deep.
  const auto m = strip(200'000);
  const auto comps = compute_connected_components(m, std::nullopt, std::nullopt, false);
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_EQ(comps[0].element_blocks.at(ElementType::TRI3).len(), 200'000u);
}

TEST(ConnectedComponents, SameResultForEveryPoolSizeAndRun) {
  // Many small components (pairs of triangles) plus one large tetrahedral block.
  Rows rows;
  // Pair i uses nodes 4i to 4i+3 and shares the edge 4i+1 to 4i+2. That makes 600 two-triangle
  // components over 2400 nodes, and 1200 triangles to match the 1200 field values.
  for (std::uint64_t i = 0; i < 600; ++i) {
    rows.push_back({4 * i, 4 * i + 1, 4 * i + 2});
    rows.push_back({4 * i + 1, 4 * i + 3, 4 * i + 2});
  }
  auto m = triangles(2400, rows);
  m.element_blocks.at(ElementType::TRI3).fields["f"] = ArrayF64::from_vec(filled_buffer(1200, 1.5));
  const auto grid = tet_grid(4);
  std::vector<std::vector<UMeshBase>> results;
  // Each pool size runs twice, so differences between runs show up as well as differences between
  // sizes.
  for (std::size_t threads : {1, 8, 1, 8}) {
    with_pool_size(threads, [&] { results.push_back(compute_connected_components(m, std::nullopt, std::nullopt, true)); });
  }
  ASSERT_EQ(results[0].size(), 600u);
  // Components come in descending order, so the first is the last pair, i = 599, on nodes 2396 to
  // 2399.
  EXPECT_EQ(rows_of(results[0][0], ElementType::TRI3), (Rows{{2396, 2397, 2398}, {2397, 2399, 2398}}));
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  std::vector<UMeshBase> grids;
  for (std::size_t threads : {1, 8}) {
    with_pool_size(threads, [&] { grids.push_back(compute_connected_components(grid, std::nullopt, std::nullopt, false)[0]); });
  }
  EXPECT_EQ(grids[0], grids[1]);
  // The tetrahedral grid is one component holding all 6 x 64 of its TET4 cells.
  EXPECT_EQ(grids[0].element_blocks.at(ElementType::TET4).len(), 6u * 64u);
}

class ConnectedComponentsMessy : public ::testing::TestWithParam<MessyMesh> {};

TEST_P(ConnectedComponentsMessy, MatchTheTwoPassSearchForEveryPoolSize) {
  const auto m = messy_mesh(GetParam());
  for (const auto& [src, link] : kDimensionPairs) {
    expect_like_reference(
        [&] {
          std::vector<UMeshBase> meshes;
          // The expected result groups each reference component's ids by element type. Each group
          // is extracted with its field rows (true), matching the last argument of the call under
          // test.
          for (const auto& component : reference::components(reference::graph(m, src, link))) {
            ElementIds ids;
            for (const auto& id : component) ids.ids[id.type].push_back(id.index);
            meshes.push_back(m.extract(ids, true));
          }
          return meshes;
        },
        [&] { return compute_connected_components(m, src, link, true); },
        [&](const std::vector<UMeshBase>& got, const std::vector<UMeshBase>& want) {
          // Every component shares the parent's coordinates: compare the blocks only.
          ASSERT_EQ(got.size(), want.size());
          for (std::size_t c = 0; c < got.size(); ++c) {
            ASSERT_EQ(got[c].coords.buffer_id(), m.coords.buffer_id());
            ASSERT_EQ(got[c].element_blocks, want[c].element_blocks) << "component " << c;
          }
        });
  }
}

// CaseName builds the instance names from each messy-mesh case.
INSTANTIATE_TEST_SUITE_P(Meshes, ConnectedComponentsMessy, ::testing::ValuesIn(kMessyMeshes), CaseName{});
