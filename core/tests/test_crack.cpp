#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "element_traits/element_topo.h"
#include "mesh/parallel.h"
#include "modify/crack.h"
#include "param_names.h"
#include "tools/connected_components.h"
#include "topology_fixtures.h"

using namespace velkran::testing;
using velkran::modify::crack;
using velkran::modify::find_equals;
using velkran::modify::kCutNotFound;

namespace {

using Row = std::vector<std::uint64_t>;

// An nx-by-ny grid of unit QUAD4 cells; nodes row by row (x fastest), cells likewise.
UMeshBase quad_grid(std::size_t nx, std::size_t ny) {
  const std::size_t p = nx + 1;
  ArrayBuffer<double> xy;
  for (std::size_t j = 0; j <= ny; ++j)
    for (std::size_t i = 0; i <= nx; ++i) xy.insert(xy.end(), {double(i), double(j)});
  UMeshBase m(ArrayF64(Shape{p * (ny + 1), 2}, std::move(xy)));
  for (std::uint64_t j = 0; j < ny; ++j)
    for (std::uint64_t i = 0; i < nx; ++i) {
      const std::uint64_t a = i + p * j;
      m.add_element(ElementType::QUAD4, Row{a, a + 1, a + 1 + p, a + p});
    }
  return m;
}

// The 2x2 grid with a field, a group and the families the group gives.
UMeshBase rich_grid() {
  auto m = quad_grid(2, 2);
  m.element_blocks.at(ElementType::QUAD4).fields.emplace("T", f64s({4, 2}, {0, 1, 2, 3, 4, 5, 6, 7}));
  ElementIds left;
  left.add_block(ElementType::QUAD4, Row{0, 2});
  m.add_to_group("left", left);
  return m;
}

// A cut mesh of the given elements; it has no coordinates, since only its node numbers count.
UMeshBase cut_of(ElementType t, const std::vector<Row>& rows) {
  UMeshBase cut(ArrayF64(Shape{0, 2}));
  for (const auto& r : rows) cut.add_element(t, r);
  return cut;
}

UMeshBase segments(const std::vector<Row>& rows) { return cut_of(ElementType::SEG2, rows); }

std::set<std::uint64_t> nodes_of(const UMeshBase& m, ElementType t, const std::vector<std::uint64_t>& cells) {
  std::set<std::uint64_t> out;
  for (const auto c : cells) {
    const auto r = m.block(t)->connectivity.index(c);
    out.insert(r.begin(), r.end());
  }
  return out;
}

std::vector<double> coords_of(const UMeshBase& m, std::uint64_t n) {
  const auto r = m.coords_view().node(n);
  return {r.begin(), r.end()};
}

// Two unit HEX8 side by side along x, sharing the face 1-4-10-7 (nodes x fastest, then y, z).
const Row kHex0 = {0, 1, 4, 3, 6, 7, 10, 9};
const Row kHex1 = {1, 2, 5, 4, 7, 8, 11, 10};

// The PHED row of a hexahedron given in HEX8 order.
Row phed_of_hex(const Row& h) {
  const auto s = kFaceSeparator;
  return {h[0], h[3], h[2], h[1], s, h[4], h[5], h[6], h[7], s, h[0], h[1], h[5], h[4], s,
          h[1], h[2], h[6], h[5], s, h[2], h[3], h[7], h[6], s, h[3], h[0], h[4], h[7]};
}

UMeshBase two_cells(ElementType t, std::size_t nodes, const Row& a, const Row& b) {
  UMeshBase m(ArrayF64(Shape{nodes, 3}));
  for (std::size_t n = 0; n < nodes; ++n) m.coords.values_mut()[n * 3] = double(n);
  m.add_element(t, a);
  m.add_element(t, b);
  return m;
}

// A planar mesh of PGON elements given by their rows, over `nodes` nodes.
UMeshBase polygons(std::size_t nodes, const Rows& rows) {
  UMeshBase m(ArrayF64(Shape{nodes, 2}));
  for (const auto& r : rows) m.add_element(ElementType::PGON, r);
  return m;
}

struct JoinCase {
  const char* name;
  UMeshBase mesh;
  Rows cut;
  ElementType type;
  Rows expected;
};

}  // namespace

