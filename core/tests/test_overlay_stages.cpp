// The first two stages of the overlay: the second mesh renumbered onto the first, and the
// intersection of their edges into new nodes and ordered lists along every split edge.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "mesh_fixtures.h"
#include "modify/overlay_edges.h"
#include "modify/overlay_merge.h"
#include "modify/overlay_planar.h"
#include "overlay_fixtures.h"
#include "tools/descending_mesh.h"
#include "tools/spatial_index.h"

using namespace velkran;
namespace vt = velkran::testing;
using element_traits::SortedVecKey;
using mesh::ElementType;
using modify::compute_overlay;
using modify::merge_on_reference_coords;
using vt::Cell;
using vt::cells_of;
using vt::planar_mesh;
using vt::stop_text;

namespace {

using Lists = std::map<std::vector<std::uint64_t>, std::vector<std::uint64_t>>;

// The split map as an ordered map from the edge's two nodes to its list.
Lists lists_of(const modify::EdgeSplitMap& splits) {
  Lists out;
  for (std::size_t i = 0; i < splits.size(); ++i) {
    const auto key = splits.key_nodes(i);
    const auto list = splits.list_at(i);
    out[{key.begin(), key.end()}] = {list.begin(), list.end()};
  }
  return out;
}

// Edge meshes over shared coordinates: edges1 uses the first n1 points, edges2 may use all.
struct EdgePair {
  mesh::UMeshBase edges1, edges2;
};

EdgePair edge_pair(std::vector<double> xy, std::vector<std::vector<std::uint64_t>> e1,
                   std::vector<std::vector<std::uint64_t>> e2) {
  EdgePair p{planar_mesh(xy, {}), planar_mesh(xy, {})};
  for (const auto& e : e1) p.edges1.add_element(ElementType::SEG2, e);
  for (const auto& e : e2) p.edges2.add_element(ElementType::SEG2, e);
  return p;
}

std::pair<mesh::UMeshBase, modify::EdgeSplitMap> run(const EdgePair& p) {
  return compute_overlay(p.edges1, p.edges2, tools::bvh2(p.edges2));
}

}  // namespace

// --- each mesh as the planar subdivision it describes ------------------------------------------

TEST(OverlayPlanar, AConformingMeshIsTakenAsItIs) {
  const auto mesh = planar_mesh({0, 0, 1, 0, 1, 1, 0, 1}, {{ElementType::TRI3, {0, 1, 2}}, {ElementType::TRI3, {0, 2, 3}}});
  const modify::PlanarCells planar(mesh);
  EXPECT_EQ(&planar.mesh(), &mesh);
  EXPECT_EQ(planar.edges().num_elements_of_dim(mesh::Dimension::D1), 5u);
  const std::vector<std::uint64_t> nodes{0, 1, 2};
  EXPECT_EQ(planar.walk(0, nodes).data(), nodes.data());
}

TEST(OverlayPlanar, NodesGivenTwiceAreOne) {
  // Two unit squares side by side, their common side's nodes given twice (node 5 1e-15 off).
  const auto mesh = planar_mesh({0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1 - 1e-15},
                                {{ElementType::QUAD4, {0, 1, 2, 3}}, {ElementType::QUAD4, {4, 5, 6, 7}}});
  const modify::PlanarCells planar(mesh);
  EXPECT_EQ(cells_of(planar.mesh()), (std::vector<Cell>{{ElementType::QUAD4, {0, 1, 2, 3}}, {ElementType::QUAD4, {1, 5, 6, 2}}}));
  EXPECT_EQ(planar.edges().num_elements_of_dim(mesh::Dimension::D1), 7u);
  EXPECT_EQ(cells_of(mesh)[1].nodes, (std::vector<std::uint64_t>{4, 5, 6, 7}));  // the input is not changed
}

