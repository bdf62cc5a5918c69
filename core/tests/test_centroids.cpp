#include <gtest/gtest.h>

#include <cmath>

#include "geometry_fixtures.h"
#include "tools/centroids.h"

using namespace velkran::testing;
namespace centroids = velkran::tools::centroids;

TEST(Centroids, UnitSquare) {
  UMeshBase m(f64s({4, 2}, {0, 0, 1, 0, 1, 1, 0, 1}));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 2, 3})));
  const auto c = centroids::centroids(m, Dimension::D2);
  EXPECT_EQ(c.at(ElementType::QUAD4), f64s({1, 2}, {0.5, 0.5}));
  EXPECT_EQ(centroids::x_center(m, Dimension::D2).at(ElementType::QUAD4), f64s({1}, {0.5}));
  EXPECT_EQ(centroids::y_center(m, Dimension::D2).at(ElementType::QUAD4), f64s({1}, {0.5}));
  EXPECT_EQ(stop_text([&] { centroids::z_center(m, Dimension::D2); }).find("index out of bounds"), 0u);
  EXPECT_TRUE(centroids::centroids(m, Dimension::D1).empty());
}

TEST(Centroids, CoordinateMeansCountEveryEntry) {
  UMeshBase m(f64s({6, 2}, {0, 0, 3, 0, 3, 3, 0, 3, 6, 0, 0, 6}));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 2, 0})));
  m.element_blocks.emplace(ElementType::TRI6, ElementBlockBase::new_regular(ElementType::TRI6, u64s({1, 6}, {0, 4, 5, 1, 2, 3})));
  const auto x = centroids::x_center(m, Dimension::D2);
  EXPECT_EQ(x.at(ElementType::QUAD4), f64s({1}, {1.5}));
  EXPECT_EQ(x.at(ElementType::TRI6), f64s({1}, {2.0}));
  // Element geometry has no TRI6 centroid.
  EXPECT_EQ(stop_text([&] { centroids::centroids(m, Dimension::D2); }),
            "not implemented: centroid2 is not implemented for element type TRI6");
}

TEST(Centroids, OneAndZeroColumnSpaces) {
  UMeshBase line(f64s({3, 1}, {0, 2, 1}));
  line.element_blocks.emplace(ElementType::SEG3, ElementBlockBase::new_regular(ElementType::SEG3, u64s({1, 3}, {0, 1, 2})));
  EXPECT_EQ(centroids::centroids(line, Dimension::D1).at(ElementType::SEG3), f64s({1, 1}, {1.0}));
  EXPECT_NE(stop_text([&] { centroids::y_center(line, Dimension::D1); }), "<no stop>");

  UMeshBase none(ArrayF64(Shape{2, 0}));
  none.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({2, 1}, {0, 1})));
  EXPECT_EQ(centroids::centroids(none, Dimension::D0).at(ElementType::VERTEX).shape(), (Shape{2, 0}));

  UMeshBase four(ArrayF64(Shape{3, 4}));
  four.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  EXPECT_EQ(stop_text([&] { centroids::centroids(four, Dimension::D2); }),
            "4 is not a valid space dimension. Space (coordinates) dimension must be 0, 1, 2 ou 3.");
}

TEST(Centroids, PolyBlocks) {
  const auto s = kFaceSeparator;
  UMeshBase m(f64s({5, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 1}));
  m.element_blocks.emplace(ElementType::PHED,
                           ElementBlockBase::new_poly(ElementType::PHED, u64s({20}, {0, 3, 2, 1, s, 0, 1, 4, s, 1, 2, 4, s, 2, 3, 4, s, 3, 0, 4}),
                                                      u64s({2}, {20, 20})));
  const auto c = centroids::centroids(m, Dimension::D3).at(ElementType::PHED).to_vec();
  EXPECT_EQ((std::vector<double>(c.begin(), c.begin() + 3)), (std::vector<double>{0.5, 0.5, 0.25}));
  EXPECT_TRUE(std::isnan(c[3]) && std::isnan(c[4]) && std::isnan(c[5]));  // the empty PHED
  // Face separators are not coordinate rows.
  EXPECT_NE(stop_text([&] { centroids::x_center(m, Dimension::D3); }), "<no stop>");

  UMeshBase plane(f64s({3, 2}, {0, 0, 3, 0, 0, 3}));
  plane.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, u64s({3}, {0, 1, 2}), u64s({2}, {3, 3})));
  const auto x = centroids::x_center(plane, Dimension::D2).at(ElementType::PGON).to_vec();
  EXPECT_EQ(x[0], 1.0);
  EXPECT_TRUE(std::isnan(x[1]));
}

TEST(Centroids, IdenticalOnEveryPoolSize) {
  for (const auto& mesh : {jittered_mesh_2d(60), jittered_mesh_3d(14)}) {
    const auto dim = *mesh.topological_dimension();
    const auto [c1, c8] = on_pools_1_and_8([&] { return centroids::centroids(mesh, dim); });
    EXPECT_TRUE(same_bits(c1, c8));
    const auto [x1, x8] = on_pools_1_and_8([&] { return centroids::y_center(mesh, dim); });
    EXPECT_TRUE(same_bits(x1, x8));
  }
}