// --- the grid opened along its middle line -----------------------------------------------------

namespace {

struct CutOrder {
  const char* name;
  std::vector<Row> cut;
};

class CrackGridMiddleLine : public ::testing::TestWithParam<CutOrder> {};

}  // namespace

TEST_P(CrackGridMiddleLine, SidesShareNoNodeAndEverythingElseIsKept) {
  const UMeshBase receiver = rich_grid();
  const auto out = crack(receiver, segments(GetParam().cut));

  ASSERT_EQ(out.num_nodes(), 12u);
  // Nodes 1, 4 and 7 each get one copy, in that order; the first cell keeps the old node.
  EXPECT_EQ(rows_of(out, ElementType::QUAD4), (Rows{{0, 1, 4, 3}, {9, 2, 5, 10}, {3, 4, 7, 6}, {10, 5, 8, 11}}));
  EXPECT_EQ(coords_of(out, 9), coords_of(out, 1));
  EXPECT_EQ(coords_of(out, 10), coords_of(out, 4));
  EXPECT_EQ(coords_of(out, 11), coords_of(out, 7));
  const auto left = nodes_of(out, ElementType::QUAD4, {0, 2}), right = nodes_of(out, ElementType::QUAD4, {1, 3});
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](auto n) { return right.contains(n); }));

  const auto& before = receiver.element_blocks.at(ElementType::QUAD4);
  const auto& after = out.element_blocks.at(ElementType::QUAD4);
  EXPECT_EQ(after.fields, before.fields);
  EXPECT_EQ(after.families, before.families);
  EXPECT_EQ(after.groups, before.groups);
  EXPECT_EQ(out.group_elements("left"), receiver.group_elements("left"));
  // The receiver shared its arrays with the cracked copy and saw none of the writes.
  EXPECT_EQ(receiver, rich_grid());
}

// Cut elements are found whatever their node order and listing order.
INSTANTIATE_TEST_SUITE_P(Orders, CrackGridMiddleLine,
                         ::testing::Values(CutOrder{"along_the_line", {{1, 4}, {4, 7}}},
                                           CutOrder{"every_segment_reversed", {{4, 1}, {7, 4}}},
                                           CutOrder{"listed_backwards_one_reversed", {{7, 4}, {1, 4}}}),
                         CaseName{});

TEST(Crack, CutEndingInsideTheMeshKeepsItsTipNode) {
  // Node 1 on the border splits; the four cells stay joined around node 4, which is kept.
  const auto out = crack(quad_grid(2, 2), segments({{1, 4}}));
  EXPECT_EQ(out.num_nodes(), 10u);
  EXPECT_EQ(rows_of(out, ElementType::QUAD4), (Rows{{0, 1, 4, 3}, {9, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}}));
}