TEST(OverlayPlanar, HangingNodesSplitTheEdgesTheyLieIn) {
  // The square [0, 2]^2 beside [2, 3] x [0, 1] and [2, 3] x [1, 2]: node 6 = (2, 1) hangs in the
  // square's edge from node 1 to node 2. Below, B = [1, 2]^2 and D = [2, 3] x [1.5, 3]: each has
  // a corner inside the other's edge.
  const auto mesh = planar_mesh({0, 0, 2, 0, 2, 2, 0, 2, 3, 0, 3, 1, 2, 1, 3, 2},
                                {{ElementType::QUAD4, {0, 1, 2, 3}}, {ElementType::QUAD4, {1, 4, 5, 6}},
                                 {ElementType::QUAD4, {6, 5, 7, 2}}});
  const modify::PlanarCells planar(mesh);
  const auto walk = planar.walk(0, cells_of(mesh)[0].nodes);
  EXPECT_EQ(std::vector<std::uint64_t>(walk.begin(), walk.end()), (std::vector<std::uint64_t>{0, 1, 6, 2, 3}));
  EXPECT_EQ(planar.edges().num_elements_of_dim(mesh::Dimension::D1), 10u);

  const auto bd = planar_mesh({1, 1, 2, 1, 2, 2, 1, 2, 2, 1.5, 3, 1.5, 3, 3, 2, 3},
                              {{ElementType::QUAD4, {0, 1, 2, 3}}, {ElementType::QUAD4, {4, 5, 6, 7}}});
  const modify::PlanarCells both(bd);
  const auto b = both.walk(0, cells_of(bd)[0].nodes), d = both.walk(1, cells_of(bd)[1].nodes);
  EXPECT_EQ(std::vector<std::uint64_t>(b.begin(), b.end()), (std::vector<std::uint64_t>{0, 1, 4, 2, 3}));
  EXPECT_EQ(std::vector<std::uint64_t>(d.begin(), d.end()), (std::vector<std::uint64_t>{4, 5, 6, 7, 2}));
}

namespace {

// The edges of a planar reading built the plain way: every cell's walk as a polygon, and the
// descending mesh of those.
std::vector<Cell> walk_edges(const modify::PlanarCells& planar) {
  auto walks = planar_mesh({}, {});
  walks.coords = planar.mesh().coords;
  std::size_t k = 0;
  planar.mesh().elements_of_dim(mesh::Dimension::D2, [&](const mesh::Element& e) {
    walks.add_element(ElementType::PGON, planar.walk(k++, e.nodes));
  });
  return cells_of(tools::compute_descending(walks.view(), mesh::Dimension::D2, mesh::Dimension::D1));
}

// An n x n grid of unit QUAD4 whose right half has its own copies of the nodes it shares with the
// left half, and whose first cell is refined into four (its mid-side nodes hang in the edges of
// its neighbours).
mesh::UMeshBase parts_and_hanging_nodes(std::uint64_t n) {
  std::vector<double> xy;
  const auto node = [&](double x, double y) {
    xy.push_back(x);
    xy.push_back(y);
    return static_cast<std::uint64_t>(xy.size() / 2 - 1);
  };
  std::vector<std::uint64_t> left, right;
  for (std::uint64_t j = 0; j <= n; ++j) {
    for (std::uint64_t i = 0; i <= n; ++i) left.push_back(node(static_cast<double>(i), static_cast<double>(j)));
  }
  for (std::uint64_t j = 0; j <= n; ++j) {
    for (std::uint64_t i = 0; i <= n; ++i) right.push_back(node(static_cast<double>(i), static_cast<double>(j)));
  }
  auto m = planar_mesh(xy, {});
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto own = [&](std::uint64_t di, std::uint64_t dj) {
        return (2 * i < n ? left : right)[(j + dj) * (n + 1) + i + di];
      };
      if (i == 0 && j == 0) continue;
      m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{own(0, 0), own(1, 0), own(1, 1), own(0, 1)});
    }
  }
  // The first cell in four: corners 0 (0, 0), 1 (1, 0), n + 2 (1, 1), n + 1 (0, 1).
  const std::uint64_t c = m.num_nodes();
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}, {0.5, 0.5}}) {
    const double p[2] = {x, y};
    m.append_coord(p);
  }
  const std::uint64_t a = left[0], b = left[1], d = left[n + 2], e = left[n + 1];
  for (const auto& q : std::vector<std::vector<std::uint64_t>>{{a, c, c + 4, c + 3}, {c, b, c + 1, c + 4},
                                                              {c + 4, c + 1, d, c + 2}, {c + 3, c + 4, c + 2, e}}) {
    m.add_element(ElementType::QUAD4, q);
  }
  return m;
}

}  // namespace

