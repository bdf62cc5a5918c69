// The two-dimensional overlay: which pieces each operation keeps, with which nodes and families.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "element_traits/cut.h"
#include "modify/overlay.h"
#include "modify/overlay_edges.h"
#include "overlay_fixtures.h"
#include "param_names.h"
#include "tools/measure.h"
#include "tools/spatial_index.h"

using namespace velkran;
namespace vt = velkran::testing;
using mesh::ElementType;
using modify::overlay;
using modify::OverlayOperation;
using vt::CaseName;
using vt::Cell;
using vt::cells_of;
using vt::planar_mesh;
using vt::stop_text;
using Cells = std::vector<Cell>;

namespace {

constexpr auto PGON = ElementType::PGON;
constexpr auto QUAD4 = ElementType::QUAD4;
constexpr auto TRI3 = ElementType::TRI3;

struct OperationCase {
  const char* name;
  OverlayOperation op;
  Cells cells;
};

class OffsetSquares : public ::testing::TestWithParam<OperationCase> {};

// Two triangles over the unit square, families 1 and 2.
mesh::UMeshBase two_triangles() {
  return planar_mesh({0, 0, 1, 0, 1, 1, 0, 1}, {{TRI3, {0, 1, 2}, 1}, {TRI3, {0, 2, 3}, 2}});
}

// The total area of the two-dimensional cells of a mesh.
double area_of(const mesh::UMeshBase& m) {
  double sum = 0.0;
  for (const auto& [t, a] : tools::measure::measure(m.view(), mesh::Dimension::D2)) {
    for (const double v : a.to_vec()) sum += v;
  }
  return sum;
}

const std::vector<OverlayOperation> kAllOperations{OverlayOperation::Imprint, OverlayOperation::Union,
                                                   OverlayOperation::Intersection, OverlayOperation::Difference,
                                                   OverlayOperation::SymmetricDifference};

}  // namespace