TEST(Crack, CutFacesWithoutExactlyTwoCellsPartNothing) {
  // A face on the outer border has one cell.
  const auto grid = quad_grid(2, 2);
  EXPECT_EQ(crack(grid, segments({{1, 0}, {1, 2}})), grid);
  // Three triangles around the edge 0-1.
  const auto fan = triangles(5, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  EXPECT_EQ(crack(fan, segments({{0, 1}})), fan);
}

TEST(Crack, SolidCellsPartAlongTheirSharedFace) {
  struct Case {
    UMeshBase mesh;
    UMeshBase cut;
    ElementType type;
    Rows expected;
  };
  std::vector<Case> cases;
  cases.push_back({two_cells(ElementType::HEX8, 12, kHex0, kHex1), cut_of(ElementType::QUAD4, {{4, 1, 7, 10}}),
                   ElementType::HEX8, {kHex0, {12, 2, 5, 13, 14, 8, 11, 15}}});
  cases.push_back({two_cells(ElementType::TET4, 5, {0, 1, 2, 3}, {1, 2, 3, 4}), cut_of(ElementType::TRI3, {{3, 2, 1}}),
                   ElementType::TET4, {{0, 1, 2, 3}, {5, 6, 7, 4}}});
  // Polyhedron faces are PGON; a QUAD4 cut matches them by node set.
  cases.push_back({two_cells(ElementType::PHED, 12, phed_of_hex(kHex0), phed_of_hex(kHex1)),
                   cut_of(ElementType::QUAD4, {{1, 4, 10, 7}}), ElementType::PHED,
                   {phed_of_hex(kHex0), phed_of_hex({12, 2, 5, 13, 14, 8, 11, 15})}});
  for (const auto& c : cases) {
    const auto out = crack(c.mesh, c.cut);
    EXPECT_EQ(rows_of(out, c.type), c.expected) << name(c.type);
    EXPECT_EQ(out.num_nodes(), c.mesh.num_nodes() + c.cut.used_nodes().size()) << name(c.type);
    for (std::uint64_t k = 0; k < c.cut.used_nodes().size(); ++k) {
      EXPECT_EQ(coords_of(out, c.mesh.num_nodes() + k), coords_of(c.mesh, c.cut.used_nodes()[k])) << name(c.type);
    }
  }
}

// --- cells joined by more than one face, or faces of more than two cells -----------------------

class CrackJoins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(CrackJoins, CutPairsPartWhateverElseTheyShare) {
  const auto& c = GetParam();
  EXPECT_EQ(rows_of(crack(c.mesh, segments(c.cut)), c.type), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrackJoins,
    ::testing::Values(
        // The cells share the edges 0-1 and 1-2; cut along 0-1 they part at 0 and at 1 too.
        JoinCase{"two_shared_faces", polygons(5, {{0, 1, 2, 3}, {1, 0, 4, 2}}), {{0, 1}}, ElementType::PGON,
                 {{0, 1, 2, 3}, {6, 5, 4, 2}}},
        // Cells 0 and 1 part along 1-2 but stay joined through cell 2 around 1, where all three
        // meet on the edge 0-1; around 2, which cell 2 lacks, they part.
        JoinCase{"third_cell_on_another_face", triangles(5, {{0, 1, 2}, {1, 0, 2}, {0, 1, 4}}), {{2, 1}},
                 ElementType::TRI3, {{0, 1, 2}, {1, 0, 5}, {0, 1, 4}}},
        // The edge 0-1 has two cells, both the first polygon: nothing parts.
        JoinCase{"face_listed_twice_by_one_cell", polygons(4, {{0, 1, 0, 2}, {0, 2, 3}}), {{1, 0}}, ElementType::PGON,
                 {{0, 1, 0, 2}, {0, 2, 3}}}),
    CaseName{});

TEST(Crack, LowerDimensionalElementsFollowTheFirstCellHoldingAllTheirNodes) {
  auto m = quad_grid(2, 2);
  m.add_element(ElementType::VERTEX, Row{4});
  for (const Row& r : std::vector<Row>{{0, 1}, {1, 2}, {1, 4}, {1, 7}}) m.add_element(ElementType::SEG2, r);
  const auto out = crack(m, segments({{1, 4}, {4, 7}}));

  // Around node 1 the groups are cell 0 (with 0-1 and the cut segment 1-4), cell 1 (with 1-2)
  // and the segment 1-7, which no cell holds: 9 and 10. Node 4: 11, the vertex following cell 0.
  // Node 7: cell 3 and the lone segment, 12 and 13.
  EXPECT_EQ(out.num_nodes(), 14u);
  EXPECT_EQ(rows_of(out, ElementType::QUAD4), (Rows{{0, 1, 4, 3}, {9, 2, 5, 11}, {3, 4, 7, 6}, {11, 5, 8, 12}}));
  EXPECT_EQ(rows_of(out, ElementType::SEG2), (Rows{{0, 1}, {9, 2}, {1, 4}, {10, 13}}));
  EXPECT_EQ(rows_of(out, ElementType::VERTEX), (Rows{{4}}));
}

TEST(Crack, TriangleBorderSegmentsStayOnTheirTriangles) {
  // Two triangles on the diagonal 1-2 of the unit square, cut along it, with the border segments.
  auto m = triangles(4, {{0, 1, 2}, {1, 3, 2}});
  for (const Row& r : std::vector<Row>{{0, 1}, {1, 3}, {3, 2}, {2, 0}}) m.add_element(ElementType::SEG2, r);
  const auto out = crack(m, segments({{2, 1}}));
  EXPECT_EQ(out.num_nodes(), 6u);
  EXPECT_EQ(rows_of(out, ElementType::TRI3), (Rows{{0, 1, 2}, {4, 3, 5}}));
  EXPECT_EQ(rows_of(out, ElementType::SEG2), (Rows{{0, 1}, {4, 3}, {3, 5}, {2, 0}}));
}

TEST(Crack, StraightCutAcrossALargeGridLeavesTwoPiecesWhateverThePoolSize) {
  const std::size_t nx = 30, ny = 20, column = 11;
  const auto grid = quad_grid(nx, ny);
  std::vector<Row> rows;
  for (std::uint64_t j = 0; j < ny; ++j) {
    const std::uint64_t a = column + (nx + 1) * j, b = a + nx + 1;
    rows.push_back(j % 2 ? Row{b, a} : Row{a, b});
  }
  std::reverse(rows.begin(), rows.end());
  const auto cut = segments(rows);

  const auto out = crack(grid, cut);
  EXPECT_EQ(out.num_nodes(), grid.num_nodes() + ny + 1);
  const auto pieces = velkran::tools::compute_connected_components(out, std::nullopt, std::nullopt, false);
  ASSERT_EQ(pieces.size(), 2u);
  std::vector<std::set<std::uint64_t>> used;
  for (const auto& p : pieces) {
    const auto u = p.used_nodes();
    used.emplace_back(u.begin(), u.end());
  }
  EXPECT_TRUE(std::none_of(used[0].begin(), used[0].end(), [&](auto n) { return used[1].contains(n); }));
  for (std::uint64_t k = 0; k <= ny; ++k) {
    EXPECT_EQ(coords_of(out, grid.num_nodes() + k), coords_of(grid, column + (nx + 1) * k));
  }

  UMeshBase serial(ArrayF64(Shape{0, 2}));
  with_pool_size(1, [&] { serial = crack(grid, cut); });
  EXPECT_EQ(serial, out);
}

// --- failures ----------------------------------------------------------------------------------

struct StopCase {
  const char* name;
  UMeshBase mesh;
  UMeshBase cut;
  std::string message;
};

class CrackStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CrackStops, WithItsMessageAndTheReceiverUnchanged) {
  const auto& c = GetParam();
  const UMeshBase before = c.mesh;
  EXPECT_EQ(stop_text([&] { crack(c.mesh, c.cut); }), c.message);
  EXPECT_EQ(c.mesh, before);
}

const std::string kNoBlock = "the mesh has no element block, so it has no topological dimension";

INSTANTIATE_TEST_SUITE_P(
    Cases, CrackStops,
    ::testing::Values(
        StopCase{"diagonal", quad_grid(2, 2), segments({{1, 4}, {4, 8}}), kCutNotFound},
        StopCase{"other_dimension_point", quad_grid(2, 2), cut_of(ElementType::VERTEX, {{4}}), kCutNotFound},
        StopCase{"other_dimension_cell", quad_grid(2, 2), cut_of(ElementType::QUAD4, {{0, 1, 4, 3}}), kCutNotFound},
        StopCase{"nodes_outside_the_mesh", quad_grid(2, 2), segments({{100, 101}}), kNoBlock},
        StopCase{"mesh_without_blocks", UMeshBase(ArrayF64(Shape{4, 2})), segments({{0, 1}}), kNoBlock},
        StopCase{"points_only", cut_of(ElementType::VERTEX, {{0}, {1}}), cut_of(ElementType::VERTEX, {{0}}),
                 std::string(kDimensionError)},
        // A node number past the coordinates is caught before its row is copied.
        StopCase{"node_outside_the_coordinates", triangles(4, {{0, 1, 50}, {1, 3, 50}}), segments({{50, 1}}),
                 "node 50 is out of range: the mesh has 4 nodes"}),
    CaseName{});

// Meshes and cuts from outside may hold anything: folded, degenerate or repeated cells, mixed
// dimensions, node numbers past the coordinates, cut elements that are no face. Every crack ends
// in a stop or in a mesh whose rows differ from the input only where a cut node became a new
// node with the same coordinates (the sanitizer build checks that nothing reads out of bounds).
TEST(Crack, ArbitraryInputEndsInAStopOrAFaithfulResult) {
  std::mt19937_64 rng(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<ElementType> types{ElementType::TRI3, ElementType::QUAD4, ElementType::PGON, ElementType::SEG2,
                                       ElementType::VERTEX};
  std::size_t results = 0, stops = 0, opened = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t nodes = 3 + pick(6);
    UMeshBase m(ArrayF64(Shape{nodes, 2}));
    for (std::size_t i = 0; i < nodes * 2; ++i) m.coords.values_mut()[i] = double(pick(5));
    for (std::size_t c = 1 + pick(8); c > 0; --c) {
      const ElementType t = types[pick(types.size())];
      Row row;
      for (std::size_t j = num_nodes(t).value_or(3 + pick(3)); j > 0; --j) {
        row.push_back(pick(100) == 0 ? nodes + pick(3) : pick(nodes));
      }
      m.add_element(t, row);
    }
    // Mostly edges of the mesh's polygons, now and then a stray segment.
    std::vector<Row> edges;
    m.elements_of_dim(Dimension::D2, [&](const Element& e) {
      velkran::element_traits::for_each_subentity(e.type, e.nodes, Dimension::D1, [&](ElementType, auto r) {
        edges.emplace_back(r.begin(), r.end());
      });
    });
    std::vector<Row> cut_rows;
    for (std::size_t k = pick(4); k > 0; --k) {
      if (edges.empty() || pick(10) == 0) {
        cut_rows.push_back({pick(nodes + 1), pick(nodes + 1)});
      } else {
        cut_rows.push_back(edges[pick(edges.size())]);
      }
    }
    const auto cut = segments(cut_rows);
    try {
      const auto out = crack(m, cut);
      ++results;
      const auto cut_nodes = cut.used_nodes();
      ASSERT_GE(out.num_nodes(), nodes);
      opened += out.num_nodes() > nodes;
      for (const auto& [t, block] : m.element_blocks) {
        const auto before = rows_of(m, t), after = rows_of(out, t);
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
          ASSERT_EQ(before[i].size(), after[i].size());
          for (std::size_t j = 0; j < before[i].size(); ++j) {
            const auto was = before[i][j], is = after[i][j];
            if (was == is) continue;
            ASSERT_GE(is, nodes);
            ASSERT_TRUE(std::binary_search(cut_nodes.begin(), cut_nodes.end(), was));
            EXPECT_EQ(coords_of(out, is), coords_of(m, was));
          }
        }
      }
    } catch (const Stop&) {
      ++stops;
    }
  }
  EXPECT_GT(opened, 0u);
  EXPECT_GT(results, opened);
  EXPECT_GT(stops, 0u);
}

