#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "geometry_fixtures.h"
#include "param_names.h"
#include "tools/normals.h"

using namespace velkran::testing;
namespace normals = velkran::tools::normals;

namespace {

UMeshBase segments(std::vector<double> xy, std::vector<std::uint64_t> conn, ElementType t = ElementType::SEG2) {
  const std::size_t cols = t == ElementType::SEG3 ? 3 : 2;
  const std::size_t n = xy.size() / 2;
  UMeshBase m(f64s({n, 2}, std::move(xy)));
  const std::size_t rows = conn.size() / cols;
  m.element_blocks.emplace(t, ElementBlockBase::new_regular(t, u64s({rows, cols}, std::move(conn))));
  return m;
}

UMeshBase triangles(std::vector<double> xyz, std::vector<std::uint64_t> conn) {
  const std::size_t n = xyz.size() / 3, rows = conn.size() / 3;
  UMeshBase m(f64s({n, 3}, std::move(xyz)));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({rows, 3}, std::move(conn))));
  return m;
}

}  // namespace

TEST(Normals, SegmentNormalCarriesANegativeZero) {
  const auto m = segments({0, 0, 1, 0}, {0, 1});
  const auto n = normals::normals(m, Dimension::D1).at(ElementType::SEG2).to_vec();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0], 0.0);
  EXPECT_TRUE(std::signbit(n[0]));
  EXPECT_EQ(n[1], 1.0);
  const auto nx = normals::normal_component(m, Dimension::D1, 0).at(ElementType::SEG2).to_vec();
  EXPECT_TRUE(std::signbit(nx[0]));
  EXPECT_EQ(normals::normal_component(m, Dimension::D1, 1).at(ElementType::SEG2).to_vec(), (std::vector<double>{1.0}));
  const auto nz = normals::normal_component(m, Dimension::D1, 2).at(ElementType::SEG2).to_vec();
  EXPECT_EQ(nz[0], 0.0);
  EXPECT_FALSE(std::signbit(nz[0]));
  EXPECT_NE(stop_text([&] { normals::normal_component(m, Dimension::D1, 3); }), "<no stop>");
}

TEST(Normals, PlaneSegments) {
  EXPECT_EQ(normals::normals(segments({0, 0, 0, 2}, {0, 1}), Dimension::D1).at(ElementType::SEG2), f64s({1, 2}, {-1, 0}));
  EXPECT_EQ(normals::normals(segments({1, 1, 1, 1}, {0, 1}), Dimension::D1).at(ElementType::SEG2), f64s({1, 2}, {0, 0}));
  // A SEG3 uses its first two nodes.
  EXPECT_EQ(normals::normals(segments({0, 0, 0, 2, 5, 5}, {0, 1, 2}, ElementType::SEG3), Dimension::D1).at(ElementType::SEG3),
            f64s({1, 2}, {-1, 0}));
  EXPECT_TRUE(normals::normals(two_tris_and_a_quad(), Dimension::D1).empty());
}

TEST(Normals, SurfaceElementsInSpace) {
  EXPECT_EQ(normals::normals(triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1}), Dimension::D2).at(ElementType::TRI3),
            f64s({2, 3}, {0, 0, 1, 0, 0, -1}));
  EXPECT_EQ(normals::normals(triangles({0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2}), Dimension::D2).at(ElementType::TRI3),
            f64s({1, 3}, {0, 0, 0}));
  // A planar QUAD8 in the plane y = 1 with its mid-side nodes: the corner cycle decides.
  UMeshBase m(f64s({8, 3}, {0, 1, 0, 0, 1, 2, 2, 1, 2, 2, 1, 0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0}));
  m.element_blocks.emplace(ElementType::QUAD8,
                           ElementBlockBase::new_regular(ElementType::QUAD8, u64s({1, 8}, {0, 1, 2, 3, 4, 5, 6, 7})));
  EXPECT_EQ(normals::normals(m, Dimension::D2).at(ElementType::QUAD8), f64s({1, 3}, {0, 1, 0}));
  // The points are those of coords3, which passes over a face separator in the node list.
  UMeshBase pgon(f64s({3, 3}, {0, 0, 0, 0, 1, 0, 0, 0, 1}));
  const std::uint64_t sep = velkran::mesh::kFaceSeparator;
  pgon.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, u64s({4}, {0, 1, sep, 2}), u64s({1}, {4})));
  EXPECT_EQ(normals::normals(pgon, Dimension::D2).at(ElementType::PGON), f64s({1, 3}, {1, 0, 0}));
}