// The planar reading builds the descending mesh once and renumbers and cuts it as the cells are:
// its edges are those of the cells' walks, in the same order and orientation.
TEST(OverlayPlanar, TheEdgesAreThoseOfTheWalks) {
  const auto twice = planar_mesh({0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1 - 1e-15},
                                 {{ElementType::QUAD4, {0, 1, 2, 3}}, {ElementType::QUAD4, {4, 5, 6, 7}}});
  const auto hanging = planar_mesh({0, 0, 2, 0, 2, 2, 0, 2, 3, 0, 3, 1, 2, 1, 3, 2},
                                   {{ElementType::QUAD4, {0, 1, 2, 3}}, {ElementType::QUAD4, {1, 4, 5, 6}},
                                    {ElementType::QUAD4, {6, 5, 7, 2}}});
  for (const auto* m : {&twice, &hanging}) {
    const modify::PlanarCells planar(*m);
    EXPECT_EQ(cells_of(planar.edges()), walk_edges(planar));
  }
  for (const std::uint64_t n : {2u, 4u, 7u}) {
    const auto m = parts_and_hanging_nodes(n);
    const modify::PlanarCells planar(m);
    EXPECT_NE(&planar.mesh(), &m) << n;
    EXPECT_EQ(cells_of(planar.edges()), walk_edges(planar)) << n;
    // The conforming grid's edges, with the refined cell's twelve for its four.
    EXPECT_EQ(planar.edges().num_elements_of_dim(mesh::Dimension::D1), 2 * n * (n + 1) + 8) << n;
  }
}

// Two nodes of one mesh are one only closer than half the shortest edge at each: a triangle of
// side 1e-13 beside the corner of a unit square keeps its nodes, though the corner's merge
// distance (1e-12 of its edges) reaches them.
TEST(OverlayPlanar, TheMergeNeverCollapsesAnEdgeOfTheMesh) {
  const double s = 1e-13;
  const auto m = planar_mesh({0, 0, 1, 0, 1, 1, 0, 1, 1 + s, 1, 1 + 2 * s, 1, 1 + s, 1 + s},
                             {{ElementType::QUAD4, {0, 1, 2, 3}}, {ElementType::TRI3, {4, 5, 6}}});
  EXPECT_EQ(&modify::PlanarCells(m).mesh(), &m);
}

// Nor through a chain: the ends a and b of an edge 14 roundings long, and two nodes of other cells
// between them, each within the merge distance of the next (eight roundings) and closer than half
// the shortest edge at both: a joins the two nodes, and b stays apart.
TEST(OverlayPlanar, NoChainOfCloseNodesCollapsesAnEdge) {
  const double u = 0x1p-52;
  const auto m = planar_mesh({1, 0, 1 + 14 * u, 0, 1, 1,                  // the sliver a, b
                              1 + 5 * u, 2 * u, 2, -1, 0, -1,              // a triangle at 5 roundings
                              1 + 9 * u, 2 * u, 3, -2, 0, -3},             // one at 9
                             {{ElementType::TRI3, {0, 1, 2}}, {ElementType::TRI3, {3, 4, 5}},
                              {ElementType::TRI3, {6, 7, 8}}});
  const modify::PlanarCells planar(m);
  EXPECT_EQ(cells_of(planar.mesh()), (std::vector<Cell>{{ElementType::TRI3, {0, 1, 2}}, {ElementType::TRI3, {0, 4, 5}},
                                                         {ElementType::TRI3, {0, 7, 8}}}));
}

