#include <gtest/gtest.h>

#include <cmath>

#include "geometry_fixtures.h"
#include "tools/measure.h"

using namespace velkran::testing;
namespace measure = velkran::tools::measure;

namespace {

std::vector<double> values(const measure::MeasureMap& m, ElementType t) { return m.at(t).to_vec(); }

}  // namespace

TEST(Measure, TakesTheTopologicalDimensionByDefault) {
  UMeshBase m = two_tris_and_a_quad();
  const std::uint64_t seg[2] = {0, 4};
  m.add_element(ElementType::SEG2, seg);
  const auto d2 = measure::measure(m);
  ASSERT_EQ(d2.size(), 2u);
  EXPECT_EQ(values(d2, ElementType::TRI3), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(values(d2, ElementType::QUAD4), (std::vector<double>{1.0}));
  const auto d1 = measure::measure(m, Dimension::D1);
  ASSERT_EQ(d1.size(), 1u);
  EXPECT_EQ(values(d1, ElementType::SEG2), (std::vector<double>{2.0}));
  EXPECT_TRUE(measure::measure(m, Dimension::D3).empty());
}

TEST(Measure, SignedVolumesAndClockwiseAreas) {
  UMeshBase plane(f64s({4, 2}, {0, 0, 1, 0, 1, 1, 0, 1}));
  plane.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 3, 2, 1})));
  plane.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 3, 1})));
  const auto area = measure::measure(plane);
  EXPECT_EQ(values(area, ElementType::QUAD4), (std::vector<double>{1.0}));
  EXPECT_EQ(values(area, ElementType::TRI3), (std::vector<double>{0.5}));

  UMeshBase space(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  space.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, u64s({2, 4}, {0, 1, 2, 3, 0, 2, 1, 3})));
  EXPECT_EQ(values(measure::measure(space), ElementType::TET4), (std::vector<double>{1.0 / 6.0, -1.0 / 6.0}));

  UMeshBase line(f64s({2, 1}, {3, 1}));
  line.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 1})));
  EXPECT_EQ(values(measure::measure(line), ElementType::SEG2), (std::vector<double>{2.0}));
}

TEST(Measure, UnitCubeHexahedron) {
  UMeshBase m(f64s({8, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}));
  m.element_blocks.emplace(ElementType::HEX8, ElementBlockBase::new_regular(ElementType::HEX8,
                                                                            u64s({2, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 0, 1, 2, 3})));
  EXPECT_EQ(values(measure::measure(m), ElementType::HEX8), (std::vector<double>{0.9999999999999999, -0.9999999999999999}));
}

TEST(Measure, SpaceDimensionsZeroAndAboveThree) {
  UMeshBase four(ArrayF64(Shape{3, 4}));
  four.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  EXPECT_EQ(stop_text([&] { measure::measure(four, Dimension::D2); }),
            "4 is not a valid space dimension. Space (coordinates) dimension must be 0, 1, 2 ou 3.");
  EXPECT_TRUE(measure::measure(four, Dimension::D1).empty());

  UMeshBase none(ArrayF64(Shape{2, 0}));
  none.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({2, 1}, {0, 1})));
  EXPECT_EQ(values(measure::measure(none, Dimension::D0), ElementType::VERTEX), (std::vector<double>{0.0, 0.0}));
}

TEST(Measure, StopsOnTypesWithoutAMeasureAndOnMissingBlocks) {
  UMeshBase line(f64s({3, 1}, {0, 2, 1}));
  line.element_blocks.emplace(ElementType::SEG3, ElementBlockBase::new_regular(ElementType::SEG3, u64s({1, 3}, {0, 1, 2})));
  EXPECT_EQ(stop_text([&] { measure::measure(line); }), "not implemented: measure1 is not implemented for element type SEG3");
  EXPECT_NE(stop_text([&] { measure::measure(UMeshBase(ArrayF64(Shape{0, 2}))); }), "<no stop>");

  // A node number past the coordinates stops instead of reading beyond them.
  UMeshBase bad(f64s({3, 2}, {0, 0, 1, 0, 0, 1}));
  bad.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 9})));
  EXPECT_EQ(stop_text([&] { measure::measure(bad); }), "node 9 is out of range: the mesh has 3 nodes");
}

TEST(Measure, EmptyBlocksGiveEmptyArrays) {
  UMeshBase m(ArrayF64(Shape{0, 2}));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{0, 3})));
  const auto r = measure::measure(m);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at(ElementType::TRI3).shape(), (Shape{0}));
}

TEST(Measure, IdenticalOnEveryPoolSize) {
  for (const auto& mesh : {jittered_mesh_2d(60), jittered_mesh_3d(14)}) {
    const auto [one, eight] = on_pools_1_and_8([&] { return measure::measure(mesh); });
    EXPECT_TRUE(same_bits(one, eight));
    EXPECT_GT(one.begin()->second.len(), 2 * velkran::mesh::kMinChunk);
  }
}
