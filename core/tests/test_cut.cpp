// Cutting one cell along the imprinted edges of another mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "element_traits/cut.h"
#include "geometry/polygon.h"
#include "mesh_fixtures.h"
#include "modify/overlay_edges.h"
#include "modify/overlay_merge.h"
#include "overlay_fixtures.h"
#include "tools/descending_mesh.h"
#include "tools/spatial_index.h"

using namespace velkran;
namespace vt = velkran::testing;
using element_traits::cut_with_intersections;
using mesh::Dimension;
using mesh::ElementType;
using vt::planar_mesh;
using vt::stop_text;
using Rows = std::vector<std::vector<std::uint64_t>>;

namespace {

// The first stages of the overlay of mesh1 with mesh2, ready to cut mesh1's cells.
struct Imprinted {
  mesh::UMeshBase mesh1, merged, edges2, overlay;
  element_traits::EdgeSplitMap splits;
  tools::SpatialIndex2 index2;

  Imprinted(mesh::UMeshBase m1, mesh::UMeshBase m2)
      : mesh1(std::move(m1)),
        merged(modify::merge_on_reference_coords(std::move(m2), mesh1)),
        edges2(tools::compute_descending(merged, Dimension::D2, Dimension::D1)),
        overlay(mesh::ArrayF64(mesh::Shape{0, 2})),
        index2(tools::bvh2(edges2)) {
    const auto edges1 = tools::compute_descending(mesh1, Dimension::D2, Dimension::D1);
    auto [o, s] = modify::compute_overlay(edges1, edges2, index2);
    overlay = std::move(o);
    splits = std::move(s);
  }

  // The pieces of mesh1's first cell of `type`, as the overlay asks for them.
  std::optional<Rows> cut(ElementType type = ElementType::QUAD4) const {
    const auto cell = mesh1.element({type, 0});
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const auto n : cell.nodes) {
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], cell.coords.at(n, a));
        hi[a] = std::max(hi[a], cell.coords.at(n, a));
      }
    }
    const auto pieces = cut_with_intersections(cell, splits, edges2, overlay.coords_view(),
                                               index2.in_bounds(lo[0], lo[1], hi[0], hi[1]));
    if (!pieces) return std::nullopt;
    return pieces->into_rows();
  }
};

// The unit square A(0) B(1) C(2) D(3).
mesh::UMeshBase unit_square() { return vt::square(0, 0); }

// The pieces' total area; each piece must run counter-clockwise.
double area_of(const Imprinted& im, const Rows& pieces) {
  double total = 0;
  for (const auto& p : pieces) {
    std::vector<geometry::Point2> v;
    for (const auto n : p) v.push_back({im.overlay.coords.row(n)[0], im.overlay.coords.row(n)[1]});
    const double a = geometry::signed_area(v);
    EXPECT_GT(a, 0.0);
    total += a;
  }
  return total;
}

}  // namespace

TEST(Cut, DiagonalSplitsTheSquareInTwoCounterClockwisePieces) {
  // The other mesh: the same square as two triangles along A-C.
  const auto other = planar_mesh({0, 0, 1, 0, 1, 1, 0, 1},
                                 {{ElementType::TRI3, {0, 1, 2}}, {ElementType::TRI3, {0, 2, 3}}});
  EXPECT_EQ(Imprinted(unit_square(), other).cut(), (Rows{{3, 0, 2}, {2, 0, 1}}));
}

TEST(Cut, CrossingEdgeGivesTwoQuadrilateralsSharingTheNewNodes) {
  // The other mesh's left edge runs from (0.5, -1) to (0.5, 2); nodes 4..7, new nodes 8 and 9.
  const Imprinted im(unit_square(), planar_mesh({0.5, -1, 2, -1, 2, 2, 0.5, 2}, {{ElementType::QUAD4, {0, 1, 2, 3}}}));
  EXPECT_EQ(im.cut(), (Rows{{3, 0, 8, 9}, {9, 8, 1, 2}}));
  EXPECT_EQ(im.overlay.coords.row(8)[0], 0.5);
  EXPECT_EQ(im.overlay.coords.row(8)[1], 0.0);
  EXPECT_EQ(im.overlay.coords.row(9)[1], 1.0);
}