TEST(Normals, HypersurfaceChecks) {
  EXPECT_EQ(stop_text([&] { normals::normals(two_tris_and_a_quad(), Dimension::D2); }),
            "normals are only defined on the hypersurface of the space (dimension D1), not on dimension D2 elements");
  const std::string bad_space =
      "space dimension minus one is a valid element dimension: \"i is higher than 3, could not convert into a dimension\"";
  EXPECT_EQ(stop_text([&] { normals::normals(UMeshBase(ArrayF64(Shape{0, 5})), Dimension::D3); }), bad_space);
  EXPECT_EQ(stop_text([&] { normals::normal_component(UMeshBase(ArrayF64(Shape{0, 0})), Dimension::D0, 0); }), bad_space);

  UMeshBase line(f64s({2, 1}, {0, 1}));
  line.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({1, 1}, {0})));
  EXPECT_EQ(stop_text([&] { normals::normals(line, Dimension::D0); }), "surface normals are only defined in 2D or 3D space, got 1");
  EXPECT_TRUE(normals::normals(UMeshBase(ArrayF64(Shape{0, 4})), Dimension::D3).empty());
}

TEST(Normals, IdenticalOnEveryPoolSize) {
  const auto plane = jittered_mesh_2d(300);  // 300 bottom-row segments
  const auto [p1, p8] = on_pools_1_and_8([&] { return normals::normals(plane, Dimension::D1); });
  EXPECT_TRUE(same_bits(p1, p8));
  const auto space = jittered_mesh_3d(20);
  const auto [s1, s8] = on_pools_1_and_8([&] { return normals::normal_component(space, Dimension::D2, 2); });
  EXPECT_TRUE(same_bits(s1, s8));
}

// The normal of a cell does not depend on its size: the vector whose length is taken grows as the
// size squared, and its plain sum of squares would overflow from cells about 1e77 across and
// underflow below about 1e-77 (the normal came out as zero, or as the unnormalised vector). In
// space, the TRI3 (0, 0, 0) (1, 0, 0) (0, 1, 0.5) and the QUAD4 that continues it to (1, 1, 0.5),
// up to 1e+-150 across (beyond, their vector areas themselves are no doubles); in the plane, the
// SEG2 from (0, 0) to (3, 4), whose squared length fails from about 1e+-154.
struct ScaledNormalCase {
  const char* name;
  double scale;
  bool in_space = true;
};

void PrintTo(const ScaledNormalCase& c, std::ostream* os) { *os << c.name; }

class NormalsAtEveryScale : public ::testing::TestWithParam<ScaledNormalCase> {};

TEST_P(NormalsAtEveryScale, AreTheUnitNormalsOfTheCellsAtUnitSize) {
  const double s = GetParam().scale;
  const auto seg = normals::normals(segments({0, 0, 3 * s, 4 * s}, {0, 1}), Dimension::D1).at(ElementType::SEG2).to_vec();
  ASSERT_EQ(seg.size(), 2u);
  EXPECT_NEAR(seg[0], -0.8, 1e-15) << GetParam().name;
  EXPECT_NEAR(seg[1], 0.6, 1e-15) << GetParam().name;
  if (!GetParam().in_space) return;
  UMeshBase space(f64s({4, 3}, {0, 0, 0, s, 0, 0, 0, s, 0.5 * s, s, s, 0.5 * s}));
  space.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  space.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 3, 2})));
  const auto n = normals::normals(space, Dimension::D2);
  for (const ElementType t : {ElementType::TRI3, ElementType::QUAD4}) {
    const auto got = n.at(t).to_vec();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], 0.0) << GetParam().name;
    EXPECT_NEAR(got[1], -1.0 / std::sqrt(5.0), 1e-13) << GetParam().name;
    EXPECT_NEAR(got[2], 2.0 / std::sqrt(5.0), 1e-13) << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(Normals, NormalsAtEveryScale,
                         ::testing::Values(ScaledNormalCase{"segment 1e-300 across", 1e-300, false},
                                           ScaledNormalCase{"cells 1e-150 across", 1e-150},
                                           ScaledNormalCase{"cells 1e-100 across", 1e-100},
                                           ScaledNormalCase{"cells 1e-81 across", 1e-81},
                                           ScaledNormalCase{"cells 1 across", 1.0},
                                           ScaledNormalCase{"cells 1e78 across", 1e78},
                                           ScaledNormalCase{"cells 1e100 across", 1e100},
                                           ScaledNormalCase{"cells 1e150 across", 1e150},
                                           ScaledNormalCase{"segment 1e300 across", 1e300, false}),
                         CaseName{});