// The unit square (nodes 0..3, family 5) and the square from (0.5, 0.5) to (1.5, 1.5) (nodes
// 4..7, family 7): new nodes 8 = (1, 0.5) and 9 = (0.5, 1). Mesh1's pieces are the L-shaped
// six-node part outside mesh2 and the four-node overlap; mesh2's outside part is its own L.
TEST_P(OffsetSquares, KeepsThePiecesOfItsOperation) {
  const auto& c = GetParam();
  const auto result = overlay(vt::square(0, 0, 1, 5), vt::square(0.5, 0.5, 1, 7), c.op);
  EXPECT_EQ(cells_of(result), c.cells);
  ASSERT_EQ(result.num_nodes(), 10u);
  EXPECT_EQ(result.coords.row(8)[0], 1.0);
  EXPECT_EQ(result.coords.row(8)[1], 0.5);
  EXPECT_EQ(result.coords.row(9)[0], 0.5);
  EXPECT_EQ(result.coords.row(9)[1], 1.0);
  EXPECT_EQ(result.coords.row(4)[0], 0.5);  // mesh2's rows follow mesh1's
  EXPECT_TRUE(result.fields().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OffsetSquares,
    ::testing::Values(
        OperationCase{"imprint", OverlayOperation::Imprint, {{PGON, {3, 0, 1, 8, 4, 9}, 5}, {PGON, {9, 4, 8, 2}, 5}}},
        OperationCase{"union",
                      OverlayOperation::Union,
                      {{PGON, {3, 0, 1, 8, 4, 9}, 5}, {PGON, {9, 4, 8, 2}, 5}, {PGON, {7, 9, 2, 8, 5, 6}, 7}}},
        OperationCase{"intersection", OverlayOperation::Intersection, {{PGON, {9, 4, 8, 2}, 5}}},
        OperationCase{"difference", OverlayOperation::Difference, {{PGON, {3, 0, 1, 8, 4, 9}, 5}}},
        OperationCase{"symmetric_difference",
                      OverlayOperation::SymmetricDifference,
                      {{PGON, {3, 0, 1, 8, 4, 9}, 5}, {PGON, {7, 9, 2, 8, 5, 6}, 7}}}),
    CaseName{});

// The other mesh's edges lie along every cell's edges and cut none: each comes back as given.
TEST(Overlay, WithItselfEveryCellComesBackAsGiven) {
  const Cells given{{TRI3, {0, 1, 2}, 1}, {TRI3, {0, 2, 3}, 2}};
  const auto imprint = overlay(two_triangles(), two_triangles(), OverlayOperation::Imprint);
  EXPECT_EQ(cells_of(imprint), given);
  EXPECT_EQ(imprint.num_nodes(), 8u);  // no new node: every node merged
  EXPECT_EQ(cells_of(overlay(two_triangles(), two_triangles(), OverlayOperation::Intersection)), given);
  EXPECT_EQ(cells_of(overlay(two_triangles(), two_triangles(), OverlayOperation::Difference)), Cells{});
  EXPECT_EQ(cells_of(overlay(two_triangles(), two_triangles(), OverlayOperation::Union)), given);
}

TEST(Overlay, FarApartMeshesKeepTheirCellsWhole) {
  const auto far = [] { return vt::square(10, 10, 1, 3); };
  const Cells mine{{TRI3, {0, 1, 2}, 1}, {TRI3, {0, 2, 3}, 2}};
  Cells both = mine;
  both.push_back({QUAD4, {4, 5, 6, 7}, 3});  // mesh2's ids shifted by mesh1's node count
  EXPECT_EQ(cells_of(overlay(two_triangles(), far(), OverlayOperation::Imprint)), mine);
  EXPECT_EQ(cells_of(overlay(two_triangles(), far(), OverlayOperation::Difference)), mine);
  EXPECT_EQ(cells_of(overlay(two_triangles(), far(), OverlayOperation::Intersection)), Cells{});
  // Blocks in element-type order: the TRI3 block, then the QUAD4 block.
  EXPECT_EQ(cells_of(overlay(two_triangles(), far(), OverlayOperation::Union)), both);
  EXPECT_EQ(cells_of(overlay(two_triangles(), far(), OverlayOperation::SymmetricDifference)), both);
}

// A cell left whole keeps its node list as given, in either mesh: the planar reading makes the
// copies of a shared side one node for cutting only, so the squares do not come back sewn, and the
// clockwise one stays clockwise.
TEST(Overlay, CellsLeftWholeKeepTheirNodesAsGiven) {
  const auto parts = planar_mesh({0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1},
                                 {{QUAD4, {0, 1, 2, 3}, 1}, {QUAD4, {4, 7, 6, 5}, 2}});
  const auto far = vt::square(10, 10, 1, 3);
  const Cells given{{QUAD4, {0, 1, 2, 3}, 1}, {QUAD4, {4, 7, 6, 5}, 2}};
  const Cells shifted{{QUAD4, {4, 5, 6, 7}, 1}, {QUAD4, {8, 11, 10, 9}, 2}};
  const Cells square{{QUAD4, {0, 1, 2, 3}, 3}}, far_square{{QUAD4, {8, 9, 10, 11}, 3}};
  const auto joined = [](Cells a, const Cells& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(cells_of(overlay(parts, far, OverlayOperation::Imprint)), given);
  EXPECT_EQ(cells_of(overlay(parts, far, OverlayOperation::Difference)), given);
  EXPECT_EQ(cells_of(overlay(parts, far, OverlayOperation::Union)), joined(given, far_square));
  EXPECT_EQ(cells_of(overlay(parts, far, OverlayOperation::SymmetricDifference)), joined(given, far_square));
  EXPECT_EQ(cells_of(overlay(far, parts, OverlayOperation::Union)), joined(square, shifted));
  EXPECT_EQ(cells_of(overlay(far, parts, OverlayOperation::SymmetricDifference)), joined(square, shifted));
}

TEST(Overlay, SplitTJunctionsAndSharedBoundariesMakeNoNewNode) {
  // Mesh2 covers the unit square with two rectangles: its corners merge with mesh1's and its
  // middle nodes (0.5, 0) and (0.5, 1) lie on mesh1's edges.
  const auto halves = planar_mesh({0, 0, 0.5, 0, 1, 0, 0, 1, 0.5, 1, 1, 1},
                                  {{QUAD4, {0, 1, 4, 3}, 1}, {QUAD4, {1, 2, 5, 4}, 2}});
  const auto result = overlay(vt::square(0, 0), halves, OverlayOperation::Imprint);
  EXPECT_EQ(result.num_nodes(), 10u);
  EXPECT_EQ(cells_of(result), (Cells{{PGON, {3, 0, 5, 8}}, {PGON, {8, 5, 1, 2}}}));
  EXPECT_EQ(cells_of(overlay(vt::square(0, 0), halves, OverlayOperation::Intersection)), cells_of(result));
  EXPECT_EQ(cells_of(overlay(vt::square(0, 0), halves, OverlayOperation::SymmetricDifference)), Cells{});
}

TEST(Overlay, CellHoldingAnIslandIsCutAroundIt) {
  // A small triangle strictly inside the unit square, touching none of its edges: the square is
  // cut into the triangle and the rest, one walk joined to the triangle by a bridge from the
  // square's corner (0, 0) to the triangle's leftmost node, round the triangle clockwise and back.
  const auto small = planar_mesh({0.4, 0.4, 0.6, 0.4, 0.5, 0.6}, {{TRI3, {0, 1, 2}, 4}});
  const Cells cut{{PGON, {3, 0, 4, 6, 5, 4, 0, 1, 2}}, {PGON, {6, 4, 5}}};
  EXPECT_EQ(cells_of(overlay(vt::square(0, 0), small, OverlayOperation::Imprint)), cut);
  EXPECT_EQ(cells_of(overlay(vt::square(0, 0), small, OverlayOperation::Intersection)), (Cells{cut[1]}));
  EXPECT_EQ(cells_of(overlay(vt::square(0, 0), small, OverlayOperation::Difference)), (Cells{cut[0]}));
  // The second pass of a union drops the triangle: it lies inside mesh1.
  EXPECT_EQ(cells_of(overlay(vt::square(0, 0), small, OverlayOperation::Union)), cut);
  // Seen from the triangle, the square's edges are far: it stays a TRI3 and lies inside; the
  // square comes in the second pass as the rest around it.
  EXPECT_EQ(cells_of(overlay(small, vt::square(0, 0), OverlayOperation::Intersection)), (Cells{{TRI3, {0, 1, 2}, 4}}));
  EXPECT_EQ(cells_of(overlay(small, vt::square(0, 0), OverlayOperation::Difference)), Cells{});
  EXPECT_EQ(cells_of(overlay(small, vt::square(0, 0), OverlayOperation::Union)),
            (Cells{{TRI3, {0, 1, 2}, 4}, {PGON, {6, 3, 0, 2, 1, 0, 3, 4, 5}}}));
  const auto square = vt::square(0, 0);
  EXPECT_TRUE(modify::cell_inside(small.element({TRI3, 0}), square, tools::bvh2(square)));
  // One interior point decides: the square's, (0.5, 0.5), lies in the small triangle.
  EXPECT_TRUE(modify::cell_inside(square.element({QUAD4, 0}), small, tools::bvh2(small)));
  const auto far = vt::square(5, 5);
  EXPECT_FALSE(modify::cell_inside(square.element({QUAD4, 0}), far, tools::bvh2(far)));
}

// A walk that touches itself along one of its own edges: a node of it lying inside that edge,
// the walk coming back along part of it, alone or beside a neighbour. The cut reads the walk
// through that node, and an edge walked there and back with the region on neither side (a slit
// out of the region) bounds nothing; an edge walked more often one way than the other bounds the
// region on that way's left.
TEST(Overlay, AWalkTouchingItselfAlongItsOwnEdgeIsCutAsTheRegionItBounds) {
  struct Case {
    const char* name;
    mesh::UMeshBase walk, other;
    // The areas of the walk's region a, the other's b, a and b, a or b, a less b, b less a.
    double a, b, both, either, a_only, b_only;
  };
  const Case cases[] = {
      // The triangle (1, 0), (3, 0), (0, 2), its walk starting at (0, 0), from which its base runs
      // through node 3 = (1, 0); its last edge comes back from node 3 along the base, out of the
      // region. Under a strip across the slit.
      {"slit_out_along_the_base", planar_mesh({0, 0, 3, 0, 0, 2, 1, 0}, {{PGON, {0, 1, 2, 3}}}),
       planar_mesh({0.5, -1, 1.5, -1, 1.5, 3, 0.5, 3}, {{QUAD4, {0, 1, 2, 3}}}), 2.0, 4.0, 13.0 / 12, 59.0 / 12,
       11.0 / 12, 35.0 / 12},
      // The quadrilateral (0, 0), (1, 2), (1, 3), (0, 3), whose side x = 0 is walked down, up
      // through nodes 2 and 3 hanging in it, and down again, node 4 a copy of node 1.
      {"side_walked_three_times",
       planar_mesh({0, 3, 0, 0, 0, 1, 0, 2, 0, 0, 1, 2, 1, 3}, {{PGON, {0, 1, 2, 3, 0, 4, 5, 6}}}),
       planar_mesh({0, 3.5, 1, 1.5, 2, 2}, {{TRI3, {0, 1, 2}}}), 2.0, 1.25, 47.0 / 96, 265.0 / 96, 145.0 / 96,
       73.0 / 96},
      // The first triangle with a neighbour below its base, sharing the edge from node 0 to 1: the
      // slit runs along an edge two cells hold.
      {"slit_out_along_a_shared_edge",
       planar_mesh({0, 0, 3, 0, 0, 2, 1, 0, 3, -1, 0, -1}, {{PGON, {0, 1, 2, 3}}, {QUAD4, {0, 5, 4, 1}}}),
       planar_mesh({0.5, -2, 1.5, -2, 1.5, 3, 0.5, 3}, {{QUAD4, {0, 1, 2, 3}}}), 5.0, 5.0, 25.0 / 12, 95.0 / 12,
       35.0 / 12, 35.0 / 12},
      // The triangle (0, 2), (1, 0), (0, 3), its walk starting at (0, 0) and coming back down
      // through node 1 = (0, 2) inside its last edge; the triangle (0, 0), (1, 0), (0, 2) beside
      // the slit, its node 4 a copy of node 2. Node 1 is on no edge that one cell alone holds.
      {"slit_out_beside_a_neighbour",
       planar_mesh({0, 0, 0, 2, 1, 0, 0, 3, 1, 0}, {{PGON, {0, 1, 2, 3}}, {TRI3, {1, 0, 4}}}),
       planar_mesh({0, 0.5, 0.5, 0.5, 1, 0.5, 0, 1, 0.5, 1, 1, 1, 0, 1.5, 0.5, 1.5, 1, 1.5},
                   {{QUAD4, {0, 1, 4, 3}}, {QUAD4, {1, 2, 5, 4}}, {QUAD4, {3, 4, 7, 6}}, {QUAD4, {4, 5, 8, 7}}}),
       1.5, 1.0, 2.0 / 3, 11.0 / 6, 5.0 / 6, 1.0 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<OverlayOperation, double> first{{OverlayOperation::Imprint, c.a},
                                                   {OverlayOperation::Union, c.either},
                                                   {OverlayOperation::Intersection, c.both},
                                                   {OverlayOperation::Difference, c.a_only},
                                                   {OverlayOperation::SymmetricDifference, c.a_only + c.b_only}};
    std::map<OverlayOperation, double> second = first;
    second[OverlayOperation::Imprint] = c.b;
    second[OverlayOperation::Difference] = c.b_only;
    for (const OverlayOperation op : kAllOperations) {
      SCOPED_TRACE(static_cast<int>(op));
      EXPECT_NEAR(area_of(overlay(c.walk, c.other, op)), first.at(op), 1e-12);
      EXPECT_NEAR(area_of(overlay(c.other, c.walk, op)), second.at(op), 1e-12);
    }
  }
  // The triangle's pieces: nothing of the slit, whose tip (node 0) no piece holds.
  EXPECT_EQ(cells_of(overlay(cases[0].walk, cases[0].other, OverlayOperation::Imprint)),
            (Cells{{PGON, {12, 3, 9, 10, 11}}, {PGON, {12, 11, 2}}, {PGON, {10, 9, 1}}}));
}

TEST(Overlay, OnlyTwoDimensionalCellsReachTheResult) {
  auto mesh1 = vt::square(10, 10);
  mesh1.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  mesh1.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{2});
  auto mesh2 = two_triangles();
  mesh2.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  mesh2.add_to_group("g", mesh::ElementIds{{{TRI3, {0}}}});
  for (const auto op : kAllOperations) {
    const auto result = overlay(mesh1, mesh2, op);
    for (const auto& [t, b] : result.element_blocks) {
      EXPECT_EQ(mesh::dimension(t), mesh::Dimension::D2);
      EXPECT_TRUE(b.groups->empty());
      EXPECT_TRUE(b.fields.empty());
    }
  }
}

TEST(Overlay, DegeneratePiecesCountAsOutside) {
  // A zero-area triangle inside a square of the other mesh has no interior point.
  const auto flat = planar_mesh({0, 0, 1, 0, 2, 0}, {{TRI3, {0, 1, 2}}});
  const auto around = vt::square(-1, -1, 4);
  EXPECT_EQ(cells_of(overlay(flat, around, OverlayOperation::Intersection)), Cells{});
  EXPECT_EQ(cells_of(overlay(flat, around, OverlayOperation::Difference)), (Cells{{TRI3, {0, 1, 2}}}));
}

TEST(Overlay, CellPointsTurnClockwiseCellsAround) {
  const auto cw = planar_mesh({0, 0, 0, 1, 1, 1, 1, 0}, {{QUAD4, {0, 1, 2, 3}}});
  const auto p = modify::cell_points(cw.element({QUAD4, 0}));
  EXPECT_EQ(p.vertices()[0], (geometry::Point2{1, 0}));
  EXPECT_GT(p.signed_area(), 0.0);
}

namespace {

// A polygon and its strict interior point at the origin and unit size (none when degenerate).
struct InteriorCase {
  const char* name;
  std::vector<geometry::Point2> vertices;
  std::optional<geometry::Point2> point;
};

class StrictInteriorPoint : public ::testing::TestWithParam<InteriorCase> {};

}  // namespace

// Far away an absolute shoelace of a piece is rounding noise of the coordinates' magnitude, and at
// 2^-45 a threshold of 1e-30 on twice the area took every piece for a degenerate one: either way
// a piece of an intersection had no interior point and was dropped. Relative to the first vertex
// and to the polygon's size the point is the one found at the origin, moved along; and the
// orientation of a cell of the other mesh comes out right wherever it lies.
TEST_P(StrictInteriorPoint, IsTheSameWhereverThePolygonLies) {
  const auto& c = GetParam();
  for (const double offset : {0.0, 1e3, 1e6, 5e6, 1e8}) {
    for (const int k : {-45, -40, -30, -20, 0, 20}) {
      const auto place = [&](const geometry::Point2& p) {
        return geometry::Point2{std::ldexp(offset + p[0], k), std::ldexp(offset + p[1], k)};
      };
      std::vector<geometry::Point2> placed;
      for (const auto& v : c.vertices) placed.push_back(place(v));
      const geometry::Polygon polygon(placed);
      const auto point = polygon.strict_interior_point();
      ASSERT_EQ(point.has_value(), c.point.has_value()) << offset << " 2^" << k;
      if (!point) continue;
      EXPECT_EQ(*point, place(*c.point)) << offset << " 2^" << k;
      geometry::Polygon ccw(placed);
      if (c.vertices.size() > 2 && geometry::signed_area(c.vertices) < 0.0) ccw.reverse();
      EXPECT_TRUE(ccw.contains_stable((*point)[0], (*point)[1])) << offset << " 2^" << k;

      // The same polygon as a cell, listed clockwise: turned around for the classification.
      std::vector<double> xy;
      for (auto it = ccw.vertices().rbegin(); it != ccw.vertices().rend(); ++it) xy.insert(xy.end(), {(*it)[0], (*it)[1]});
      std::vector<std::uint64_t> nodes(ccw.size());
      for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
      auto cell = planar_mesh(xy, {});
      cell.add_element(PGON, nodes);
      EXPECT_EQ(modify::cell_points(cell.element({PGON, 0})), ccw) << offset << " 2^" << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictInteriorPoint,
    ::testing::Values(
        InteriorCase{"triangle", {{0, 0}, {2, 0}, {0, 1}}, geometry::Point2{0.5, 0.5}},
        InteriorCase{"clockwise_triangle", {{0, 1}, {2, 0}, {0, 0}}, geometry::Point2{0.5, 0.5}},
        InteriorCase{"l_shape", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, geometry::Point2{1, 0.5}},
        InteriorCase{"sliver", {{0, 0}, {1, 0}, {1, 0x1p-20}, {0, 0x1p-21}}, geometry::Point2{0.5, 0x1p-22}},
        InteriorCase{"flat", {{0, 0}, {1, 0}, {2, 0}}, std::nullopt},
        InteriorCase{"two_vertices", {{0, 0}, {1, 1}}, std::nullopt}),
    CaseName{});

TEST(Overlay, Stops) {
  struct Case {
    const char* name;
    mesh::UMeshBase mesh1, mesh2;
    std::string message;  // empty: any stop
  };
  const auto tri6 = planar_mesh({0, 0, 1, 0, 0, 1, 0.5, 0, 0.5, 0.5, 0, 0.5}, {{ElementType::TRI6, {0, 1, 2, 3, 4, 5}}});
  mesh::UMeshBase wide(mesh::ArrayF64(mesh::Shape{1, 4}));
  mesh::UMeshBase cube(mesh::ArrayF64(mesh::Shape{4, 3}));
  cube.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 2, 3});
  auto broken = vt::square(0.5, 0.5);
  broken.element_mut({QUAD4, 0}).nodes[2] = 1000;
  const auto bow_tie = planar_mesh({0, 0, 1, 1, 1, 0, 0, 1}, {{QUAD4, {0, 1, 2, 3}}});
  const std::string crossing = "the overlay cannot cut QUAD4 cell 0 of mesh1: it crosses itself (its edge from node 0 to "
                               "node 1 crosses its edge from node 2 to node 3), so it bounds no region whose inside can "
                               "be told";
  const double inf = std::numeric_limits<double>::infinity();
  const auto not_finite = planar_mesh({0, 0, inf, 0, 1, 1, 0, 1}, {{QUAD4, {0, 1, 2, 3}}});
  const double far = 1e15;
  const auto unit_far = vt::square(far, far);
  const auto triangle_far = planar_mesh({far, far, far + 1, far, far, far + 1}, {{TRI3, {0, 1, 2}}});
  const std::string too_fine = "the overlay cannot cut QUAD4 cell 0 of mesh1: " +
                               element_traits::describe(element_traits::CutFailure::TooFine);
  const std::vector<Case> cases{
      {"seg3", tri6, vt::square(0.5, 0.25), modify::kSeg3IntersectionMessage},
      {"crossing_itself", bow_tie, vt::square(0.25, 0.25, 0.5), crossing},
      {"crossing_itself_in_mesh2", vt::square(0.25, 0.25, 0.5), bow_tie,
       std::string(crossing).replace(crossing.find("mesh1"), 5, "mesh2")},
      {"not_finite", not_finite, vt::square(0.25, 0.25, 0.5),
       "the overlay cannot use node 1 of mesh1 (a node of its QUAD4 cell 0): its coordinates are not finite"},
      {"too_fine", unit_far, triangle_far, too_fine},
      {"too_fine_inside_a_cell_of_mesh1", vt::square(far - 512, far - 512, 2048), unit_far,
       std::string(too_fine).replace(too_fine.find("mesh1"), 5, "mesh2")},
      {"four_columns", vt::square(0, 0), wide, "Could not snap the mesh because of its dimension."},
      {"three_columns", cube, cube, ""},
      {"columns_differ", vt::square(0, 0), cube, ""},
      {"node_out_of_range", vt::square(0, 0), broken, ""},
      {"node_out_of_range_in_mesh1", broken, vt::square(0, 0), ""},
  };
  for (const auto& c : cases) {
    for (const auto op : kAllOperations) {
      const std::string text = stop_text([&] { overlay(c.mesh1, c.mesh2, op); });
      if (c.message.empty()) {
        EXPECT_NE(text, "<no stop>") << c.name;
      } else {
        EXPECT_EQ(text, c.message) << c.name;
      }
    }
  }
  EXPECT_NE(stop_text([] { overlay(vt::square(0, 0), vt::square(0, 0), static_cast<OverlayOperation>(5)); }),
            "<no stop>");
}

// Meshes from outside may hold anything: clockwise, folded or degenerate cells, repeated and
// coincident nodes, NaN and infinite coordinates, node ids past the coordinates. Every overlay
// ends in a result or a stop (the sanitizer build checks that nothing reads out of bounds).
TEST(Overlay, ArbitraryInputEndsInAResultOrAStop) {
  std::mt19937_64 rng(11);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values{0, 0.5, 1, 1.5, 2, 1e-13, 1 + 1e-13, -0.5, std::nan(""), inf, -inf};
  const std::vector<ElementType> types{TRI3, QUAD4, PGON, ElementType::SEG2, ElementType::VERTEX};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto random_mesh = [&] {
    const std::size_t nodes = 3 + pick(6);
    std::vector<double> xy;
    for (std::size_t i = 0; i < 2 * nodes; ++i) xy.push_back(pick(8) == 0 ? values[pick(values.size())] : values[pick(5)]);
    auto m = planar_mesh(xy, {});
    for (std::size_t c = 1 + pick(4); c > 0; --c) {
      const ElementType t = types[pick(types.size())];
      const std::size_t k = mesh::num_nodes(t).value_or(pick(7));
      std::vector<std::uint64_t> row;
      for (std::size_t j = 0; j < k; ++j) row.push_back(pick(150) == 0 ? nodes + pick(3) : pick(nodes));
      m.add_element(t, row, pick(3));
    }
    return m;
  };
  std::size_t results = 0, stops = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const auto mesh1 = random_mesh(), mesh2 = random_mesh();
    for (const auto op : kAllOperations) {
      try {
        const auto result = overlay(mesh1, mesh2, op);
        ++results;
        EXPECT_GE(result.num_nodes(), mesh1.num_nodes() + mesh2.num_nodes());
      } catch (const mesh::Stop&) {
        ++stops;
      }
    }
  }
  EXPECT_GT(results, 0u);
  EXPECT_GT(stops, 0u);
}

namespace {

// Every cell's family becomes its place in the walk over the mesh (blocks in element-type order),
// counted from `first`.
mesh::UMeshBase numbered(mesh::UMeshBase m, std::uint64_t first) {
  for (auto& [t, b] : m.element_blocks) {
    mesh::ArrayBuffer<std::uint64_t> f(b.len());
    for (auto& v : f) v = first++;
    b.families = mesh::ArrayU64::from_vec(std::move(f));
  }
  return m;
}

// Whether every block lists its cells in the order of their source cells (their families).
bool in_source_order(const mesh::UMeshBase& m) {
  for (const auto& [t, b] : m.element_blocks) {
    const auto f = b.families.to_vec();
    if (!std::is_sorted(f.begin(), f.end())) return false;
  }
  return true;
}

}  // namespace

// The edges are intersected and the cells cut over the pool, chunk by chunk: every operation
// gives the same mesh (new nodes numbered in the same order, cells in the same order) for every
// pool size, on grids large enough for many chunks, with crossings, overlaps and T-junctions,
// and with one cell holding a whole fine grid (its darts gathered and sorted over the pool); the
// pieces follow their source cells, and add up to the areas the operations promise.
TEST(Overlay, SameResultOnEveryPoolSize) {
  const auto grid1 = numbered(vt::polygonal_grid({.n = 24, .seed = 3, .jitter = 0.2, .triangle_share = 0.3, .hexagon_share = 0.1}), 0);
  const auto mesh2 = numbered(vt::polygonal_grid({.n = 20, .seed = 4, .jitter = 0.2, .origin = {0.3, 0.2}, .angle = 0.4,
                                                  .triangle_share = 0.3, .hexagon_share = 0.1}), 10000);
  const auto shifted = numbered(vt::polygonal_grid({.n = 24, .origin = {0.0, 1.0 / 72.0}}), 10000);
  const auto big_cell = numbered(vt::polygonal_grid({.n = 1, .size = 0.9, .origin = {0.05, 0.05}, .angle = 0.3}), 0);
  const auto fine = numbered(vt::polygonal_grid({.n = 96, .seed = 5, .jitter = 0.2, .hexagon_share = 0.1}), 10000);
  for (const auto& [mesh1, other] : std::vector<std::pair<mesh::UMeshBase, mesh::UMeshBase>>{
           {grid1, mesh2}, {grid1, shifted}, {big_cell, fine}, {numbered(fine, 0), numbered(big_cell, 10000)}}) {
    std::map<OverlayOperation, double> area;
    for (const auto op : kAllOperations) {
      std::optional<mesh::UMeshBase> one, eight;
      mesh::with_pool_size(1, [&] { one = overlay(mesh1, other, op); });
      mesh::with_pool_size(8, [&] { eight = overlay(mesh1, other, op); });
      EXPECT_EQ(*one, *eight);
      EXPECT_TRUE(in_source_order(*one));
      area[op] = area_of(*one);
    }
    const double a1 = area_of(mesh1), a2 = area_of(other), both = area[OverlayOperation::Intersection];
    EXPECT_NEAR(area[OverlayOperation::Imprint], a1, 1e-9);
    EXPECT_NEAR(area[OverlayOperation::Difference], a1 - both, 1e-9);
    EXPECT_NEAR(area[OverlayOperation::Union], a1 + a2 - both, 1e-9);
    EXPECT_NEAR(area[OverlayOperation::SymmetricDifference], a1 + a2 - 2 * both, 1e-9);
    EXPECT_GT(both, 0.1);
  }
}