TEST(Cut, UntouchedCellComesBackWholeFromItsLastBoundaryDart) {
  // A triangle (a, b, c) whose box meets an edge of the other mesh that does not reach it.
  const auto tri = planar_mesh({0, 0, 1, 0, 0, 1}, {{ElementType::TRI3, {0, 1, 2}}});
  const auto near = planar_mesh({0.9, 0.9, 2, 0.9, 2, 2}, {{ElementType::TRI3, {0, 1, 2}}});
  EXPECT_EQ(Imprinted(tri, near).cut(ElementType::TRI3), (Rows{{2, 0, 1}}));
  // No candidate at all: not cut.
  EXPECT_EQ(Imprinted(tri, vt::square(5, 5)).cut(ElementType::TRI3), std::nullopt);
  // A piece of the other mesh wholly inside, touching nothing, is an island: the cell is cut
  // into it and the rest, joined to it by a bridge from the corner (0, 0) to its leftmost node.
  const auto inside = planar_mesh({0.4, 0.4, 0.6, 0.4, 0.5, 0.6}, {{ElementType::TRI3, {0, 1, 2}}});
  EXPECT_EQ(Imprinted(unit_square(), inside).cut(), (Rows{{3, 0, 4, 6, 5, 4, 0, 1, 2}, {6, 4, 5}}));
}

TEST(Cut, AnIslandKeepsTheAreaOfItsOwnCoordinatesInACellFarWider) {
  // A unit square inside a square of half-width 1e16: the large square's rounding (2 there)
  // times the island's perimeter exceeds the island's area, its own rounding does not.
  const double h = 1e16;
  const auto large = planar_mesh({-h, -h, h, -h, h, h, -h, h}, {{ElementType::QUAD4, {0, 1, 2, 3}}});
  EXPECT_EQ(Imprinted(large, unit_square()).cut(), (Rows{{3, 0, 4, 7, 6, 5, 4, 0, 1, 2}, {7, 4, 5, 6}}));
}

TEST(Cut, PieceTouchingTheBoundaryAtOneNode) {
  // A triangle standing on the bottom edge at node 4 = (0.5, 0): a face around it through node 4
  // twice, then the triangle itself.
  const auto touching = planar_mesh({0.5, 0, 0.75, 0.5, 0.25, 0.5}, {{ElementType::TRI3, {0, 1, 2}}});
  EXPECT_EQ(Imprinted(unit_square(), touching).cut(), (Rows{{3, 0, 4, 6, 5, 4, 1, 2}, {4, 5, 6}}));
}

TEST(Cut, DanglingEdgeBoundsNothing) {
  // A two-node polygon: its one edge enters the square and ends inside it, cutting off nothing.
  const auto needle = planar_mesh({0.5, 0.5, 0.5, -1}, {{ElementType::PGON, {0, 1}}});
  EXPECT_EQ(Imprinted(unit_square(), needle).cut(), (Rows{{3, 0, 6, 1, 2}}));
}

TEST(Cut, DartsInTheSameDirectionKeepTheirInsertionOrder) {
  // From node 0: node 1 (boundary, added first) and node 2 both straight to the right, node 3 up.
  const auto m = planar_mesh({0, 0, 1, 0, 2, 0, 0, 1}, {});
  element_traits::DartMap darts;
  darts.add(0, 1, false);
  darts.add(2, 0, false);
  darts.add(0, 3, false);
  darts.add(0, 2, true);
  darts.group();
  element_traits::sort_cell_dart_map(darts, m.coords_view());
  const auto list = *darts.find(0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].target, 3u);
  EXPECT_EQ(list[1].target, 1u);
  EXPECT_EQ(list[2].target, 2u);
  EXPECT_TRUE(list[2].used);
  // Three coordinate columns cannot be sorted by angle.
  const mesh::UMeshBase flat(mesh::ArrayF64(mesh::Shape{4, 3}));
  EXPECT_NE(stop_text([&] { element_traits::sort_cell_dart_map(darts, flat.coords_view()); }), "<no stop>");
}

