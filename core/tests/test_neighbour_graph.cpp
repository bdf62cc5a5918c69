/*
 * Checks graphs whose nodes are mesh elements, joined when two elements share a subentity, with
 * the shared nodes as the edge weight. compute_neighbours_graph builds the graph from a mesh and a
 * pair of optional dimensions, and NeighbourGraph can then be edited with add_edge and
 * remove_edge. Edges have no direction: either order of endpoints finds the same edge, and each
 * node lists its neighbours in the order the edges were first added. Built graphs are compared
 * with a reference built by the sequential rule on a set of irregular meshes, for every listed
 * pair of dimensions.
 */
#include <gtest/gtest.h>

#include <set>

#include "param_names.h"
#include "tools/neighbour_graph.h"
#include "topology_fixtures.h"
#include "topology_reference.h"

using namespace velkran::testing;
using namespace velkran::tools;
using velkran::element_traits::SortedVecKey;
using D = Dimension;

namespace {

// The id of triangle i in the TRI3 block.
ElementId tri(std::uint64_t i) { return {ElementType::TRI3, i}; }
// The weight an edge is expected to carry for the given node ids.
SortedVecKey key(std::vector<std::uint64_t> v) { return SortedVecKey(v); }

}  // namespace

TEST(NeighbourGraph, TrianglesSharingAnEdgeAreJoinedByIt) {
  // Triangle 2 shares nothing but is a node; the segment is of another dimension.
  auto m = triangles(7, {{0, 1, 2}, {1, 3, 2}, {4, 5, 6}});
  m.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  // With both dimensions left empty, triangles are joined through a shared edge: here 0 and 1
  // share nodes 1 and 2.
  const auto g = compute_neighbours_graph(m, std::nullopt, std::nullopt);
  EXPECT_EQ(std::vector<ElementId>(g.nodes().begin(), g.nodes().end()), (std::vector<ElementId>{tri(0), tri(1), tri(2)}));
  EXPECT_EQ(g.edge_count(), 1u);
  // Asked with the endpoints swapped, the same edge and weight come back.
  EXPECT_EQ(g.edge_weight(tri(1), tri(0)), key({1, 2}));
  EXPECT_EQ(g.neighbours(tri(0)), std::vector<ElementId>{tri(1)});
  EXPECT_TRUE(g.neighbours(tri(2)).empty());
  EXPECT_FALSE(g.contains_node({ElementType::SEG2, 0}));
  EXPECT_FALSE(g.edge_weight(tri(0), tri(2)).has_value());
}

TEST(NeighbourGraph, SeveralSharedSubentitiesGiveOneEdgeWeightedByTheLastKey) {
  const auto m = triangles(4, {{0, 1, 2}, {1, 3, 2}});
  // Linked by nodes, the two triangles share nodes 1 and 2, yet only one edge is made.
  const auto g = compute_neighbours_graph(m, std::nullopt, D::D0);
  EXPECT_EQ(g.edge_count(), 1u);
  // Keys are handled in order of first appearance: [1] before [2].
  EXPECT_EQ(g.edge_weight(tri(0), tri(1)), key({2}));
}

TEST(NeighbourGraph, CliquesSelfLoopsAndNeighbourOrder) {
  // Three triangles around the edge 0-1 form a clique; the pairs come (0, 1), (0, 2), (1, 2).
  auto fan = triangles(6, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {3, 5, 1}});
  const auto g = compute_neighbours_graph(fan, std::nullopt, std::nullopt);
  // Triangles 0, 1 and 2 all hold edge 0-1 and give 3 pairs; triangle 3 shares edge 1-3 with
  // triangle 1, the fourth edge.
  EXPECT_EQ(g.edge_count(), 4u);
  EXPECT_EQ(g.neighbours(tri(0)), (std::vector<ElementId>{tri(1), tri(2)}));
  EXPECT_EQ(g.neighbours(tri(1)), (std::vector<ElementId>{tri(0), tri(2), tri(3)}));
  EXPECT_EQ(g.neighbours(tri(3)), std::vector<ElementId>{tri(1)});
  EXPECT_EQ(g.edge_weight(tri(3), tri(1)), key({1, 3}));

  // A polygon listing the edge 5-9 twice is its own neighbour, once.
  UMeshBase pg(ArrayF64(Shape{10, 2}));
  // Edges 5-9 and 9-5 of this polygon are the same subentity, so it meets itself.
  pg.add_element(ElementType::PGON, std::vector<std::uint64_t>{5, 9});
  const auto loop = compute_neighbours_graph(pg, std::nullopt, std::nullopt);
  const ElementId p{ElementType::PGON, 0};
  EXPECT_EQ(loop.neighbours(p), std::vector<ElementId>{p});
  EXPECT_EQ(loop.edge_weight(p, p), key({5, 9}));
}