// A long side given twice along one abscissa, and the same with one copy a rounding to the right:
// its copies are one node each way (the merge looks up a handful of grid cells per node, never a
// column).
TEST(OverlayPlanar, SidesGivenTwiceAlongOneAbscissaAreOne) {
  for (const int nudge : {0, 1}) {
    std::vector<double> xy;
    const std::uint64_t n = 300;
    for (int s = 0; s < 2; ++s) {
      for (std::uint64_t j = 0; j <= n; ++j) {
        for (int a = 0; a < 2; ++a) {
          double x = 5e5 + s + a;
          if (s == 1 && a == 0 && nudge) x = std::nextafter(x, 1e300);
          xy.push_back(x);
          xy.push_back(4e6 + static_cast<double>(j));
        }
      }
    }
    auto m = planar_mesh(xy, {});
    for (std::uint64_t s = 0; s < 2; ++s) {
      for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t a = s * 2 * (n + 1) + 2 * j;
        m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{a, a + 1, a + 3, a + 2});
      }
    }
    const modify::PlanarCells planar(m);
    const auto cells = cells_of(planar.mesh());
    EXPECT_EQ(cells[n].nodes, (std::vector<std::uint64_t>{1, 2 * (n + 1) + 1, 2 * (n + 1) + 3, 3})) << nudge;
    EXPECT_EQ(planar.edges().num_elements_of_dim(mesh::Dimension::D1), 5 * n + 2) << nudge;
  }
}

// A cell with two slits whose tips lie a rounding apart: the slits are walked both ways, by one
// cell, and end the region as its outline does, so their tips are one node like any two nodes of
// the outline at one point.
TEST(OverlayPlanar, SlitTipsARoundingApartAreOne) {
  const auto m = planar_mesh({-0.5, 0.75, 0, 0.75, 0, 1.25, -0.5, 1.25, -0.25, 1, std::nextafter(-0.25, 1.0), 1},
                             {{ElementType::PGON, {0, 4, 0, 1, 2, 3, 5, 3}}});
  const modify::PlanarCells planar(m);
  EXPECT_EQ(cells_of(planar.mesh()), (std::vector<Cell>{{ElementType::PGON, {0, 4, 0, 1, 2, 3, 4, 3}}}));
}

// --- merging onto the reference --------------------------------------------------------------

TEST(OverlayMerge, SharedNodesTakeTheReferenceIdAndRowsAreJoined) {
  const auto mesh1 = vt::square(0, 0);
  // Node 0 sits on mesh1's corner (1, 0) within 1e-12, node 1 2e-12 from corner (1, 1), node 2
  // is mesh1's corner (0, 1) exactly; node 3 is far.
  auto mesh2 = planar_mesh({1 + 5e-13, 0, 1 + 2e-12, 1, 0, 1, 5, 5}, {{ElementType::QUAD4, {0, 1, 2, 3}, 9}});
  mesh2.element_blocks.at(ElementType::QUAD4).fields["f"] = mesh::ArrayF64(mesh::Shape{1}, {2.5});
  mesh2.add_to_group("g", mesh::ElementIds{{{ElementType::QUAD4, {0}}}});
  const auto original = mesh2;  // shares every array with mesh2

  const auto merged = merge_on_reference_coords(mesh2, mesh1);
  ASSERT_EQ(merged.num_nodes(), 8u);
  EXPECT_EQ(merged.coords.row(4)[0], 1 + 5e-13);  // the merged-away row stays
  EXPECT_EQ(merged.coords.row(7)[1], 5.0);
  const auto& block = merged.element_blocks.at(ElementType::QUAD4);
  EXPECT_EQ(block.connectivity.index(0)[0], 1u);
  EXPECT_EQ(block.connectivity.index(0)[1], 5u);
  EXPECT_EQ(block.connectivity.index(0)[2], 3u);
  EXPECT_EQ(block.connectivity.index(0)[3], 7u);
  EXPECT_EQ(block.fields.at("f")[0], 2.5);
  EXPECT_TRUE(merged.has_group("g"));
  // The caller's copy is untouched.
  EXPECT_EQ(original.element_blocks.at(ElementType::QUAD4).connectivity.index(0)[0], 0u);
}