// --- find_equals -------------------------------------------------------------------------------

TEST(FindEquals, MatchesNodeSetsAmongElementsOfTheSearchedDimensions) {
  UMeshBase a(ArrayF64(Shape{0, 2}));
  a.add_element(ElementType::SEG2, Row{0, 1});
  a.add_element(ElementType::SEG2, Row{1, 0});  // the same set again: the first answers
  a.add_element(ElementType::SEG3, Row{2, 3, 4});
  a.add_element(ElementType::QUAD4, Row{0, 1, 2, 3});

  UMeshBase b(ArrayF64(Shape{0, 2}));
  b.add_element(ElementType::SEG2, Row{1, 0});
  b.add_element(ElementType::SEG2, Row{1, 2});
  b.add_element(ElementType::PGON, Row{3, 2, 1, 0});
  using Found = std::vector<std::optional<ElementId>>;
  EXPECT_EQ(find_equals(a, b), (Found{ElementId{ElementType::SEG2, 0}, std::nullopt, ElementId{ElementType::QUAD4, 0}}));

  // A TRI3 on the nodes of the SEG3 is found only when b also searches dimension 1.
  const auto tri = cut_of(ElementType::TRI3, {{4, 2, 3}});
  EXPECT_EQ(find_equals(a, tri), (Found{std::nullopt}));
  auto mixed = tri;
  mixed.add_element(ElementType::SEG2, Row{7, 8});
  EXPECT_EQ(find_equals(a, mixed), (Found{std::nullopt, ElementId{ElementType::SEG3, 0}}));
  EXPECT_TRUE(find_equals(a, UMeshBase(ArrayF64(Shape{0, 2}))).empty());
}