TEST(NeighbourGraph, DimensionFailuresAndEmptyGraphs) {
  const auto m = triangles(4, {{0, 1, 2}, {1, 3, 2}});
  // stop_text gives the message of the Stop the call raises.
  EXPECT_EQ(stop_text([&] { compute_neighbours_graph(m, D::D2, D::D2); }),
            "It is not possible to ask for codim diff from D1 and D2 on TRI3");
  EXPECT_EQ(stop_text([&] { compute_neighbours_graph(m, D::D0, std::nullopt); }),
            "i is higher than 3, could not convert into a dimension");
  // Asking from dimension 3 on a mesh of triangles finds no elements, so the graph has no nodes
  // and no edges.
  const auto none = compute_neighbours_graph(m, D::D3, std::nullopt);
  EXPECT_EQ(none.node_count(), 0u);
  EXPECT_EQ(none.edge_count(), 0u);
}

TEST(NeighbourGraph, EdgesCanBeReplacedRemovedAndAddedAgain) {
  NeighbourGraph g;
  // add_edge gives true for a new edge and false when the pair was already joined.
  EXPECT_TRUE(g.add_edge(tri(0), tri(1), key({1, 2})));
  EXPECT_TRUE(g.add_edge(tri(0), tri(2), key({0, 2})));
  EXPECT_TRUE(g.add_edge(tri(0), tri(3), key({0, 1})));
  // An existing edge keeps its place and takes the new weight.
  EXPECT_FALSE(g.add_edge(tri(1), tri(0), key({7, 8, 9, 10, 11})));
  EXPECT_EQ(g.edge_weight(tri(0), tri(1)), key({7, 8, 9, 10, 11}));
  EXPECT_EQ(g.neighbours(tri(0)), (std::vector<ElementId>{tri(1), tri(2), tri(3)}));

  // Removal works from either endpoint, gives false once the edge is gone or a node is unknown,
  // and keeps both nodes in the graph.
  EXPECT_TRUE(g.remove_edge(tri(2), tri(0)));
  EXPECT_FALSE(g.remove_edge(tri(2), tri(0)));
  EXPECT_FALSE(g.remove_edge(tri(0), tri(9)));
  EXPECT_EQ(g.neighbours(tri(0)), (std::vector<ElementId>{tri(1), tri(3)}));
  EXPECT_TRUE(g.neighbours(tri(2)).empty());
  EXPECT_TRUE(g.contains_node(tri(2)));
  EXPECT_FALSE(g.edge_weight(tri(0), tri(2)).has_value());
  // Edges are counted once per pair, not once per endpoint.
  EXPECT_EQ(g.edge_count(), 2u);
  // Removing the last edge of an adjacency, then adding again, appends at the end.
  EXPECT_TRUE(g.remove_edge(tri(0), tri(3)));
  EXPECT_TRUE(g.add_edge(tri(2), tri(0), key({0, 2})));
  EXPECT_TRUE(g.add_edge(tri(0), tri(3), key({0, 1})));
  EXPECT_EQ(g.neighbours(tri(0)), (std::vector<ElementId>{tri(1), tri(2), tri(3)}));
  EXPECT_EQ(g.neighbours(tri(2)), std::vector<ElementId>{tri(0)});
  EXPECT_EQ(g.node_count(), 4u);
}

TEST(NeighbourGraph, ManyRemovalsAgreeWithASetOfPairs) {
  // A dense graph that makes the hash table grow and shift entries on removal.
  NeighbourGraph g;
  std::set<std::pair<std::uint64_t, std::uint64_t>> model;
  for (std::uint64_t a = 0; a < 60; ++a) {
    // Steps of 1 + a % 3 make rows of 60, 30 and 20 pairs in turn, each starting with a self-loop
    // at b = a.
    for (std::uint64_t b = a; b < 60; b += 1 + a % 3) {
      g.add_edge(tri(a), tri(b), key({a, b}));
      model.insert({a, b});
    }
  }
  std::uint64_t step = 0;
  // Every third pair of the sorted set is removed, named from its other endpoint.
  for (auto it = model.begin(); it != model.end();) {
    if (++step % 3 != 0) {
      ++it;
      continue;
    }
    EXPECT_TRUE(g.remove_edge(tri(it->second), tri(it->first)));
    it = model.erase(it);
  }
  EXPECT_EQ(g.edge_count(), model.size());
  for (std::uint64_t a = 0; a < 60; ++a) {
    for (std::uint64_t b = 0; b < 60; ++b) {
      // The set holds each pair as (smaller, larger), so both orders of a and b look it up the
      // same way.
      const bool present = model.count({std::min(a, b), std::max(a, b)}) > 0;
      ASSERT_EQ(g.contains_edge(tri(a), tri(b)), present) << a << "-" << b;
      if (present) {
        EXPECT_EQ(g.edge_weight(tri(b), tri(a)), key({std::min(a, b), std::max(a, b)}));
      }
    }
    // Neighbours stay in first-added order: smaller partners (added from their side) first.
    const auto n = g.neighbours(tri(a));
    for (std::size_t i = 1; i < n.size(); ++i) EXPECT_LT(n[i - 1].index, n[i].index);
  }
}

