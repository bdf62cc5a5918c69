/*
 * Checks subentities, which takes an element type, its node list and a codimension and returns the
 * sub-entities' type and connectivity rows. Fixed elements follow node tables, polygon edges skip
 * repeated nodes, and polyhedron rows split at kFaceSeparator. Unsupported type and codimension
 * pairs, and node lists shorter than the type needs, stop with fixed messages. from_phed_hex8
 * rebuilds a HEX8 node list from polyhedron faces and an edge-to-face map, and reports failure as
 * a string. SortedVecKey keys node sets so that order does not matter.
 */
#include <gtest/gtest.h>

#include "element_traits/element_topo.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
using namespace velkran::element_traits;

namespace {

// Copies each connectivity row in order into its own vector, so whole tables compare with one
// EXPECT_EQ.
std::vector<std::vector<std::uint64_t>> rows(const SubEntities& s) {
  std::vector<std::vector<std::uint64_t>> out;
  s.connectivity.for_each([&](auto r) { out.emplace_back(r.begin(), r.end()); });
  return out;
}


// Newell normal of a face.
std::array<double, 3> newell(const std::vector<std::array<double, 3>>& p) {
  // Each pair of consecutive nodes adds to the sum, and the result points along the right-hand
  // normal of the node order. Its length is twice the face area.
  std::array<double, 3> n{0, 0, 0};
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    // The modulo joins the last node back to the first and closes the polygon.
    const auto& b = p[(i + 1) % p.size()];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n;
}

}  // namespace

TEST(ElementTopo, HexFacesAndEdgesFollowTheTables) {
  // Node ids 10 to 17 differ from positions 0 to 7, so the rows show that ids are copied, not
  // positions.
  const std::vector<std::uint64_t> hex = {10, 11, 12, 13, 14, 15, 16, 17};
  // Codimension D1 of a hex gives its faces, D2 its edges and D3 its eight vertices.
  const auto faces = subentities(ElementType::HEX8, hex, Dimension::D1);
  EXPECT_EQ(faces.type, ElementType::QUAD4);
  // The bottom face is listed reversed (10, 13, 12, 11) and the top forward, so both turn
  // outwards, followed by the four sides.
  EXPECT_EQ(rows(faces), (std::vector<std::vector<std::uint64_t>>{
                             {10, 13, 12, 11}, {14, 15, 16, 17}, {10, 11, 15, 14}, {12, 13, 17, 16}, {11, 12, 16, 15}, {13, 10, 14, 17}}));
  const auto edges = subentities(ElementType::HEX8, hex, Dimension::D2);
  EXPECT_EQ(edges.type, ElementType::SEG2);
  EXPECT_EQ(rows(edges).size(), 12u);
  // Row 7 is the vertical edge from position 3 to 7, ids 13 and 17.
  EXPECT_EQ(rows(edges)[7], (std::vector<std::uint64_t>{13, 17}));
  EXPECT_EQ(rows(subentities(ElementType::HEX8, hex, Dimension::D3)).size(), 8u);
  const auto tet = subentities(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 2, 3}, Dimension::D1);
  EXPECT_EQ(rows(tet), (std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}));
}

TEST(ElementTopo, UnitCubeFacesPointOutwards) {
  // The unit cube, with nodes in hex order: bottom z=0 counter-clockwise, then top z=1.
  const std::vector<std::array<double, 3>> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const auto faces = rows(subentities(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}, Dimension::D1));
  const std::vector<std::array<double, 3>> expected = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
  for (std::size_t f = 0; f < 6; ++f) {
    std::vector<std::array<double, 3>> pts;
    for (auto n : faces[f]) pts.push_back(p[n]);
    const auto n = newell(pts);
    // Each face has area 1, so halving the Newell sum gives the unit outward normal exactly and
    // EXPECT_EQ can compare doubles.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(n[k] / 2, expected[f][k]) << "face " << f;
  }
}