// Mesh2's two sides of a crack through mesh1's corner (1, 1): both copies of the crack's node
// merge onto it, but kept apart only the smaller takes it; the other keeps its own number and is
// listed as one point with the corner, for the cut.
TEST(OverlayMerge, CopiesOfANodeMergedOntoOneKeepTheirSidesApart) {
  const auto mesh1 = vt::square(0, 0);
  // Nodes 0 and 1 both at (1, 1); node 5 merges onto the corner (1, 0).
  const auto mesh2 = planar_mesh({1, 1, 1, 1, 2, 0, 2, 2, 1, 2, 1, 0},
                                 {{ElementType::TRI3, {5, 2, 0}}, {ElementType::TRI3, {1, 3, 4}}});
  EXPECT_EQ(cells_of(merge_on_reference_coords(mesh2, mesh1)),
            (std::vector<Cell>{{ElementType::TRI3, {1, 6, 2}}, {ElementType::TRI3, {2, 7, 8}}}));
  const auto apart = modify::merge_on_reference_apart(mesh2, mesh1);
  EXPECT_EQ(cells_of(apart.mesh), (std::vector<Cell>{{ElementType::TRI3, {1, 6, 2}}, {ElementType::TRI3, {5, 7, 8}}}));
  EXPECT_EQ(apart.one_point, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 2}}));
  // Read for the cut, node 5 is node 2.
  const modify::PlanarCells planar(apart.mesh, {}, apart.one_point);
  EXPECT_EQ(cells_of(planar.mesh()), cells_of(merge_on_reference_coords(mesh2, mesh1)));
  EXPECT_EQ(&planar.given(), &apart.mesh);
}

// The merge distance is 1e-12 of the node's shortest edge, whatever the unit: an absolute 1e-12
// merged every node of cells 1e-13 across onto its neighbours and left nodes of large cells
// apart that differed by rounding. A node whose shortest edge is short merges only within that.
TEST(OverlayMerge, TheMergeDistanceFollowsTheNodesShortestEdge) {
  for (const int k : {-45, -40, -30, -20, 0, 20}) {
    const double s = std::ldexp(1.0, k);
    const auto mesh1 = vt::square(0, 0, s);
    // Node 0 lies 0.5e-12 edges from mesh1's corner (s, 0), node 1 2e-12 edges from (s, s).
    const auto mesh2 = planar_mesh({s * (1 + 5e-13), 0, s * (1 + 2e-12), s, 2 * s, s},
                                   {{ElementType::TRI3, {0, 1, 2}}});
    EXPECT_EQ(cells_of(merge_on_reference_coords(mesh2, mesh1)), (std::vector<Cell>{{ElementType::TRI3, {1, 5, 6}}})) << k;
    // The same offsets from a node whose shortest edge is 1e-3 cells long are too far.
    const auto short_edge = planar_mesh({s * (1 + 5e-13), 0, s * (1 + 5e-13), s * 1e-3, 2 * s, s},
                                        {{ElementType::TRI3, {0, 1, 2}}});
    EXPECT_EQ(cells_of(merge_on_reference_coords(short_edge, mesh1)), (std::vector<Cell>{{ElementType::TRI3, {4, 5, 6}}})) << k;
  }
  // A lone vertex has no size to measure by: it stays apart even on the corner itself.
  const auto lone = planar_mesh({1, 0}, {{ElementType::VERTEX, {0}}});
  EXPECT_EQ(cells_of(merge_on_reference_coords(lone, vt::square(0, 0))), (std::vector<Cell>{{ElementType::VERTEX, {4}}}));
}

