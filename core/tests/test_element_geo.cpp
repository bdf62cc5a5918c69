/*
 * Checks the per-element geometry helpers on single elements, each built over its own coordinate
 * array. These are measures in one, two and three dimensions, node-mean centroids, conversion to
 * polygon and polyhedron, and coordinate readers. measure_in_its_space picks the measure by the
 * number of coordinate columns, and each case expects an exact value. The last test fixes the
 * messages for unsupported types, the wrong coordinate width and out-of-range nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "element_traits/element_geo.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
using namespace velkran::element_traits;

namespace {

// One element over its own coordinate array.
struct Elem {
  ArrayF64 coords;
  std::vector<std::uint64_t> nodes;
  ElementType type;
  Element get() const { return Element{Coords(coords), nodes, 0, nullptr, 0, type}; }
};

Elem make(ElementType t, std::size_t dim, const std::vector<double>& xyz, std::vector<std::uint64_t> nodes) {
  // The number of nodes is the value count divided by the dimension: 8 values in 2D make 4 nodes.
  const std::size_t n = xyz.size() / dim;
  return Elem{ArrayF64(Shape{n, dim}, ArrayBuffer<double>(xyz.begin(), xyz.end())), std::move(nodes), t};
}

// The element on every coordinate row, in order.
Elem make(ElementType t, std::size_t dim, const std::vector<double>& xyz) {
  std::vector<std::uint64_t> nodes(xyz.size() / dim);
  for (std::uint64_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
  return make(t, dim, xyz, std::move(nodes));
}


// Separates one face from the next inside a PHED row.
const auto S = kFaceSeparator;
// Nodes 0 to 3 are the z = 0 square, nodes 4 to 7 the same square at z = 1.
const std::vector<double> kCube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
// The six outward faces of the unit cube as a PHED row.
const std::vector<std::uint64_t> kCubePhed = {0, 3, 2, 1, S, 4, 5, 6, 7, S, 0, 1, 5, 4, S,
                                              2, 3, 7, 6, S, 1, 2, 6, 5, S, 3, 0, 4, 7};

struct MeasureCase {
  const char* name;
  Elem elem;
  double expected;
};

class Measure : public ::testing::TestWithParam<MeasureCase> {};

double measure_in_its_space(const Elem& e) {
  // One column uses measure1, two use measure2, and any other width uses measure3.
  switch (e.coords.dim(1)) {
    case 1:
      return measure1(e.get());
    case 2:
      return measure2(e.get());
    default:
      return measure3(e.get());
  }
}

}  // namespace

TEST_P(Measure, IsExact) {
  const auto& c = GetParam();
  // Exact equality, which is why the HEX8 cases expect 0.9999999999999999 rather than 1.
  EXPECT_EQ(measure_in_its_space(c.elem), c.expected);
}

// In 2D, clockwise QUAD4 and TRI3 still measure positive, while a swapped TET4 or a reversed HEX8
// gives a negative volume. For seg2_3d, the differences (3, 4, 12) give length 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, Measure,
    ::testing::Values(
        MeasureCase{"seg2_1d", make(ElementType::SEG2, 1, {3, 1}), 2.0},
        MeasureCase{"vertex_1d", make(ElementType::VERTEX, 1, {7}), 0.0},
        MeasureCase{"seg2_2d", make(ElementType::SEG2, 2, {0, 0, 3, 4}), 5.0},
        MeasureCase{"quad4_ccw", make(ElementType::QUAD4, 2, {0, 0, 1, 0, 1, 1, 0, 1}), 1.0},
        MeasureCase{"quad4_cw", make(ElementType::QUAD4, 2, {0, 0, 0, 1, 1, 1, 1, 0}), 1.0},
        MeasureCase{"tri3_cw", make(ElementType::TRI3, 2, {0, 0, 0, 1, 1, 0}), 0.5},
        MeasureCase{"pgon_l_shape", make(ElementType::PGON, 2, {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}), 3.0},
        MeasureCase{"pgon_empty", make(ElementType::PGON, 2, {0, 0}, std::vector<std::uint64_t>{}), 0.0},
        MeasureCase{"pgon_one_vertex", make(ElementType::PGON, 2, {4, 5}), 0.0},
        // Far from the origin the differences to p0 keep every cell.
        MeasureCase{"tri3_far", make(ElementType::TRI3, 2, {1e8, 1e8, 1e8 + 1, 1e8, 1e8, 1e8 + 1}), 0.5},
        MeasureCase{"quad4_far", make(ElementType::QUAD4, 2, {1e8, 1e8, 1e8 + 1, 1e8, 1e8 + 1, 1e8 + 1, 1e8, 1e8 + 1}), 1.0},
        MeasureCase{"tri3_3d_far", make(ElementType::TRI3, 3, {1e8, 1e8, 1e8, 1e8 + 1, 1e8, 1e8, 1e8, 1e8 + 1, 1e8}), 0.5},
        MeasureCase{"tri3_3d", make(ElementType::TRI3, 3, {0, 0, 0, 2, 0, 0, 0, 0, 2}), 2.0},
        MeasureCase{"quad4_3d", make(ElementType::QUAD4, 3, {0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2}), 4.0},
        MeasureCase{"seg2_3d", make(ElementType::SEG2, 3, {1, 1, 1, 4, 5, 13}), 13.0},
        MeasureCase{"tet4", make(ElementType::TET4, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}), 1.0 / 6.0},
        MeasureCase{"tet4_swapped", make(ElementType::TET4, 3, {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1}), -1.0 / 6.0},
        MeasureCase{"hex8_unit_cube", make(ElementType::HEX8, 3, kCube), 0.9999999999999999},
        MeasureCase{"hex8_reversed", make(ElementType::HEX8, 3, kCube, {4, 5, 6, 7, 0, 1, 2, 3}), -0.9999999999999999},
        MeasureCase{"phed_cube", make(ElementType::PHED, 3, kCube, kCubePhed), 1.0}),
    CaseName{});

TEST(ElementGeo, CentroidsAreNodeMeans) {
  EXPECT_EQ(centroid2(make(ElementType::QUAD4, 2, {0, 0, 1, 0, 1, 1, 0, 1}).get()), (Point2{0.5, 0.5}));
  EXPECT_EQ(centroid2(make(ElementType::TRI3, 2, {0, 0, 3, 0, 0, 6}).get()), (Point2{1, 2}));
  EXPECT_EQ(centroid2(make(ElementType::SEG2, 2, {0, 0, 3, 1}).get()), (Point2{1.5, 0.5}));
  EXPECT_EQ(centroid2(make(ElementType::VERTEX, 2, {3, 1}).get()), (Point2{3, 1}));
  // The L's six nodes average to x = (0+2+2+1+1+0)/6 = 1 and y = (0+0+1+1+2+2)/6 = 1, not to its
  // area centroid.
  EXPECT_EQ(centroid2(make(ElementType::PGON, 2, {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}).get()), (Point2{1, 1}));
  // With no nodes, the mean has nothing to divide by and comes out NaN in both coordinates.
  const Point2 empty = centroid2(make(ElementType::PGON, 2, {0, 0}, std::vector<std::uint64_t>{}).get());
  EXPECT_TRUE(std::isnan(empty[0]) && std::isnan(empty[1]));
  EXPECT_EQ(centroid3(make(ElementType::HEX8, 3, kCube).get()), (Point3{0.5, 0.5, 0.5}));
  EXPECT_EQ(centroid3(make(ElementType::TET4, 3, {0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4}).get()), (Point3{1, 1, 1}));
  // Each cube node lies in three faces, so weighting by face gives the plain node mean.
  EXPECT_EQ(centroid3(make(ElementType::PHED, 3, kCube, kCubePhed).get()), (Point3{0.5, 0.5, 0.5}));
}

// A square pyramid as a PHED: the apex belongs to four faces, so it counts four times among the
// sixteen face entries.
TEST(ElementGeo, PyramidPhedCentroidWeighsNodesByTheirFaces) {
  const auto pyramid = make(ElementType::PHED, 3, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 1},
                            {0, 3, 2, 1, S, 0, 1, 4, S, 1, 2, 4, S, 2, 3, 4, S, 3, 0, 4});
  // Of 16 entries, the apex appears 4 times at z = 1, giving z = 4/16 = 0.25. For x, the base
  // nodes at x = 1 contribute 3 + 3 and the apex 4 × 0.5, so x = 8/16 = 0.5.
  EXPECT_EQ(centroid3(pyramid.get()), (Point3{0.5, 0.5, 0.25}));
  // Unit base and height 1 give 1/3 of 1 × 1.
  EXPECT_DOUBLE_EQ(measure3(pyramid.get()), 1.0 / 3.0);
}

TEST(ElementGeo, ToPolyhedronUsesFirstOccurrences) {
  const auto tet = make(ElementType::TET4, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  // A TET4 gives one point per node and its four faces as node triples.
  const auto p = to_polyhedron(tet.get());
  EXPECT_EQ(p.points.size(), 4u);
  EXPECT_EQ(p.faces.into_rows(), (std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}));
  const auto phed = make(ElementType::PHED, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, tet_phed_row());
  const auto q = to_polyhedron(phed.get());
  // The PHED gives 12 points, as many as coords3 returns for it. Its faces still only name
  // positions 0, 1, 2 and 4, and the volume comes out 1/6.
  EXPECT_EQ(q.points.size(), 12u);
  EXPECT_EQ(q.faces.into_rows(), (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {0, 4, 1}, {1, 4, 2}, {2, 4, 0}}));
  EXPECT_DOUBLE_EQ(q.volume(), 1.0 / 6.0);
  EXPECT_EQ(coords3(phed.get()).size(), 12u);
}

TEST(ElementGeo, PolygonOfAnElementKeepsEveryNode) {
  const auto tri6 = make(ElementType::TRI6, 2, {0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1});
  // All six TRI6 nodes are kept, the mid-side ones included, in row order.
  EXPECT_EQ(to_polygon2(tri6.get()).size(), 6u);
  EXPECT_EQ(coords2(tri6.get())[3], (Point2{1, 0}));
  EXPECT_EQ(node_point2(tri6.get(), 4), (Point2{1, 1}));
  // coords1 returns the SEG3 coordinates in row order: end, end, middle.
  EXPECT_EQ(coords1(make(ElementType::SEG3, 1, {0, 2, 1}).get()), (std::vector<double>{0, 2, 1}));
}

TEST(ElementGeo, StopsWithTheirMessages) {
  const auto quad8 = make(ElementType::QUAD8, 2, std::vector<double>(16, 0.0));
  // Each unsupported type names the helper and the type in its stop.
  EXPECT_EQ(stop_text([&] { measure2(quad8.get()); }), "not implemented: measure2 is not implemented for element type QUAD8");
  const auto tet2d = make(ElementType::TET4, 2, std::vector<double>(8, 0.0));
  EXPECT_EQ(stop_text([&] { centroid2(tet2d.get()); }), "not implemented: centroid2 is not implemented for element type TET4");
  const auto tri6 = make(ElementType::TRI6, 3, std::vector<double>(18, 0.0));
  EXPECT_EQ(stop_text([&] { centroid3(tri6.get()); }), "not implemented: centroid3 is not implemented for element type TRI6");
  EXPECT_EQ(stop_text([&] { measure3(tri6.get()); }), "not implemented: measure3 is not implemented for element type TRI6");
  const auto seg3 = make(ElementType::SEG3, 1, {0, 2, 1});
  EXPECT_EQ(stop_text([&] { measure1(seg3.get()); }), "not implemented: measure1 is not implemented for element type SEG3");

  const auto tri3d = make(ElementType::TRI3, 3, std::vector<double>(9, 0.0));
  // Three coordinate columns fail measure2's width check before any measure is computed.
  EXPECT_EQ(stop_text([&] { measure2(tri3d.get()); }), "assertion failed: the coordinates have 3 columns, expected 2");
  // A VERTEX measures 0 without reading a coordinate.
  EXPECT_EQ(measure2(make(ElementType::VERTEX, 3, {1, 2, 3}).get()), 0.0);

  const auto out_of_range = make(ElementType::TRI3, 2, {0, 0, 1, 0, 0, 1}, {0, 1, 3});
  // Node 3 is past the last of the 3 coordinate rows.
  EXPECT_EQ(stop_text([&] { measure2(out_of_range.get()); }), "node 3 is out of range: the mesh has 3 nodes");
  const auto short_row = make(ElementType::TRI3, 2, {0, 0, 1, 0, 0, 1}, {0, 1});
  // A two-node TRI3 row must stop centroid2 somehow; the message is left unchecked.
  EXPECT_NE(stop_text([&] { centroid2(short_row.get()); }), "<no stop>");
  // coords2 does not skip a PHED separator: it is an out-of-range node.
  const auto phed2d = make(ElementType::PHED, 2, {0, 0, 1, 0, 0, 1}, {0, 1, 2, S, 0, 2, 1});
  EXPECT_NE(stop_text([&] { coords2(phed2d.get()); }).find("out of range"), std::string::npos);
}
