/*
 * Checks three extrusions of a mesh into layers, each adding one coordinate column. extrude takes
 * an absolute new coordinate per layer. extrude_parallel shifts each layer by its point's offset
 * from the first point and takes the point's next column. extrude_curv turns each layer normal to
 * a polyline's tangent. With two or more layers, VERTEX, SEG2 and QUAD4 blocks become SEG2, QUAD4
 * and HEX8 blocks, and other types stop. No layer gives a plain copy with families zeroed and
 * fields and groups dropped. The fixtures segments and square supply small meshes, and cross is
 * checked at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "modify/extrude.h"
#include "modify/extrude_curvilinear.h"
#include "modify_fixtures.h"

using namespace velkran::testing;
using velkran::modify::extrude;
using velkran::modify::extrude_coords_curvilinear;
using velkran::modify::extrude_curv;
using velkran::modify::extrude_parallel;

namespace {

// Flat connectivity of one regular block.
std::vector<std::uint64_t> conn(const UMeshBase& m, ElementType t) {
  return m.element_blocks.at(t).connectivity.regular().to_vec();
}

// Segments 0-1 and 1-2 on the x axis, with a field, families and a group.
UMeshBase segments() {
  // Nodes at x = 0, 1 and 2 with one column. Families 3 and 4, field f and group g are there to
  // show they are dropped.
  UMeshBase m(f64s({3, 1}, {0, 1, 2}));
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({2, 2}, {0, 1, 1, 2}),
                                                                          ArrayU64::from_vec({3, 4}),
                                                                          FieldMap{{"f", ArrayF64::from_vec({1, 2})}}));
  m.element_blocks.at(ElementType::SEG2).groups = ArcGroups(GroupMap{{"g", {3}}});
  return m;
}

// The unit square as one QUAD4 in the plane, with a VERTEX on node 2 and a SEG2 on its first side.
UMeshBase square() {
  UMeshBase m(f64s({4, 2}, {0, 0, 1, 0, 1, 1, 0, 1}));
  // The square's four nodes, counter-clockwise.
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 2, 3})));
  m.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({1, 1}, {2})));
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 1})));
  return m;
}

// Coordinates and connectivity must equal the source, families are all zero, and fields and groups
// are empty.
void expect_plain_copy(const UMeshBase& copy, const UMeshBase& source) {
  EXPECT_EQ(copy.coords, source.coords);
  ASSERT_EQ(copy.element_blocks.size(), source.element_blocks.size());
  for (const auto& [t, b] : copy.element_blocks) {
    EXPECT_EQ(b.connectivity, source.element_blocks.at(t).connectivity);
    EXPECT_EQ(b.families.to_vec(), std::vector<std::uint64_t>(b.len(), 0));
    EXPECT_TRUE(b.fields.empty());
    EXPECT_TRUE(b.groups->empty());
  }
}

// Row-major array with the width of the first row; no rows gives width 3.
ArrayF64 points(std::vector<std::vector<double>> rows) {
  std::vector<double> flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  const std::size_t cols = rows.empty() ? 3 : rows[0].size();
  return f64s({rows.size(), cols}, flat);
}

// Layer k holds n nodes of w values each, stored after k whole layers.
std::vector<double> layer_of(const UMeshBase& m, std::size_t layer, std::size_t n) {
  const auto all = m.coords.to_vec();
  const std::size_t w = m.coords.dim(1);
  return {all.begin() + static_cast<std::ptrdiff_t>(layer * n * w), all.begin() + static_cast<std::ptrdiff_t>((layer + 1) * n * w)};
}

}  // namespace

TEST(Extrude, NoLayerOrAnEmptyPointArrayGivesAPlainCopy) {
  const auto m = segments();
  // An empty height list, or a point array with no rows, extrudes nothing.
  expect_plain_copy(extrude(m, {}), m);
  expect_plain_copy(extrude_parallel(m, ArrayF64(Shape{0, 3})), m);
  expect_plain_copy(extrude_curv(m, ArrayF64(Shape{0, 3})), m);
}

TEST(Extrude, OneLayerKeepsTheBlocksOnCoordinatesOfOneMoreColumn) {
  const auto m = segments();
  const double h[] = {4.5};
  const auto e = extrude(m, h);
  // One layer adds the coordinate 4.5 to every node but builds no new elements, so the SEG2 block
  // stays with its families zeroed.
  EXPECT_EQ(e.coords.to_vec(), (std::vector<double>{0, 4.5, 1, 4.5, 2, 4.5}));
  EXPECT_EQ(conn(e, ElementType::SEG2), (std::vector<std::uint64_t>{0, 1, 1, 2}));
  EXPECT_EQ(e.element_blocks.at(ElementType::SEG2).families.to_vec(), (std::vector<std::uint64_t>{0, 0}));
}

TEST(Extrude, SegmentsBecomeQuadranglesLayerByLayer) {
  const double along[] = {0, 1, 2};
  const auto e = extrude(segments(), along);
  // Each node becomes (x, h) for h = 0, 1, 2, one layer after another.
  EXPECT_EQ(e.coords.to_vec(), (std::vector<double>{0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1, 0, 2, 1, 2, 2, 2}));
  EXPECT_EQ(e.element_blocks.size(), 1u);
  // With n = 3 nodes per layer, segment (a, b) between layers l and l+1 gives a+3l, b+3l, b+3l+3,
  // a+3l+3, e.g. 0, 1, 4, 3. Layers run outer and segments inner.
  EXPECT_EQ(conn(e, ElementType::QUAD4), (std::vector<std::uint64_t>{0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7}));
  const auto& b = e.element_blocks.at(ElementType::QUAD4);
  EXPECT_EQ(b.families.to_vec(), (std::vector<std::uint64_t>{0, 0, 0, 0}));
  EXPECT_TRUE(b.fields.empty());
  EXPECT_TRUE(b.groups->empty());
  // Values are absolute and taken as given: layers may cross.
  const double crossing[] = {3, -1};
  EXPECT_EQ(extrude(segments(), crossing).coords.to_vec(), (std::vector<double>{0, 3, 1, 3, 2, 3, 0, -1, 1, -1, 2, -1}));
}

TEST(Extrude, EachSupportedBlockBecomesItsOwnBlockOfTheNextType) {
  const double along[] = {0, 2};
  const auto e = extrude(square(), along);
  // With four nodes per layer, the vertex on node 2 becomes segment 2-6. The side 0-1 becomes quad
  // 0, 1, 5, 4, and the square becomes a hex.
  EXPECT_EQ(conn(e, ElementType::SEG2), (std::vector<std::uint64_t>{2, 6}));
  EXPECT_EQ(conn(e, ElementType::QUAD4), (std::vector<std::uint64_t>{0, 1, 5, 4}));
  EXPECT_EQ(conn(e, ElementType::HEX8), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(e.element_blocks.size(), 3u);
  UMeshBase empty(f64s({1, 1}, {0}));
  // An empty SEG2 block still gives a QUAD4 block of width 4 and no rows.
  empty.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, ArrayU64(Shape{0, 2})));
  const auto q = extrude(empty, along);
  EXPECT_EQ(q.element_blocks.at(ElementType::QUAD4).connectivity.regular().shape(), (Shape{0, 4}));
  EXPECT_TRUE(extrude(UMeshBase(f64s({1, 1}, {5})), along).element_blocks.empty());
}

TEST(Extrude, OtherTypesStopOnceTheyNeedConnectivity) {
  auto m = square();
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  const double two[] = {0, 1}, one[] = {1};
  // TRI3 has no extruded type, so two layers stop.
  EXPECT_EQ(stop_text([&] { (void)extrude(m, two); }), "not yet implemented: Extrusion of TRI3 is not implemented yet");
  EXPECT_EQ(stop_text([&] { (void)extrude_parallel(m, points({{0, 0, 0}, {0, 0, 1}})); }),
            "not yet implemented: Extrusion of TRI3 is not implemented yet");
  // One layer builds no elements, so TRI3 passes and all four blocks stay.
  EXPECT_EQ(extrude(m, one).element_blocks.size(), 4u);
  m.element_blocks.clear();
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1, 2}),
                                                                        ArrayU64::from_vec({3})));
  EXPECT_EQ(stop_text([&] { (void)extrude(m, two); }), "not yet implemented: Extrusion of PGON is not implemented yet");
}

TEST(ExtrudeParallel, MovesEachLayerByItsPointsOffset) {
  const auto a = extrude_parallel(square(), points({{0, 0, 0}, {1, 2, 5}}));
  EXPECT_EQ(layer_of(a, 1, 4), (std::vector<double>{1, 2, 5, 2, 2, 5, 2, 3, 5, 1, 3, 5}));
  // Offsets count from the first point: layer 1 moves by (4-3, 3-3) = (1, 0) and takes 2 as its
  // new coordinate. Layer 0 does not move and takes 1.
  const auto b = extrude_parallel(square(), points({{3, 3, 1}, {4, 3, 2}}));
  EXPECT_EQ(layer_of(b, 0, 4), (std::vector<double>{0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}));
  EXPECT_EQ(layer_of(b, 1, 4), (std::vector<double>{1, 0, 2, 2, 0, 2, 2, 1, 2, 1, 1, 2}));
  EXPECT_EQ(conn(b, ElementType::HEX8), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // A line moves in x and takes y as its new coordinate; a 3-D mesh moves in x and y only.
  EXPECT_EQ(extrude_parallel(segments(), points({{1, 7}, {3, 8}})).coords.to_vec(),
            (std::vector<double>{0, 7, 1, 7, 2, 7, 2, 8, 3, 8, 4, 8}));
  const auto solid = extrude_parallel(UMeshBase(f64s({1, 3}, {1, 1, 1})), points({{0, 0, 0, 0}, {1, 1, 1, 9}}));
  EXPECT_EQ(solid.coords.to_vec(), (std::vector<double>{1, 1, 1, 0, 2, 2, 1, 9}));
}

TEST(ExtrudeParallel, NeedsAColumnForTheNewCoordinate) {
  // A planar mesh takes its new coordinate from column 2, which two-column points lack.
  EXPECT_EQ(stop_text([] { (void)extrude_parallel(square(), points({{0, 0}, {1, 1}})); }),
            "index out of bounds: the points have 2 columns but column 2 holds the new coordinate");
}

TEST(ExtrudeCurv, AStraightVerticalLineIsTheStraightExtrusion) {
  const double heights[] = {0, 1, 2};
  const auto straight = extrude(square(), heights);
  // A vertical line at heights 0, 1 and 2 is the same as those straight heights, blocks included.
  const auto curved = extrude_curv(square(), points({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}));
  EXPECT_EQ(curved.coords, straight.coords);
  EXPECT_EQ(curved.element_blocks, straight.element_blocks);
}

TEST(ExtrudeCurv, TurnsAQuarterTurnTowardsAHorizontalLine) {
  // Centroid (0.5, 0.5); a node at offset (vx, vy, 0) goes to (0, vy, -vx), then moves by the steps.
  const auto coords = extrude_coords_curvilinear(f64s({4, 2}, {0, 0, 1, 0, 1, 1, 0, 1}),
                                                 points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  // Node (0, 0) has offset (-0.5, -0.5, 0), which turns to (0, -0.5, 0.5). Adding the centroid
  // gives (0.5, 0, 0.5).
  const std::vector<double> first = {0.5, 0, 0.5, 0.5, 0, -0.5, 0.5, 1, -0.5, 0.5, 1, 0.5};
  const auto all = coords.to_vec();
  for (std::size_t layer = 0; layer < 3; ++layer) {
    for (std::size_t i = 0; i < 12; ++i) {
      // Each point steps 1 along x, so only the x value grows, by the layer index.
      const double expected = first[i] + (i % 3 == 0 ? static_cast<double>(layer) : 0.0);
      EXPECT_NEAR(all[layer * 12 + i], expected, 1e-15) << "layer " << layer << " value " << i;
    }
  }
}

TEST(ExtrudeCurv, AReversedTangentIsAHalfTurnAboutTheXAxis) {
  const auto coords = extrude_coords_curvilinear(f64s({2, 2}, {0, 0, 2, 4}), points({{0, 0, 0}, {0, 0, -1}}));
  // Centroid (1, 2); offsets (-1, -2) and (1, 2) become (-1, 2) and (1, -2).
  EXPECT_EQ(coords.to_vec(), (std::vector<double>{0, 4, 0, 2, 0, 0, 0, 4, -1, 2, 0, -1}));
}

TEST(ExtrudeCurv, TurnsAtACornerByTheCentralDifference) {
  // Layer i stands normal to the tangent at p_i: (1, 0, 0), then (1, 1, 0) / sqrt 2 at the
  // corner (not the full quarter turn), then (0, 1, 0); its centroid follows the points.
  const auto coords = extrude_coords_curvilinear(f64s({3, 2}, {0, 0, 1, 0, 0, 1}), points({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}}));
  const auto all = coords.to_vec();
  const double tangents[3][3] = {{1, 0, 0}, {M_SQRT1_2, M_SQRT1_2, 0}, {0, 1, 0}};
  const double steps[3][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}};
  for (std::size_t layer = 0; layer < 3; ++layer) {
    const double* p = all.data() + layer * 9;
    const double u[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
    const double v[3] = {p[6] - p[0], p[7] - p[1], p[8] - p[2]};
    // The normal of each layer's triangle must equal the expected tangent at that point.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_NEAR(n[a], tangents[layer][a], 1e-12) << "layer " << layer;
      const double centroid = (p[a] + p[3 + a] + p[6 + a]) / 3.0;
      // The planar centroid (1/3, 1/3, 0) moves by each point's step from the first point.
      const double lifted = a == 2 ? 0.0 : 1.0 / 3.0;
      EXPECT_NEAR(centroid, lifted + steps[layer][a], 1e-12) << "layer " << layer;
    }
  }
}

TEST(ExtrudeCurv, ABoundaryCosineIsTurned) {
  // A first tangent whose cosine with (0, 0, 1) is exactly 0.999999 is turned by the general
  // formula, not left as it is.
  const double z = 0.999999;
  const auto cosine = [&](double x) { return z / std::sqrt(x * x + z * z); };
  // Bisects for an x that makes the computed cosine equal 0.999999 bit for bit. A larger x lowers
  // the cosine, so a cosine above the target raises lo and one below lowers hi.
  double lo = 0.0, hi = 0.01, x = std::sqrt(1.0 - z * z);  // the cosine falls as x grows
  for (int step = 0; step < 200 && cosine(x) != z; ++step) {
    (cosine(x) > z ? lo : hi) = x;
    x = 0.5 * (lo + hi);
  }
  // The test only means something if an exact boundary value was found.
  ASSERT_EQ(cosine(x), z);
  // Nodes (-1, 0) and (1, 0) lie symmetric about their centroid.
  const auto coords = extrude_coords_curvilinear(f64s({2, 2}, {-1, 0, 1, 0}), points({{0, 0, 0}, {x, 0, z}}));
  EXPECT_NE(coords.at(0, 2), 0.0);
  // A turn gives the two nodes opposite, nonzero heights; an unturned layer would leave both at 0.
  EXPECT_NEAR(coords.at(0, 2), -coords.at(1, 2), 1e-15);
}

TEST(ExtrudeCurv, RefusesWhatItCannotTurn) {
  const auto plane = f64s({1, 2}, {0, 0});
  const auto line = points({{0, 0, 0}, {0, 0, 1}});
  // Pairs each bad call with its exact stop text. The cases are: a one-column mesh with
  // three-column points, no points, a 3-D mesh with four-column points, a single point, and no
  // nodes. Then comes a zero tangent at the last point, where points 1 and 2 are equal, and at the
  // middle point, whose neighbours 0 and 2 are equal.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { (void)extrude_coords_curvilinear(f64s({1, 1}, {0}), line); },
       "assertion `left == right` failed: the polyline points need one coordinate more than the mesh nodes\n"
       "  left: 2\n right: 1"},
      {[&] { (void)extrude_coords_curvilinear(plane, ArrayF64(Shape{0, 3})); }, "index out of bounds: the polyline has no point"},
      {[&] { (void)extrude_coords_curvilinear(f64s({1, 3}, {0, 0, 0}), points({{0, 0, 0, 0}, {0, 0, 0, 1}})); },
       "incompatible shapes: steps of 4 coordinates cannot follow the first step (0, 0, 0): curvilinear extrusion needs a "
       "planar mesh and points of three coordinates"},
      {[&] { (void)extrude_coords_curvilinear(plane, points({{0, 0, 0}})); },
       "assertion failed: the polyline has a single point; curvilinear extrusion needs at least two"},
      {[&] { (void)extrude_coords_curvilinear(ArrayF64(Shape{0, 2}), line); },
       "the mesh has no node: a layer without nodes has no centroid to turn about"},
      {[&] { (void)extrude_coords_curvilinear(plane, points({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}})); },
       "Cannot extrude along the polyline: its tangent at point 2 has zero length (equal consecutive points, or equal "
       "neighbours of that point)"},
      {[&] { (void)extrude_coords_curvilinear(plane, points({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}})); },
       "Cannot extrude along the polyline: its tangent at point 1 has zero length (equal consecutive points, or equal "
       "neighbours of that point)"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(stop_text(call), message);
}

TEST(Cross, OfTheFirstThreeEntries) {
  // Only the first three entries are read, so the 9 is ignored; x cross y gives z.
  const double a[] = {1, 0, 0, 9}, b[] = {0, 1, 0};
  EXPECT_EQ(velkran::modify::cross(a, b), (std::array<double, 3>{0, 0, 1}));
  // A two-entry span stops instead of reading a third entry.
  EXPECT_EQ(stop_text([&] { (void)velkran::modify::cross(std::span(a, 2), b); }),
            "index out of bounds: a cross product needs three entries, got 2");
}