// Copies of one point computed twice differ by a unit in the last place, which near 0.3 is a
// fifth of 1e-12 of a 1e-5 edge: they merge however short the edges, wherever the meshes lie
// (within eight roundings of the coordinates). Sixteen units apart they stay apart, and no merge
// reaches half an edge: an edge one unit long keeps both its ends.
TEST(OverlayMerge, NodesOneRoundingApartMergeWhateverTheirEdges) {
  for (const double x : {0.3, 1e5, 5123456.0, std::ldexp(0.3, -40)}) {
    const double u = std::nextafter(x, 2 * x) - x;
    const double h = 3e-5 * x;
    const auto mesh1 = vt::square(x, x, h);
    const double corner = mesh1.coords.row(2)[0];  // x + h as stored
    // Node 0 one unit right of mesh1's corner (x, x), node 1 sixteen units right of (x + h, x + h).
    const auto mesh2 = planar_mesh({x + u, x, corner + 16 * u, corner, x + 2 * h, x}, {{ElementType::TRI3, {0, 1, 2}}});
    EXPECT_EQ(cells_of(merge_on_reference_coords(mesh2, mesh1)), (std::vector<Cell>{{ElementType::TRI3, {0, 5, 6}}})) << x;
    // Node 0 on the corner, node 1 one unit from it: their edge stays.
    const auto unit_edge = planar_mesh({x, x, x + u, x, x, x + h}, {{ElementType::TRI3, {0, 1, 2}}});
    EXPECT_EQ(cells_of(merge_on_reference_coords(unit_edge, mesh1)), (std::vector<Cell>{{ElementType::TRI3, {0, 5, 3}}})) << x;
  }
}