TEST(ElementTopo, QuadraticTrianglesIgnoreTheCentreNode) {
  const std::vector<std::uint64_t> tri7 = {0, 1, 2, 3, 4, 5, 6};
  // Each SEG3 edge lists its two corners, then its mid-edge node (3, 4, 5). The centre node 6 is
  // in no edge.
  const auto edges = subentities(ElementType::TRI7, tri7, Dimension::D1);
  EXPECT_EQ(edges.type, ElementType::SEG3);
  EXPECT_EQ(rows(edges), (std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {1, 2, 4}, {2, 0, 5}}));
  // The refusal for TRI7 carries the TRI3 message text.
  EXPECT_EQ(stop_text([&] { subentities(ElementType::TRI7, tri7, Dimension::D3); }),
            "It is not possible to ask for codim diff from D1 and D2 on TRI3");
}

TEST(ElementTopo, PolygonEdgesCloseTheCycle) {
  // Two nodes still close a cycle: 5 to 9, then 9 back to 5.
  EXPECT_EQ(rows(subentities(ElementType::PGON, std::vector<std::uint64_t>{5, 9}, Dimension::D1)),
            (std::vector<std::vector<std::uint64_t>>{{5, 9}, {9, 5}}));
  // Both directions give the same key, so the two edges count as one when keyed.
  EXPECT_EQ(SortedVecKey::edge(5, 9), SortedVecKey::edge(9, 5));
  // An empty polygon has no edges to give and stops at D1, but at D2 it yields zero rows.
  EXPECT_THROW(subentities(ElementType::PGON, std::vector<std::uint64_t>{}, Dimension::D1), Stop);
  EXPECT_EQ(subentities(ElementType::PGON, std::vector<std::uint64_t>{}, Dimension::D2).connectivity.len(), 0u);
}

namespace {

struct RepeatedNodesCase {
  const char* name;
  std::vector<std::uint64_t> walk;
  std::vector<std::vector<std::uint64_t>> edges;
};

class PolygonEdgesOfRepeatedNodes : public ::testing::TestWithParam<RepeatedNodesCase> {};

}  // namespace

// Two equal nodes in a row, the last and the first included, make no edge.
TEST_P(PolygonEdgesOfRepeatedNodes, MakeNoEdge) {
  const auto& c = GetParam();
  const auto edges = subentities(ElementType::PGON, c.walk, Dimension::D1);
  EXPECT_EQ(edges.type, ElementType::SEG2);
  EXPECT_EQ(rows(edges), c.edges);
  // Every collapsed walk still yields width-2 rows.
  EXPECT_EQ(edges.connectivity.regular().dim(1), 2u);
  // polygon_edge_count must agree with the rows actually built.
  EXPECT_EQ(velkran::element_traits::polygon_edge_count(c.walk), c.edges.size());
}

INSTANTIATE_TEST_SUITE_P(
    Walks, PolygonEdgesOfRepeatedNodes,
    ::testing::Values(RepeatedNodesCase{"node doubled", {1, 2, 2, 5, 4}, {{1, 2}, {2, 5}, {5, 4}, {4, 1}}},
                      RepeatedNodesCase{"ring closed by its first node", {1, 2, 5, 4, 1}, {{1, 2}, {2, 5}, {5, 4}, {4, 1}}},
                      RepeatedNodesCase{"two doubled nodes", {1, 1, 2, 5, 5, 4}, {{1, 2}, {2, 5}, {5, 4}, {4, 1}}},
                      RepeatedNodesCase{"node tripled over the end", {2, 5, 4, 2, 2}, {{2, 5}, {5, 4}, {4, 2}}},
                      RepeatedNodesCase{"two nodes, one doubled", {5, 9, 9}, {{5, 9}, {9, 5}}},
                      RepeatedNodesCase{"one node", {4}, {}},
                      RepeatedNodesCase{"one node thrice", {4, 4, 4}, {}}),
    CaseName{});