// Runs once for each irregular mesh of kMessyMeshes.
class NeighbourGraphMessy : public ::testing::TestWithParam<MessyMesh> {};

TEST_P(NeighbourGraphMessy, MatchesTheSequentialRuleForEveryPoolSize) {
  const auto m = messy_mesh(GetParam());
  // Each pair of dimensions is checked against the reference built by the sequential rule.
  for (const auto& [src, link] : kDimensionPairs) {
    expect_like_reference([&] { return reference::graph(m, src, link); },
                          [&] { return compute_neighbours_graph(m, src, link); },
                          [](const NeighbourGraph& got, const reference::Graph& want) {
                            ASSERT_EQ(std::vector<ElementId>(got.nodes().begin(), got.nodes().end()), want.nodes);
                            std::size_t edges = 0;
                            for (const auto& a : want.nodes) {
                              ASSERT_EQ(got.neighbours(a), want.neighbours.at(a));
                              for (const auto& b : want.neighbours.at(a)) {
                                const auto w = got.edge_weight(a, b);
                                ASSERT_TRUE(w.has_value());
                                const auto nodes = w->nodes();
                                EXPECT_EQ(std::vector<std::uint64_t>(nodes.begin(), nodes.end()), want.weight.at(std::minmax(a, b)));
                                // Each edge shows in the lists of both its endpoints, so only the
                                // side with a <= b counts it; a self-loop counts once.
                                edges += a <= b;
                              }
                            }
                            EXPECT_EQ(got.edge_count(), edges);
                          });
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, NeighbourGraphMessy, ::testing::ValuesIn(kMessyMeshes), CaseName{});

TEST(NeighbourGraph, BuiltEdgesCanBeRemovedAndAddedAgain) {
  // Three triangles around the edge 0-1 and a fourth beside the second: a graph from a mesh,
  // changed afterwards.
  const auto fan = triangles(6, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {3, 5, 1}});
  auto g = compute_neighbours_graph(fan, std::nullopt, std::nullopt);
  // Removing 1-0 leaves triangle 1 joined to 2 and 3, in their old order.
  EXPECT_TRUE(g.remove_edge(tri(1), tri(0)));
  EXPECT_FALSE(g.remove_edge(tri(0), tri(1)));
  EXPECT_FALSE(g.contains_edge(tri(0), tri(1)));
  EXPECT_FALSE(g.edge_weight(tri(0), tri(1)).has_value());
  EXPECT_EQ(g.neighbours(tri(1)), (std::vector<ElementId>{tri(2), tri(3)}));
  EXPECT_EQ(g.edge_count(), 3u);
  // Added again: a new edge, last in both lists; an existing one only takes the new weight.
  EXPECT_TRUE(g.add_edge(tri(0), tri(1), key({7})));
  EXPECT_FALSE(g.add_edge(tri(3), tri(1), key({8, 9})));
  // The re-added edge comes last for triangle 1, after 2 and 3; for triangle 0 it comes after 2.
  EXPECT_EQ(g.neighbours(tri(1)), (std::vector<ElementId>{tri(2), tri(3), tri(0)}));
  EXPECT_EQ(g.neighbours(tri(0)), (std::vector<ElementId>{tri(2), tri(1)}));
  EXPECT_EQ(g.edge_weight(tri(1), tri(0)), key({7}));
  EXPECT_EQ(g.edge_weight(tri(1), tri(3)), key({8, 9}));
  // An edge not touched since the graph was built still weighs 0-1.
  EXPECT_EQ(g.edge_weight(tri(2), tri(1)), key({0, 1}));
  EXPECT_TRUE(g.remove_edge(tri(0), tri(1)));
  EXPECT_FALSE(g.contains_edge(tri(1), tri(0)));
  EXPECT_EQ(g.edge_count(), 3u);
  // New nodes join the built ones.
  EXPECT_TRUE(g.add_edge(tri(3), {ElementType::QUAD4, 0}, key({5})));
  EXPECT_EQ(g.neighbours(tri(3)), (std::vector<ElementId>{tri(1), {ElementType::QUAD4, 0}}));
  EXPECT_EQ(g.node_count(), 5u);
}
