#include <gtest/gtest.h>

#include "param_names.h"
#include "tools/boundaries.h"
#include "tools/descending_mesh.h"
#include "topology_fixtures.h"
#include "topology_reference.h"

using namespace velkran::testing;
using namespace velkran::tools;
using D = Dimension;

TEST(Boundaries, UnsharedEdgesKeepTheirTriangleOrientation) {
  const auto m = triangles(4, {{0, 1, 2}, {1, 3, 2}});
  const auto b = compute_submesh_with_n_neighbours(m, std::nullopt, std::nullopt);
  EXPECT_EQ(rows_of(b, ElementType::SEG2), (Rows{{0, 1}, {2, 0}, {1, 3}, {3, 2}}));
  EXPECT_EQ(b.coords.buffer_id(), m.coords.buffer_id());
  const auto v = compute_submesh_with_n_neighbours(m, std::nullopt, D::D0);
  EXPECT_EQ(rows_of(v, ElementType::VERTEX), (Rows{{0}, {3}}));
}

TEST(Boundaries, NonManifoldAndRepeatedSubentitiesAreNotOnTheBoundary) {
  // Three triangles around the edge 0-1.
  const auto fan = triangles(5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  EXPECT_EQ(rows_of(compute_descending(fan, std::nullopt, std::nullopt), ElementType::SEG2).size(), 7u);
  const auto b = rows_of(compute_submesh_with_n_neighbours(fan, std::nullopt, std::nullopt), ElementType::SEG2);
  EXPECT_EQ(b, (Rows{{1, 2}, {2, 0}, {0, 3}, {3, 1}, {1, 4}, {4, 0}}));
  // A polygon listing the edge 5-9 twice has no boundary.
  UMeshBase pg(ArrayF64(Shape{10, 2}));
  pg.add_element(ElementType::PGON, std::vector<std::uint64_t>{5, 9});
  EXPECT_TRUE(compute_submesh_with_n_neighbours(pg, std::nullopt, std::nullopt).element_blocks.empty());
  EXPECT_EQ(rows_of(compute_descending(pg, std::nullopt, std::nullopt), ElementType::SEG2), (Rows{{5, 9}}));
}

TEST(Boundaries, ClosedTetGridHasTheFacesOfItsCube) {
  const auto m = tet_grid(3);
  const auto faces = compute_descending(m, std::nullopt, std::nullopt);
  const auto skin = compute_submesh_with_n_neighbours(m, std::nullopt, std::nullopt);
  // Each cube face is cut into two triangles: 6 sides x 9 squares x 2.
  EXPECT_EQ(rows_of(skin, ElementType::TRI3).size(), 6u * 9u * 2u);
  // Euler: 4 faces per tet, interior ones counted twice.
  const std::size_t tets = 6 * 27;
  EXPECT_EQ(rows_of(faces, ElementType::TRI3).size(), (4 * tets + 108) / 2);
  const auto edges = compute_submesh_with_n_neighbours(skin, std::nullopt, std::nullopt);
  EXPECT_TRUE(edges.element_blocks.empty());
}

TEST(Boundaries, PolyhedronFacesComeOutAsPolygons) {
  UMeshBase m(ArrayF64(Shape{5, 3}));
  m.add_element(ElementType::PHED, tet_phed_row());
  const auto s = kFaceSeparator;
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 2, 1, s, 0, 1, 4, s, 1, 2, 4, s, 2, 0, 4});
  const auto b = compute_submesh_with_n_neighbours(m, std::nullopt, std::nullopt);
  EXPECT_EQ(rows_of(b, ElementType::PGON), (Rows{{0, 3, 1}, {1, 3, 2}, {2, 3, 0}, {0, 1, 4}, {1, 2, 4}, {2, 0, 4}}));
}

class BoundariesMessy : public ::testing::TestWithParam<MessyMesh> {};

TEST_P(BoundariesMessy, MatchesTheSequentialRuleForEveryPoolSize) {
  const auto m = messy_mesh(GetParam());
  for (const auto& [src, target] : kDimensionPairs) {
    expect_like_reference([&] { return reference::boundary(m, src, target); },
                          [&] { return compute_submesh_with_n_neighbours(m, src, target); },
                          [](const UMeshBase& got, const UMeshBase& want) { EXPECT_EQ(got, want); });
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, BoundariesMessy, ::testing::ValuesIn(kMessyMeshes), CaseName{});
