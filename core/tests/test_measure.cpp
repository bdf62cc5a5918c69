/*
 * Tests measure::measure, which returns one array of measures for each element block of a chosen
 * topological dimension. Small fixed meshes pin exact values, orientation signs, stop texts and
 * empty results. Generated meshes with degenerate and extreme cells check that the block loops
 * match the per-element functions measure1, measure2 and measure3 bit for bit on pools of 1 and 8
 * threads. Surface cases then check that areas of cells in space stay finite and nonzero at
 * extreme scales, and that flat cells lifted into space keep their plane areas exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "geometry_fixtures.h"
#include "param_names.h"
#include "element_traits/element_geo.h"
#include "tools/measure.h"

using namespace velkran::testing;
namespace measure = velkran::tools::measure;

namespace {

// Copies one type's measures out for comparison; at() throws if the result has no entry for that
// type.
std::vector<double> values(const measure::MeasureMap& m, ElementType t) { return m.at(t).to_vec(); }

}  // namespace

TEST(Measure, TakesTheTopologicalDimensionByDefault) {
  // With no dimension given, the triangles and the quad set dimension 2, so the added SEG2 is left
  // out until D1 is asked for. D3 finds no block and gives an empty map.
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
  // Both cells list their nodes clockwise, (0,0) (0,1) (1,1) (1,0), yet the expected areas are
  // positive: plane areas come out unsigned here, unlike volumes.
  plane.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 3, 2, 1})));
  plane.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 3, 1})));
  const auto area = measure::measure(plane);
  EXPECT_EQ(values(area, ElementType::QUAD4), (std::vector<double>{1.0}));
  EXPECT_EQ(values(area, ElementType::TRI3), (std::vector<double>{0.5}));

  UMeshBase space(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The second tetrahedron swaps nodes 1 and 2, which flips its orientation, so its volume is
  // -1/6.
  space.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, u64s({2, 4}, {0, 1, 2, 3, 0, 2, 1, 3})));
  EXPECT_EQ(values(measure::measure(space), ElementType::TET4), (std::vector<double>{1.0 / 6.0, -1.0 / 6.0}));

  // Nodes at 3 then 1 give length 2.0, not -2.0.
  UMeshBase line(f64s({2, 1}, {3, 1}));
  line.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 1})));
  EXPECT_EQ(values(measure::measure(line), ElementType::SEG2), (std::vector<double>{2.0}));
}

TEST(Measure, UnitCubeHexahedron) {
  UMeshBase m(f64s({8, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}));
  // The second hexahedron swaps its bottom and top faces, which reverses its orientation.
  // 0.9999999999999999 records the exact bits computed for the unit cube, not a rounded 1.
  m.element_blocks.emplace(ElementType::HEX8, ElementBlockBase::new_regular(ElementType::HEX8,
                                                                            u64s({2, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 0, 1, 2, 3})));
  EXPECT_EQ(values(measure::measure(m), ElementType::HEX8), (std::vector<double>{0.9999999999999999, -0.9999999999999999}));
}

TEST(Measure, SpaceDimensionsZeroAndAboveThree) {
  UMeshBase four(ArrayF64(Shape{3, 4}));
  four.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  // Only a dimension that has blocks to measure checks the space dimension. D2 stops on four
  // columns, while D1 finds no block and returns empty.
  EXPECT_EQ(stop_text([&] { measure::measure(four, Dimension::D2); }),
            "4 is not a valid space dimension. Space (coordinates) dimension must be 0, 1, 2 ou 3.");
  EXPECT_TRUE(measure::measure(four, Dimension::D1).empty());

  UMeshBase none(ArrayF64(Shape{2, 0}));
  none.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({2, 1}, {0, 1})));
  // With zero columns, each VERTEX still measures 0.0.
  EXPECT_EQ(values(measure::measure(none, Dimension::D0), ElementType::VERTEX), (std::vector<double>{0.0, 0.0}));
}

TEST(Measure, StopsOnTypesWithoutAMeasureAndOnMissingBlocks) {
  UMeshBase line(f64s({3, 1}, {0, 2, 1}));
  line.element_blocks.emplace(ElementType::SEG3, ElementBlockBase::new_regular(ElementType::SEG3, u64s({1, 3}, {0, 1, 2})));
  // SEG3 has no measure1, so the call stops and names the type. A mesh with no blocks also stops,
  // whatever its text.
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
    // on_pools_1_and_8 runs the same call on both pool sizes, and same_bits demands identical
    // doubles. The length check makes sure the first block spans more than two chunks, so the work
    // is really split.
    const auto [one, eight] = on_pools_1_and_8([&] { return measure::measure(mesh); });
    EXPECT_TRUE(same_bits(one, eight));
    EXPECT_GT(one.begin()->second.len(), 2 * velkran::mesh::kMinChunk);
  }
}

namespace {

// Elements of every type with a measure in a space of s columns, over a few nodes of which some
// coincide, some lie on one line and one sits far out: degenerate cells (repeated nodes, zero
// extent, collinear or folded rows) among ordinary ones, and PGON rows of 0 to 7 nodes. Blocks
// are long enough to be cut into several chunks.
UMeshBase measured_mesh(std::size_t s) {
  // Seeding with s gives each column count its own fixed mesh.
  std::mt19937_64 rng(s);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::size_t nodes = 40;
  std::vector<double> xyz;
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::size_t c = 0; c < s; ++c) {
      // Nodes 0 to 3 sit at 0.5 in every column, so cells on them have zero extent. Nodes 4 to 7
      // sit at 1.0, 1.25, 1.5 and 1.75 in every column, so they lie on one line.
      const double v = i < 4 ? 0.5 : i < 8 ? 0.25 * static_cast<double>(i) : u(rng);  // equal, then collinear
      // Node 9 is scaled by 1e300 so that products of its coordinates can overflow.
      xyz.push_back(i == 9 ? v * 1e300 : v);
    }
  }
  UMeshBase m(f64s({nodes, s}, xyz));
  std::uniform_int_distribution<std::uint64_t> node(0, nodes - 1);
  const auto row = [&](std::size_t n) {
    std::vector<std::uint64_t> r(n);
    for (auto& v : r) v = node(rng);
    return r;
  };
  std::vector<ElementType> types = {ElementType::VERTEX, ElementType::SEG2};
  if (s >= 2) types.insert(types.end(), {ElementType::TRI3, ElementType::QUAD4});
  // PGON appears only with two columns and the 3D types only with three.
  if (s == 2) types.push_back(ElementType::PGON);
  if (s == 3) types.insert(types.end(), {ElementType::TET4, ElementType::HEX8, ElementType::PHED});
  for (const ElementType t : types) {
    for (std::size_t e = 0; e < 700; ++e) {
      if (t == ElementType::PHED) {
        auto r = tet_phed_row();
        // A shift of 0 to 35 moves the template row onto other nodes, while face separators stay
        // as they are.
        const std::uint64_t shift = node(rng) % (nodes - 4);
        for (auto& v : r) v = v == kFaceSeparator ? v : v + shift;
        m.add_element(t, r);
      } else {
        // Where num_nodes gives no count, e % 8 sets the row length.
        m.add_element(t, row(num_nodes(t).value_or(e % 8)));
      }
    }
  }
  return m;
}

using ElementMeasure = double (*)(const Element&);

// The measures of the element geometry, one element at a time.
std::map<ElementType, ArrayF64> element_by_element(const UMeshBase& m, Dimension dim, ElementMeasure f) {
  std::map<ElementType, ArrayF64> out;
  const Coords coords = m.coords_view();
  for (const auto& [t, b] : m.element_blocks) {
    if (dimension(t) != dim) continue;
    ArrayBuffer<double> v;
    // Elements are measured in block order, so each array lines up with what measure returns for
    // the same block.
    for (std::size_t i = 0; i < b.len(); ++i) v.push_back(f(b.element(coords, i)));
    out.emplace(t, ArrayF64::from_vec(std::move(v)));
  }
  return out;
}

}  // namespace

TEST(Measure, MeshLoopsGiveTheElementGeometrysBitsOnEveryPoolSize) {
  // The array is indexed by column count; slot 0 is never read because s starts at 1.
  const ElementMeasure by_space[] = {nullptr, velkran::element_traits::measure1, velkran::element_traits::measure2,
                                     velkran::element_traits::measure3};
  for (std::size_t s = 1; s <= 3; ++s) {
    const UMeshBase m = measured_mesh(s);
    for (const Dimension dim : {Dimension::D0, Dimension::D1, Dimension::D2, Dimension::D3}) {
      // The reference uses the function for the column count at every dimension, and the loops
      // must match it bit for bit, degenerate and overflowing cells included.
      const auto want = element_by_element(m, dim, by_space[s]);
      const auto [one, eight] = on_pools_1_and_8([&] { return measure::measure(m, dim); });
      EXPECT_TRUE(same_bits(one, want)) << s << " columns, " << name(dim);
      EXPECT_TRUE(same_bits(eight, want)) << s << " columns, " << name(dim);
    }
  }
}

TEST(Measure, MalformedRowsStopAsTheElementGeometryDoes) {
  const UMeshBase plane(f64s({4, 2}, {0, 0, 1, 0, 1, 1, 0, 1}));
  const UMeshBase space(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  struct Case {
    const UMeshBase* coords;
    ElementType type;
    ElementBlockBase block;
  };
  // Each case breaks one rule: a quad node 7 past four nodes, a polygon index 8, polygon offsets
  // ending at 6 past three data entries, a HEX8 row of 7 columns, a tetrahedron node 4 in a
  // four-node mesh, and VERTEX offsets that fall from 1 to 0.
  const Case cases[] = {
      {&plane, ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({2, 4}, {0, 1, 2, 3, 0, 1, 7, 3}))},
      {&plane, ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, u64s({5}, {0, 1, 2, 3, 8}), u64s({2}, {3, 5}))},
      {&plane, ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, u64s({3}, {0, 1, 2}), u64s({2}, {3, 6}))},
      {&space, ElementType::HEX8, ElementBlockBase::new_regular(ElementType::HEX8, u64s({1, 7}, {0, 1, 2, 3, 0, 1, 2}))},
      {&space, ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, u64s({1, 4}, {0, 1, 2, 4}))},
      {&space, ElementType::VERTEX, ElementBlockBase::new_poly(ElementType::VERTEX, u64s({1}, {0}), u64s({2}, {1, 0}))},
  };
  for (const Case& c : cases) {
    UMeshBase m(c.coords->coords);
    m.element_blocks.emplace(c.type, c.block);
    const Dimension dim = dimension(c.type);
    const ElementMeasure f = m.space_dimension() == 2 ? velkran::element_traits::measure2 : velkran::element_traits::measure3;
    // The stop text from the per-element path is the expected one, so the block loop must report
    // exactly the same message.
    const std::string want = stop_text([&] { element_by_element(m, dim, f); });
    EXPECT_NE(want, "<no stop>") << name(c.type);
    EXPECT_EQ(stop_text([&] { measure::measure(m, dim); }), want) << name(c.type);
  }
}

// A surface cell's area is a double wherever its size is: the TRI3 (0, 0, 0) (1, 0, 0)
// (0, 1, 0.5) and the QUAD4 that continues it to (1, 1, 0.5), scaled by s, measure 0.559 s^2 and
// 1.118 s^2, where the plain sum of squares of their vector areas (s^4) overflowed from about
// 1e77 and underflowed below about 1e-77 (the area came out inf or 0). The same through the
// element geometry and through the loops over whole blocks.
struct ScaledAreaCase {
  const char* name;
  double scale;
};

void PrintTo(const ScaledAreaCase& c, std::ostream* os) { *os << c.name; }

class SurfaceAreasAtEveryScale : public ::testing::TestWithParam<ScaledAreaCase> {};

TEST_P(SurfaceAreasAtEveryScale, AreTheAreasAtUnitSizeTimesTheSquareOfTheScale) {
  const double s = GetParam().scale;
  // The nodes are the triangle's three plus (s, s, 0.5 s), and the quad visits 0, 1, 3, 2 so that
  // it goes round the square.
  UMeshBase m(f64s({4, 3}, {0, 0, 0, s, 0, 0, 0, s, 0.5 * s, s, s, 0.5 * s}));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 3, 2})));
  // The triangle's vector area is half of (1,0,0) × (0,1,0.5) = (0, -0.5, 1), whose length is
  // sqrt(1.25), so the area is sqrt(5) / 4 ≈ 0.559; the quad is twice that.
  const double tri = 0.25 * std::sqrt(5.0);
  const auto areas = measure::measure(m);
  const std::map<ElementType, double> want{{ElementType::TRI3, tri}, {ElementType::QUAD4, 2 * tri}};
  for (const auto& [t, a] : want) {
    // Dividing by s twice brings the result back to unit size. The relative tolerance of 1e-13
    // allows rounding, but not a result of inf or 0.
    const double block = values(areas, t).at(0) / s / s;
    const double element = velkran::element_traits::measure3(m.element({t, 0})) / s / s;
    EXPECT_NEAR(block, a, 1e-13 * a) << GetParam().name << " " << name(t);
    EXPECT_NEAR(element, a, 1e-13 * a) << GetParam().name << " " << name(t);
  }
}

INSTANTIATE_TEST_SUITE_P(Measure, SurfaceAreasAtEveryScale,
                         ::testing::Values(ScaledAreaCase{"cells 1e-150 across", 1e-150},
                                           ScaledAreaCase{"cells 1e-100 across", 1e-100},
                                           ScaledAreaCase{"cells 1e-81 across", 1e-81},
                                           ScaledAreaCase{"cells 1 across", 1.0},
                                           ScaledAreaCase{"cells 1e78 across", 1e78},
                                           ScaledAreaCase{"cells 1e100 across", 1e100},
                                           ScaledAreaCase{"cells 1e150 across", 1e150}),
                         CaseName{});

// A flat cell in space has to the bit the area it has in the plane: each component of its vector
// area is the shoelace sum of the measures in the plane, evaluated the same way.
TEST(Measure, FlatCellsInSpaceMeasureWhatTheyMeasureInThePlane) {
  const UMeshBase plane = jittered_mesh_2d(12);
  const auto xy = plane.coords.to_vec();
  std::vector<double> xyz;
  // Every node keeps its x and y and gets z = 7.25, so each cell is flat and parallel to the xy
  // plane.
  for (std::size_t i = 0; i < xy.size(); i += 2) xyz.insert(xyz.end(), {xy[i], xy[i + 1], 7.25});
  UMeshBase space(f64s({xy.size() / 2, 3}, xyz));
  for (const auto& [t, b] : plane.element_blocks) {
    if (dimension(t) == Dimension::D2) space.element_blocks.emplace(t, b);
  }
  const auto flat = measure::measure(plane, Dimension::D2), lifted = measure::measure(space, Dimension::D2);
  // EXPECT_EQ on the vectors asks for exact equality, not closeness.
  for (const auto& [t, a] : flat) EXPECT_EQ(values(lifted, t), a.to_vec()) << name(t);
}
