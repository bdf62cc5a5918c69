/*
 * Checks region selections over meshes. Node filters pass an element when all or any of its nodes
 * lie in a rectangle, circle, box, sphere or id list; centroid filters test one point per element.
 * A table of point cases puts one VERTEX per point and requires both node modes and the centroid
 * filter to select the same listed ids. The remaining tests cover elements without nodes,
 * coordinate-width mismatches, duplicate and unknown ids, polyhedron face separators, out-of-range
 * nodes and candidates, and types with no centroid rule, giving the exact stop text where one is
 * expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "param_names.h"
#include "select_fixtures.h"

using namespace velkran::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- the region tests, one VERTEX element per point ----------------------------------------------

struct PointCase {
  const char* name;
  // Number of coordinate columns of the mesh built from points.
  std::size_t width;
  std::vector<std::vector<double>> points;
  // Builds the node filter for a given all flag. The test calls it with both values.
  std::function<Selection(bool all)> node_filter;
  Selection centroid_filter;
  // Expected VERTEX ids in ascending order; empty means the selection holds nothing.
  std::vector<std::uint64_t> inside;
};

// Lets gtest name a parameter by its case name.
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

PointCase box3(const char* name, std::array<double, 3> lo, std::array<double, 3> hi, std::vector<std::vector<double>> points,
               std::vector<std::uint64_t> inside) {
  return {name, 3, std::move(points), [=](bool all) { return node_bbox(all, lo, hi); }, bbox(lo, hi), std::move(inside)};
}
PointCase box2(const char* name, std::array<double, 2> lo, std::array<double, 2> hi, std::vector<std::vector<double>> points,
               std::vector<std::uint64_t> inside) {
  return {name, 2, std::move(points), [=](bool all) { return node_rect(all, lo, hi); }, rect(lo, hi), std::move(inside)};
}
PointCase circle_case(const char* name, double r, std::vector<std::vector<double>> points, std::vector<std::uint64_t> inside) {
  return {name, 2, std::move(points), [=](bool all) { return node_circle(all, {0, 0}, r); }, circle({0, 0}, r), std::move(inside)};
}
PointCase sphere_case(const char* name, double r, std::vector<std::vector<double>> points, std::vector<std::uint64_t> inside) {
  return {name, 3, std::move(points), [=](bool all) { return node_sphere(all, {0, 0, 0}, r); }, sphere({0, 0, 0}, r),
          std::move(inside)};
}

// Four points on the unit circle, then the origin, (0.5, 0.5) inside and (1, 1) outside.
const std::vector<std::vector<double>> kOnUnitCircle = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0, 0}, {0.5, 0.5}, {1, 1}};
// The origin, an inner point, two points on the unit sphere and one outside.
const std::vector<std::vector<double>> kAroundUnitSphere = {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {0, 0, -1}, {2, 0, 0}};

class RegionTests : public ::testing::TestWithParam<PointCase> {};

// A VERTEX passes a node filter, with or without `all`, and a centroid filter exactly as its point does.
TEST_P(RegionTests, DecideEachPoint) {
  const auto& c = GetParam();
  const auto m = vertices(c.width, c.points);
  const auto want = c.inside.empty() ? ids({}) : ids({{T::VERTEX, c.inside}});
  // With one node per element all and any coincide, so both modes and the centroid filter must
  // give the same ids.
  EXPECT_EQ(selected(m, c.node_filter(true)), want);
  EXPECT_EQ(selected(m, c.node_filter(false)), want);
  EXPECT_EQ(selected(m, c.centroid_filter), want);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, RegionTests,
    ::testing::Values(
        box3("box holds min and leaves max out on each axis", {0, 0, 0}, {1, 1, 1},
             {{0, 0, 0}, {1, 0.5, 0.5}, {0.5, 1, 0.5}, {0.5, 0.5, 1}, {0.5, 0.5, 0.5}, {-1e-300, 0.5, 0.5}}, {0, 4}),
        box3("a NaN coordinate is never outside", {0, 0, 0}, {1, 1, 1}, {{kNaN, 0.5, 0.5}, {kNaN, kNaN, kNaN}, {kNaN, 2, 0.5}},
             {0, 1}),
        box3("min at or above max holds no number", {1, 0, 0}, {1, 1, 1}, {{1, 0.5, 0.5}, {0.5, 0.5, 0.5}, {kNaN, 0.5, 0.5}},
             {2}),
        box2("rectangle", {0, 0}, {2, 1}, {{0, 0}, {2, 0.5}, {1, 1}, {1, 0.5}, {kNaN, 0.5}, {-1, 0.5}}, {0, 3, 4}),
        box2("rectangle with min above max", {0, 3}, {2, 1}, {{1, 2}, {1, 0}, {1, 3}}, {}),
        circle_case("circle: on it fails", 1, kOnUnitCircle, {4, 5}),
        circle_case("circle of negative radius: the same", -1, kOnUnitCircle, {4, 5}),
        circle_case("circle of radius 0: nothing", 0, {{0, 0}, {1e-300, 0}}, {}),
        sphere_case("sphere: on it fails", 1, kAroundUnitSphere, {0, 1}),
        sphere_case("sphere of negative radius: the outside", -1, kAroundUnitSphere, {4}),
        sphere_case("sphere of radius 0: nothing", 0, {{0, 0, 0}, {1e-300, 0, 0}}, {})),
    CaseName{});

// --- node filters ------------------------------------------------------------------------------------

// Nodes (0, 0) and (5, 5); a SEG2 over both, a SEG2 on node 0 twice, and a PGON without nodes.
UMeshBase half_inside() {
  UMeshBase m(f64s({2, 2}, {0, 0, 5, 5}));
  m.add_element(T::SEG2, std::vector<std::uint64_t>{0, 1});
  m.add_element(T::SEG2, std::vector<std::uint64_t>{0, 0});
  m.element_blocks.emplace(T::PGON, ElementBlockBase::new_poly(T::PGON, ArrayU64::from_vec({}), ArrayU64::from_vec({0})));
  return m;
}

}  // namespace

TEST(NodeFilters, AllNeedsEveryNodeAnyOneAndAnElementWithoutNodesPassesOnlyAll) {
  const auto m = half_inside();
  // Each filter holds node 0 and not node 1. The rect [-1, 1) and the unit circle contain only (0,
  // 0), and ids 9 and 8 name no node.
  const std::vector<std::function<Selection(bool)>> filters = {
      [](bool a) { return node_rect(a, {-1, -1}, {1, 1}); },
      [](bool a) { return node_circle(a, {0, 0}, 1); },
      [](bool a) { return node_ids(a, {0}); },
      [](bool a) { return node_ids(a, {9, 0, 8}); },
  };
  for (const auto& f : filters) {
    // With all, SEG2 1 passes on node 0 twice and the PGON passes with no node to fail, while SEG2
    // 0 fails on node 1. With any, both SEG2 pass and the PGON, with no node to pass, does not.
    EXPECT_EQ(selected(m, f(true)), ids({{T::SEG2, {1}}, {T::PGON, {0}}}));
    EXPECT_EQ(selected(m, f(false)), ids({{T::SEG2, {0, 1}}}));
  }
  // Only the element without nodes escapes a filter that tests coordinates of the wrong width.
  EXPECT_EQ(selected(m, and_(types({T::PGON}), node_bbox(true, {0, 0, 0}, {1, 1, 1}))), ids({{T::PGON, {0}}}));
  // With any, the nodeless PGON fails, and the width mismatch still does not stop the selection.
  EXPECT_EQ(selected(m, and_(types({T::PGON}), node_sphere(false, {0, 0, 0}, 1))), ids({}));
}

struct WidthCase {
  const char* name;
  std::size_t width;
  Selection selection;
  // The exact stop text expected when the first node or centroid is tested.
  const char* message;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class CoordinateWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(CoordinateWidth, StopsAtTheFirstTestedNodeOnly) {
  const auto& c = GetParam();
  // One node at the origin in c.width columns, so the single VERTEX is tested and the width
  // mismatch stops.
  const auto m = vertices(c.width, {std::vector<double>(c.width, 0.0)});
  EXPECT_EQ(stop_text([&] { (void)selected(m, c.selection); }), c.message);
  // Given no candidates, the same selection returns nothing without stopping.
  EXPECT_EQ(contents(c.selection.select(m.view(), ElementIdsSet(), std::nullopt)), ids({}));
}

INSTANTIATE_TEST_SUITE_P(
    Widths, CoordinateWidth,
    ::testing::Values(WidthCase{"rect on 3 columns", 3, node_rect(true, {0, 0}, {1, 1}), "Coords should have 2 components."},
                      WidthCase{"circle on 3 columns", 3, node_circle(false, {0, 0}, 1), "Coords should have N components."},
                      WidthCase{"bbox on 2 columns", 2, node_bbox(false, {0, 0, 0}, {1, 1, 1}), "Coords should have 3 components."},
                      WidthCase{"sphere on 2 columns", 2, node_sphere(true, {0, 0, 0}, 1), "Coords should have N components."},
                      WidthCase{"centroid rect on 3 columns", 3, rect({0, 0}, {1, 1}),
                                "assertion failed: the coordinates have 3 columns, expected 2"},
                      WidthCase{"centroid sphere on 2 columns", 2, sphere({0, 0, 0}, 1),
                                "assertion failed: the coordinates have 2 columns, expected 3"}),
    CaseName{});

TEST(NodeFilters, IdListsOf49And50EntriesAgree) {
  // 301 nodes and 300 SEG2 that chain node i to node i + 1.
  UMeshBase m(ArrayF64(Shape{301, 2}));
  for (std::uint64_t i = 0; i < 300; ++i) m.add_element(T::SEG2, std::vector<std::uint64_t>{i, i + 1});
  std::vector<std::uint64_t> list;
  // The 49 ids are 297, 291, ... down to 9, six apart. No segment holds two of them, and each id's
  // node lies in segments id - 1 and id.
  for (std::uint64_t k = 0; k < 49; ++k) list.push_back(297 - 6 * k);
  auto repeated = list;
  // A 50th entry repeats list[10]; the duplicate must leave the result unchanged.
  repeated.push_back(list[10]);
  for (bool all : {false, true}) {
    const auto short_list = selected(m, node_ids(all, list));
    EXPECT_EQ(selected(m, node_ids(all, repeated)), short_list);
    // Any mode gives 49 ids × 2 segments = 98. All mode gives 0, since no segment has both nodes
    // listed.
    EXPECT_EQ(short_list.ids.count(T::SEG2) ? short_list.ids.at(T::SEG2).size() : 0u, all ? 0u : 98u);
  }
  // Ids naming no node are accepted and match nothing.
  EXPECT_EQ(selected(m, node_ids(false, {1000, std::uint64_t{1} << 63})), ids({}));
  EXPECT_EQ(selected(m, node_ids(false, {})), ids({}));
}

TEST(NodeFilters, PolyhedronFaceSeparatorsAreNeitherNodesNorIds) {
  UMeshBase m(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  m.add_element(T::PHED, tet_phed_row());
  const auto tet = ids({{T::PHED, {0}}});
  // The four nodes in any order select the cell, but three do not, so node 3 counts as a node of
  // the row.
  EXPECT_EQ(selected(m, node_ids(true, {3, 2, 1, 0})), tet);
  EXPECT_EQ(selected(m, node_ids(true, {0, 1, 2})), ids({}));
  // The separator value used as an id selects nothing, so it is not taken as a node of the row.
  EXPECT_EQ(selected(m, node_ids(false, {kFaceSeparator})), ids({}));
  // Every node lies at most 1 from the origin, inside the bbox [0, 2) and the sphere of radius
  // 1.5, so both select the cell with all.
  EXPECT_EQ(selected(m, node_bbox(true, {0, 0, 0}, {2, 2, 2})), tet);
  EXPECT_EQ(selected(m, node_sphere(true, {0, 0, 0}, 1.5)), tet);
}

TEST(NodeFilters, OutsideNodeNumbersAndCandidatesStop) {
  UMeshBase m(f64s({3, 2}, {0, 0, 1, 0, 0, 1}));
  m.add_element(T::TRI3, std::vector<std::uint64_t>{0, 1, 7});
  // The triangle names node 7 on a three-node mesh, so reading its coordinates stops.
  EXPECT_EQ(stop_text([&] { (void)selected(m, node_rect(true, {-1, -1}, {2, 2})); }), "node 7 is out of range: the mesh has 3 nodes");
  // Computing the centroid reads node 7 too and stops with the same text.
  EXPECT_EQ(stop_text([&] { (void)selected(m, circle({0, 0}, 1)); }), "node 7 is out of range: the mesh has 3 nodes");
  // Ids read no coordinates.
  EXPECT_EQ(selected(m, node_ids(false, {7})), ids({{T::TRI3, {0}}}));
  const auto s = node_ids(false, {0});
  // A candidate type with no block stops the selection.
  EXPECT_EQ(stop_text([&] { (void)s.select(m.view(), set_of({{T::HEX8, {0}}}), std::nullopt); }),
            "no block of element type HEX8 in the mesh");
  // Candidate index 5, and index 1 below, lie past the single TRI3. Comparing against "<no stop>"
  // only requires that some stop happens.
  EXPECT_NE(stop_text([&] { (void)s.select(m.view(), set_of({{T::TRI3, {5}}}), std::nullopt); }), "<no stop>");
  EXPECT_NE(stop_text([&] { (void)rect({0, 0}, {1, 1}).select(m.view(), set_of({{T::TRI3, {1}}}), std::nullopt); }),
            "<no stop>");
}

// --- centroid filters --------------------------------------------------------------------------------

TEST(CentroidFilters, TestOnePointPerElement) {
  UMeshBase m(f64s({10, 2}, {-1, -1, 1, 1, 1, 0, 3, 0, 0, 1, 2, 1, -2, -2, 2, -2, 2, 2, -2, 2}));
  m.add_element(T::SEG2, std::vector<std::uint64_t>{0, 1});  // midpoint (0, 0): on min
  m.add_element(T::SEG2, std::vector<std::uint64_t>{2, 3});  // (2, 0.0): on max in x
  m.add_element(T::SEG2, std::vector<std::uint64_t>{4, 5});  // (1, 1): on max in y
  m.add_element(T::QUAD4, std::vector<std::uint64_t>{6, 7, 8, 9});  // corners outside the unit circle
  // Only SEG2 0, with midpoint (0, 0) on min, lies in [0, 2) × [0, 1).
  EXPECT_EQ(selected(m, and_(types({T::SEG2}), rect({0, 0}, {2, 1}))), ids({{T::SEG2, {0}}}));
  EXPECT_EQ(selected(m, and_(types({T::QUAD4}), circle({0, 0}, 1))), ids({{T::QUAD4, {0}}}));
  // The quad's centroid (0, 0) lies inside the unit circle but none of its corners do, so the
  // any-node filter selects nothing.
  EXPECT_EQ(selected(m, and_(types({T::QUAD4}), node_circle(false, {0, 0}, 1))), ids({}));
}

TEST(CentroidFilters, ATypeWithoutACentroidRuleStopsUnlessFilteredOutFirst) {
  auto m = two_tris_and_a_quad();
  m.add_element(T::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  const auto r = rect({0, 0}, {9, 9});
  // Selecting over the whole mesh reaches the TRI6 and stops.
  EXPECT_EQ(stop_text([&] { (void)selected(m, r); }), "not implemented: centroid2 is not implemented for element type TRI6");
  EXPECT_EQ(selected(m, and_(types({T::QUAD4}), r)), ids({{T::QUAD4, {0}}}));
  // With the type filter in either operand order, the TRI6 never stops the selection.
  EXPECT_EQ(selected(m, and_(r, types({T::QUAD4}))), ids({{T::QUAD4, {0}}}));
  // With no candidates no centroid is asked for, so nothing stops.
  EXPECT_EQ(contents(r.select(m.view(), ElementIdsSet(), std::nullopt)), ids({}));

  UMeshBase pgons(f64s({3, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0}));
  pgons.add_element(T::PGON, std::vector<std::uint64_t>{0, 1, 2});
  const char* const no_rule = "not implemented: centroid3 is not implemented for element type PGON";
  // In three columns the PGON has no centroid rule for bbox or sphere. The circle stops earlier,
  // on the column count.
  EXPECT_EQ(stop_text([&] { (void)selected(pgons, bbox({0, 0, 0}, {1, 1, 1})); }), no_rule);
  EXPECT_EQ(stop_text([&] { (void)selected(pgons, sphere({0, 0, 0}, 1)); }), no_rule);
  EXPECT_EQ(stop_text([&] { (void)selected(pgons, circle({0, 0}, 1)); }),
            "assertion failed: the coordinates have 3 columns, expected 2");
}