TEST(Cut, CandidateOutsideTheEdgeMeshStops) {
  const Imprinted im(unit_square(), vt::square(0.5, 0.5));
  const auto cell = im.mesh1.element({ElementType::QUAD4, 0});
  EXPECT_NE(stop_text([&] {
              cut_with_intersections(cell, im.splits, im.edges2, im.overlay.coords_view(),
                                     mesh::ElementIds{{{ElementType::SEG2, {99}}}});
            }),
            "<no stop>");
  EXPECT_NE(stop_text([&] {
              cut_with_intersections(cell, im.splits, im.edges2, im.overlay.coords_view(),
                                     mesh::ElementIds{{{ElementType::SEG3, {0}}}});
            }),
            "<no stop>");
}

TEST(Cut, ClockwiseCellsKeyholesAndSlitsAreCutAsTheRegionTheyBound) {
  // The unit square walked clockwise, cut by the other mesh's diagonal: two counter-clockwise
  // pieces.
  const auto diagonal = planar_mesh({0, 0, 1, 0, 1, 1, 0, 1}, {{ElementType::TRI3, {0, 1, 2}}, {ElementType::TRI3, {0, 2, 3}}});
  const Imprinted cw(planar_mesh({0, 0, 0, 1, 1, 1, 1, 0}, {{ElementType::QUAD4, {0, 1, 2, 3}}}), diagonal);
  const auto halves = *cw.cut();
  EXPECT_EQ(halves.size(), 2u);
  EXPECT_DOUBLE_EQ(area_of(cw, halves), 1.0);
  // A keyhole (a square with a square hole, joined by an edge walked both ways) cut by a square
  // over its bridge, and a slit cut by a square across it: the pieces make up the region.
  const auto over_bridge = vt::square(0.5, 1.5);
  const Imprinted keyhole(planar_mesh({0, 0, 4, 0, 4, 4, 0, 4, 0, 2, 1, 2, 1, 3, 3, 3, 3, 1, 1, 1},
                                      {{ElementType::PGON, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5, 4}}}),
                          over_bridge);
  EXPECT_DOUBLE_EQ(area_of(keyhole, *keyhole.cut(ElementType::PGON)), 12.0);
  const Imprinted slit(planar_mesh({0, 0, 1, 0, 1, 0.8, 2, 0, 2, 2, 0, 2}, {{ElementType::PGON, {0, 1, 2, 1, 3, 4, 5}}}),
                       planar_mesh({0.75, -0.5, 1.75, -0.5, 1.75, 0.7, 0.75, 0.7}, {{ElementType::QUAD4, {0, 1, 2, 3}}}));
  const auto slit_pieces = *slit.cut(ElementType::PGON);
  EXPECT_EQ(slit_pieces.size(), 3u);
  EXPECT_DOUBLE_EQ(area_of(slit, slit_pieces), 4.0);
}

TEST(Cut, ACellTooSmallForItsCoordinatesIsNotCut) {
  // A square of 64 units of rounding across, at 2^46, under a square across one of its corners.
  const double x = std::ldexp(1.0, 46), u = std::ldexp(1.0, -6);
  const Imprinted far(vt::square(x, x, 64 * u), vt::square(x + 32 * u, x + 32 * u, 64 * u));
  EXPECT_NE(stop_text([&] { far.cut(); }).find("units of rounding of its coordinates across"), std::string::npos);
}