TEST(OverlayMerge, WorksInOneAndThreeDimensionsAndKeepsFaceSeparators) {
  mesh::UMeshBase line1(mesh::ArrayF64(mesh::Shape{2, 1}, {0, 1}));
  line1.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  mesh::UMeshBase line2(mesh::ArrayF64(mesh::Shape{2, 1}, {1, 2}));
  line2.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  EXPECT_EQ(cells_of(merge_on_reference_coords(line2, line1)), (std::vector<Cell>{{ElementType::SEG2, {1, 3}}}));

  mesh::UMeshBase tet1(mesh::ArrayF64(mesh::Shape{4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  mesh::UMeshBase tet2 = tet1;
  tet2.add_element(ElementType::PHED, vt::tet_phed_row());
  const auto merged = merge_on_reference_coords(tet2, tet1);  // tet1 has no element: nothing merges
  auto expected = vt::tet_phed_row();
  for (auto& n : expected) n = n == mesh::kFaceSeparator ? n : n + 4;
  EXPECT_EQ(cells_of(merged), (std::vector<Cell>{{ElementType::PHED, expected}}));
}

TEST(OverlayMerge, Stops) {
  const auto mesh1 = vt::square(0, 0);
  mesh::UMeshBase wide(mesh::ArrayF64(mesh::Shape{1, 4}, {0, 0, 0, 0}));
  EXPECT_EQ(stop_text([&] { merge_on_reference_coords(wide, mesh1); }), "Could not snap the mesh because of its dimension.");
  mesh::UMeshBase flat(mesh::ArrayF64(mesh::Shape{1, 3}, {0, 0, 0}));
  EXPECT_NE(stop_text([&] { merge_on_reference_coords(flat, mesh1); }), "<no stop>");
  // A mesh2 node beyond its coordinates is caught before any read.
  auto broken = planar_mesh({0, 0, 1, 0}, {});
  broken.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 7});
  EXPECT_NE(stop_text([&] { merge_on_reference_coords(broken, mesh1); }), "<no stop>");
}

// --- edge intersection ---------------------------------------------------------------------------

TEST(OverlayEdges, CrossingCreatesTheFirstNewNode) {
  // Points 0, 1 for mesh1's edge, 2, 3 for mesh2's.
  const auto p = edge_pair({0, 0, 1, 1, 1, 0, 0, 1}, {{0, 1}}, {{2, 3}});
  const auto [result, splits] = run(p);
  ASSERT_EQ(result.num_nodes(), 5u);
  EXPECT_TRUE(result.element_blocks.empty());
  EXPECT_EQ(result.coords.row(4)[0], 0.5);
  EXPECT_EQ(result.coords.row(4)[1], 0.5);
  EXPECT_EQ(lists_of(splits), (Lists{{{0, 1}, {0, 4, 1}}, {{2, 3}, {2, 4, 3}}}));
}

TEST(OverlayEdges, ListsRunFromTheSmallerIdWhateverTheCandidateOrder) {
  // mesh1's edge from node 1 (x = 3) to node 0 (x = 0), crossed at x = 2, 0.5 and 1.
  const auto p = edge_pair({0, 0, 3, 0, 2, -1, 2, 1, 0.5, -1, 0.5, 1, 1, 1, 1, -1}, {{1, 0}}, {{2, 3}, {4, 5}, {6, 7}});
  const auto [result, splits] = run(p);
  ASSERT_EQ(result.num_nodes(), 11u);
  const auto lists = lists_of(splits);
  const auto& along = lists.at({0, 1});
  ASSERT_EQ(along.size(), 5u);
  std::vector<double> xs;
  for (const auto n : along) xs.push_back(result.coords.row(n)[0]);
  EXPECT_EQ(xs, (std::vector<double>{0, 0.5, 1, 2, 3}));
}

// Nodes 2 and 3 lie a rounding apart across the edge's middle, where their parameters (the dot
// product with the edge) round to one value: their coordinates along the edge order them, however
// the list held them.
TEST(OverlayEdges, NodesOfOneRoundedParameterAreOrderedAlongTheEdge) {
  const double up = std::nextafter(0.5, 1.0), down = std::nextafter(0.5, 0.0);
  ASSERT_EQ((up - 0.0) * 1.0 + (down - 0.0) * 1.0, 1.0);
  for (const bool backwards : {false, true}) {
    const auto m = backwards ? planar_mesh({1, 1, 0, 0, 0.5, 0.5, up, down}, {})
                             : planar_mesh({0, 0, 1, 1, 0.5, 0.5, up, down}, {});
    element_traits::SortedKeyIndex keys;
    keys.insert(SortedVecKey::edge(0, 1));
    modify::EdgeSplitMap splits(std::move(keys), {3, 2}, {2});
    modify::to_sorted_intersections(splits, m.coords_view());
    const auto list = splits.list_at(0);
    EXPECT_EQ(std::vector<std::uint64_t>(list.begin(), list.end()),
              backwards ? (std::vector<std::uint64_t>{0, 3, 2, 1}) : (std::vector<std::uint64_t>{0, 2, 3, 1}));
  }
}

TEST(OverlayEdges, SharedEndsTJunctionsAndOverlaps) {
  struct Case {
    const char* name;
    std::vector<double> xy;
    std::vector<std::uint64_t> e1, e2;
    Lists lists;
  };
  const std::vector<Case> cases{
      // Meeting at a shared end node: each list is just the edge's ends.
      {"shared_end", {0, 0, 1, 0, 1, 1}, {0, 1}, {1, 2}, {{{0, 1}, {0, 1}}, {{1, 2}, {1, 2}}}},
      // A mesh2 vertex inside mesh1's edge: no new node, mesh1's edge gains it.
      {"t_junction", {0, 0, 2, 0, 1, 0, 1, 1}, {0, 1}, {2, 3}, {{{0, 1}, {0, 2, 1}}, {{2, 3}, {2, 3}}}},
      // The same edge on both sides shares one list of its two ends.
      {"identical", {0, 0, 1, 0}, {0, 1}, {1, 0}, {{{0, 1}, {0, 1}}}},
      // A partial overlap: each edge gains the other's inner end.
      {"partial_overlap", {0, 0, 2, 0, 1, 0, 3, 0}, {0, 1}, {2, 3}, {{{0, 1}, {0, 2, 1}}, {{2, 3}, {2, 1, 3}}}},
      // Touching end to end, collinear: at P2 nothing is recorded...
      {"touching_at_p2", {0, 0, 1, 0, 2, 0}, {0, 1}, {1, 2}, {}},
      // ...at P1 a pair whose two ends are the touching node.
      {"touching_at_p1", {0, 0, 1, 0, -1, 0}, {0, 1}, {2, 0}, {{{0, 1}, {0, 1}}, {{0, 2}, {0, 2}}}},
      // 1e-13 short of the edge, seven times its eps: nothing.
      {"gap", {0, 0, 1, 0, 0.5, 1e-13, 0.5, 1}, {0, 1}, {2, 3}, {}},
      // A mesh1 edge whose ends are one point to rounding (two units in the last place) meets
      // nothing.
      {"degenerate", {1, 0, 1 + 0x1p-51, 0, 1, -1, 1, 1}, {0, 1}, {2, 3}, {}},
  };
  for (const auto& c : cases) {
    const auto [result, splits] = run(edge_pair(c.xy, {c.e1}, {c.e2}));
    EXPECT_EQ(result.num_nodes(), c.xy.size() / 2) << c.name;
    EXPECT_EQ(lists_of(splits), c.lists) << c.name;
  }
}

TEST(OverlayEdges, EveryPairCreatesItsOwnNodeAtACommonPoint) {
  // Two mesh1 edges through (1, 1) crossed there by one mesh2 edge: two new nodes, same place.
  const auto p = edge_pair({0, 0, 2, 2, 0, 2, 2, 0, 0, 1, 2, 1}, {{0, 1}, {2, 3}}, {{4, 5}});
  const auto [result, splits] = run(p);
  ASSERT_EQ(result.num_nodes(), 8u);
  EXPECT_EQ(result.coords.row(6)[0], result.coords.row(7)[0]);
  const auto lists = lists_of(splits);
  EXPECT_EQ(lists.at({0, 1}), (std::vector<std::uint64_t>{0, 6, 1}));
  EXPECT_EQ(lists.at({2, 3}), (std::vector<std::uint64_t>{2, 7, 3}));
  EXPECT_EQ(lists.at({4, 5}), (std::vector<std::uint64_t>{4, 6, 7, 5}));
}

TEST(OverlayEdges, QuadraticEdgesStopOnlyWhenPaired) {
  auto p = edge_pair({0, 0, 1, 1, 0.5, 0.5, 1, 0, 0, 1}, {}, {{3, 4}});
  p.edges1.add_element(ElementType::SEG3, std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_EQ(stop_text([&] { run(p); }), modify::kSeg3IntersectionMessage);
  // Far from every mesh2 edge, a SEG3 is never tested.
  auto far = edge_pair({10, 10, 11, 11, 10.5, 10.5, 1, 0, 0, 1}, {}, {{3, 4}});
  far.edges1.add_element(ElementType::SEG3, std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_TRUE(run(far).second.empty());
}

TEST(OverlayEdges, EmptyEdgeMeshesGiveTheMergedCoordinates) {
  const auto p = edge_pair({0, 0, 1, 0}, {}, {});
  const auto [result, splits] = run(p);
  EXPECT_TRUE(splits.empty());
  EXPECT_EQ(result.coords, p.edges2.coords);
}