TEST(ElementTopo, PolyhedronFacesSkipEmptyPieces) {
  const auto s = kFaceSeparator;
  // Separators lead, double up and trail; the empty pieces between them are skipped, leaving two
  // faces.
  const std::vector<std::uint64_t> row = {s, 0, 1, 2, s, s, 0, 3, 1, s};
  const auto faces = subentities(ElementType::PHED, row, Dimension::D1);
  EXPECT_EQ(faces.type, ElementType::PGON);
  EXPECT_EQ(rows(faces), (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {0, 3, 1}}));
  EXPECT_EQ(subentities(ElementType::PHED, std::vector<std::uint64_t>{}, Dimension::D1).connectivity.len(), 0u);
  // The tetrahedron row from the fixtures splits into four faces.
  EXPECT_EQ(rows(subentities(ElementType::PHED, tet_phed_row(), Dimension::D1)).size(), 4u);
}

struct RefusedCase {
  ElementType type;
  Dimension codim;
  const char* message;
};

// Names each instance type_codim_dimension so gtest output identifies the case.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << name(c.type) << "_codim_" << name(c.codim); }

class RefusedCombination : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCombination, StopsWithItsFixedMessage) {
  // 21 nodes cover the largest fixed count, HEX21, so each stop comes from the type and
  // codimension pair, not from a short list.
  const std::vector<std::uint64_t> nodes(21, 0);
  EXPECT_EQ(stop_text([&] { subentities(GetParam().type, nodes, GetParam().codim); }), GetParam().message);
}

// Some types share one message: SEG2 and SEG4 use the SEG text, TRI6 uses the TRI3 text.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCombination,
    ::testing::Values(RefusedCase{ElementType::SEG2, Dimension::D2, "It is not possible to ask for codim different from D1 on SEG"},
                      RefusedCase{ElementType::SEG4, Dimension::D0, "It is not possible to ask for codim different from D1 on SEG"},
                      RefusedCase{ElementType::TRI6, Dimension::D0, "It is not possible to ask for codim diff from D1 and D2 on TRI3"},
                      RefusedCase{ElementType::QUAD4, Dimension::D3, "It is not possible to ask for codim diff from D1 and D2 on QUAD"},
                      RefusedCase{ElementType::PGON, Dimension::D0, "It is not possible to ask for codim diff from D1 or D2 on PGON"},
                      RefusedCase{ElementType::TET4, Dimension::D0, "It is not possible to ask for codim diff from D1, D2 or D3 on TET"},
                      RefusedCase{ElementType::HEX8, Dimension::D0, "It is not possible to ask for codim diff from D1, D2 or D3 on HEX"},
                      RefusedCase{ElementType::PHED, Dimension::D2, "not yet implemented"},
                      RefusedCase{ElementType::QUAD8, Dimension::D1, "not yet implemented"},
                      RefusedCase{ElementType::VERTEX, Dimension::D1, "not yet implemented"},
                      RefusedCase{ElementType::HEX21, Dimension::D1, "not yet implemented"}),
    CaseName{});

TEST(ElementTopo, ShortNodeListsStopInsteadOfReadingPastTheEnd) {
  // Three nodes for a hex and two for a triangle are too few, and the call stops rather than
  // reading past the list.
  EXPECT_THROW(subentities(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2}, Dimension::D1), Stop);
  EXPECT_THROW(subentities(ElementType::TRI3, std::vector<std::uint64_t>{0, 1}, Dimension::D1), Stop);
  // Extra entries are ignored.
  EXPECT_EQ(subentities(ElementType::SEG2, std::vector<std::uint64_t>{0, 1, 2}, Dimension::D1).connectivity.len(), 2u);
}

namespace {

// Maps each edge of each face to that face's index. A face's edges are its consecutive node pairs
// with wrap-around, and from_phed_hex8 needs this map alongside the faces.
EdgeFaces edge_faces_of(const ConnectivityBase& faces) {
  EdgeFaces map;
  for (std::size_t f = 0; f < faces.len(); ++f) {
    const auto face = faces.index(f);
    for (std::size_t i = 0; i < face.size(); ++i) map.add(EdgeFaces::edge(face[i], face[(i + 1) % face.size()]), f);
  }
  return map;
}

}  // namespace