TEST(Cut, NodesAtOnePointAreOneNodeOfTheCut) {
  // The unit square with two slits, from its corners (0, 0) and (0, 1), whose tips are nodes 4
  // and 5 at one point, (0.25, 0.5), on the bottom edge of the other mesh's rectangle: both slits
  // cut, from one node 4, which stands for node 5 too. Each half of the square is cut in two by
  // its slit: a triangle of area 1/16 beside the square's left side, and the rest.
  const Imprinted im(planar_mesh({0, 0, 1, 0, 1, 1, 0, 1, 0.25, 0.5, 0.25, 0.5},
                                 {{ElementType::PGON, {0, 4, 0, 1, 2, 3, 5, 3}}}),
                     planar_mesh({-1, 0.5, 2, 0.5, 2, 2, -1, 2}, {{ElementType::QUAD4, {0, 1, 2, 3}}}));
  const auto pieces = im.cut(ElementType::PGON);
  ASSERT_TRUE(pieces.has_value());
  std::vector<double> areas;
  for (const auto& p : *pieces) {
    std::vector<geometry::Point2> v;
    for (const auto n : p) v.push_back({im.overlay.coords.row(n)[0], im.overlay.coords.row(n)[1]});
    areas.push_back(geometry::signed_area(v));
    EXPECT_EQ(std::count(p.begin(), p.end(), 5u), 0);
  }
  std::sort(areas.begin(), areas.end());
  EXPECT_EQ(areas, (std::vector<double>{0.0625, 0.0625, 0.4375, 0.4375}));
  // The same under a grid of 30 x 30 cells over [-1, 2] x [0.5, 3.5]: a map of many nodes,
  // searched for nodes at one point by sorting them.
  const Imprinted gridded(planar_mesh({0, 0, 1, 0, 1, 1, 0, 1, 0.25, 0.5, 0.25, 0.5},
                                      {{ElementType::PGON, {0, 4, 0, 1, 2, 3, 5, 3}}}),
                          vt::polygonal_grid({.n = 30, .size = 3.0, .origin = {-1.0, 0.5}}));
  const auto many = gridded.cut(ElementType::PGON);
  ASSERT_TRUE(many.has_value());
  EXPECT_GT(many->size(), 40u);
  double total = 0;
  for (const auto& p : *many) {
    std::vector<geometry::Point2> v;
    for (const auto n : p) v.push_back({gridded.overlay.coords.row(n)[0], gridded.overlay.coords.row(n)[1]});
    EXPECT_GT(geometry::signed_area(v), 0.0);
    EXPECT_EQ(std::count(p.begin(), p.end(), 5u), 0);
    total += geometry::signed_area(v);
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(Cut, ASlitThroughAHolesCornerGivenTwiceCutsAsOneNode) {
  // A square with a triangular hole joined to its corner (0, 0) by a bridge, and a slit from its
  // corner (0, 4) through the hole's corner (2, 2), given again as node 8, to (3, 1): under a grid
  // of 10 x 10 cells (a map of many nodes, not joined at that point by an edge of no length), the
  // pieces make up the square less the hole without crossing: none comes out clockwise.
  const Imprinted im(planar_mesh({0, 0, 4, 0, 4, 4, 0, 4, 2, 2, 2, 3, 3, 3, 3, 1, 2, 2},
                                 {{ElementType::PGON, {0, 1, 2, 3, 8, 7, 8, 3, 0, 4, 5, 6, 4}}}),
                     vt::polygonal_grid({.n = 10, .size = 5.0, .origin = {-0.55, -0.45}}));
  const auto pieces = im.cut(ElementType::PGON);
  ASSERT_TRUE(pieces.has_value());
  double total = 0;
  for (const auto& p : *pieces) {
    std::vector<geometry::Point2> v;
    for (const auto n : p) v.push_back({im.overlay.coords.row(n)[0], im.overlay.coords.row(n)[1]});
    EXPECT_GT(geometry::signed_area(v), 0.0);
    EXPECT_EQ(std::count(p.begin(), p.end(), 8u), 0);
    total += geometry::signed_area(v);
  }
  EXPECT_NEAR(total, 16.0 - 0.5, 1e-12);
}

TEST(Cut, DartMapGroupsDartsByOriginInTheOrderTheyCame) {
  // Small and large maps (a large one is ordered by radix, or by a table of its numbers where they
  // are dense): every node's list holds the darts leaving it in the order they were added, each
  // dart knows its target's place, and a target that leaves no dart has none.
  struct Case {
    std::size_t pairs;
    std::uint64_t spread;  // between node numbers
  };
  for (const Case c : {Case{30, 1000003}, Case{6000, 1000003}, Case{6000, 1}, Case{6000, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.pairs << " pairs, spread " << c.spread);
    std::mt19937_64 rng(c.pairs + c.spread);
    std::uniform_int_distribution<std::uint64_t> node(0, c.pairs / 2);
    element_traits::DartMap darts;
    std::map<std::uint64_t, std::vector<std::uint64_t>> expected;
    for (std::size_t k = 0; k < c.pairs; ++k) {
      const std::uint64_t a = node(rng) * c.spread, b = node(rng) * c.spread + 1;
      darts.add_pair(a, b, false, true);
      expected[a].push_back(b);
      expected[b].push_back(a);
      if (k % 7 == 0) {
        // A single dart, to a node that may leave none.
        const std::uint64_t t = node(rng) * c.spread + 2;
        darts.add(a, t, false);
        expected[a].push_back(t);
      }
    }
    darts.group();
    ASSERT_EQ(darts.num_nodes(), expected.size());
    std::size_t i = 0;
    for (const auto& [origin, targets] : expected) {
      ASSERT_EQ(darts.node(i), origin);
      ASSERT_EQ(darts.index_of(origin), i);
      const auto list = darts.darts_at(i++);
      ASSERT_EQ(list.size(), targets.size());
      for (std::size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(list[k].target, targets[k]);
        if (expected.contains(targets[k])) {
          EXPECT_EQ(darts.node(list[k].to), targets[k]);
        } else {
          EXPECT_EQ(list[k].to, darts.num_nodes());
          EXPECT_EQ(darts.index_of(targets[k]), std::nullopt);
        }
      }
    }
  }
}

TEST(Cut, AnEdgeWalkedMoreThanOnceBoundsTheRegionOnTheSideItIsWoundOn) {
  const auto pieces_and_area = [](const Imprinted& im) {
    const Rows pieces = *im.cut(ElementType::PGON);
    return std::pair{pieces, area_of(im, pieces)};
  };
  // The square [0, 2]^2 with a slit out of it, from (2, 1) to (3, 1) and back, which the other
  // mesh's square [2.25, 2.75] x [0.5, 1.5] crosses twice beside it: the slit bounds nothing on
  // either side, and the square comes back as one piece without it (nodes 10 and 11 lie on it).
  const Imprinted out(planar_mesh({0, 0, 2, 0, 2, 1, 3, 1, 2, 2, 0, 2}, {{ElementType::PGON, {0, 1, 2, 3, 2, 4, 5}}}),
                      planar_mesh({2.25, 0.5, 2.75, 0.5, 2.75, 1.5, 2.25, 1.5}, {{ElementType::QUAD4, {0, 1, 2, 3}}}));
  EXPECT_EQ(pieces_and_area(out), (std::pair{Rows{{5, 0, 1, 2, 4}}, 4.0}));
  // The triangle (1, 0), (2, 2), (0, 2) walked along its first edge three times, there, back and
  // there again, cut by the other mesh's rectangle across it from y = 1 to 1.5: the edge bounds
  // the triangle on its left only, and the triangle is cut in three.
  const Imprinted thrice(planar_mesh({1, 0, 2, 2, 0, 2}, {{ElementType::PGON, {0, 1, 0, 1, 2}}}),
                         planar_mesh({-0.5, 1, 1.5, 1, 1.5, 1.5, -0.5, 1.5}, {{ElementType::QUAD4, {0, 1, 2, 3}}}));
  const auto [pieces, area] = pieces_and_area(thrice);
  EXPECT_EQ(pieces.size(), 3u);
  EXPECT_DOUBLE_EQ(area, 2.0);
}