TEST(FromPhedHex8, RebuildsTheHexFromItsFaces) {
  const std::vector<std::uint64_t> hex = {10, 11, 12, 13, 14, 15, 16, 17};
  const auto faces = subentities(ElementType::HEX8, hex, Dimension::D1);
  // Joins the six hex faces into one polyhedron row, with a separator between faces but none
  // before the first.
  const std::vector<std::uint64_t> all = [&] {
    std::vector<std::uint64_t> v;
    faces.connectivity.for_each([&](auto r) {
      if (!v.empty()) v.push_back(kFaceSeparator);
      v.insert(v.end(), r.begin(), r.end());
    });
    return v;
  }();
  const auto phed_faces = subentities(ElementType::PHED, all, Dimension::D1).connectivity;
  // The result holds either a (type, nodes) pair at index 0 or a failure message as a string.
  const auto result = from_phed_hex8(phed_faces, edge_faces_of(phed_faces));
  const auto& [type, nodes] = std::get<0>(result);
  EXPECT_EQ(type, ElementType::HEX8);
  // The bottom face comes first as stored, 10, 13, 12, 11. Then each node's opposite top node
  // follows: 14 over 10, 17 over 13, 16 over 12, 15 over 11.
  EXPECT_EQ(nodes, (std::vector<std::uint64_t>{10, 13, 12, 11, 14, 17, 16, 15}));
}

TEST(FromPhedHex8, ReportsFailuresAsMessages) {
  // Every face touches face 0: a tetrahedron.
  const auto tet = subentities(ElementType::PHED, tet_phed_row(), Dimension::D1).connectivity;
  // Face 0 of the tetrahedron has three nodes: reading four stops.
  EXPECT_THROW(from_phed_hex8(tet, edge_faces_of(tet)), Stop);
  const auto s = kFaceSeparator;
  // A quad base with four triangles meeting at node 4 has no face opposite the base, so the
  // rebuild returns the message instead of stopping.
  const std::vector<std::uint64_t> pyramid_like = {0, 1, 2, 3, s, 0, 1, 4, s, 1, 2, 4, s, 2, 3, 4, s, 3, 0, 4};
  const auto faces = subentities(ElementType::PHED, pyramid_like, Dimension::D1).connectivity;
  EXPECT_EQ(std::get<std::string>(from_phed_hex8(faces, edge_faces_of(faces))),
            "Could not find opposite face for HEX8 reconstruction");
  // Two quads that share no edge give no side face for the base edge 0-1.
  const std::vector<std::uint64_t> no_sides = {0, 1, 2, 3, s, 4, 5, 6, 7};
  const auto f2 = subentities(ElementType::PHED, no_sides, Dimension::D1).connectivity;
  EXPECT_EQ(std::get<std::string>(from_phed_hex8(f2, edge_faces_of(f2))),
            "Could not find side face for edge [0,1] in HEX8 reconstruction");
}

TEST(SortedVecKey, PrintsAndComparesWhateverTheOrientation) {
  // Printing shows the nodes sorted.
  EXPECT_EQ(debug_string(SortedVecKey::edge(7, 3)), "SortedVecKey([3, 7])");
  const std::vector<std::uint64_t> a = {4, 1, 9, 2, 7}, b = {7, 9, 1, 4, 2};
  // Two orderings of the same nodes compare equal and hash equally, so they find the same map
  // slot.
  EXPECT_EQ(SortedVecKey(a), SortedVecKey(b));
  EXPECT_EQ(SortedVecKeyHash{}(SortedVecKey(a)), SortedVecKeyHash{}(SortedVecKey(b)));
  const std::vector<std::uint64_t> dup = {3, 3, 1};
  // Repeats are kept: three entries stay three.
  EXPECT_EQ(SortedVecKey(dup).nodes().size(), 3u);
}
