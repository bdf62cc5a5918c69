// The neighbour graph: elements of one dimension joined when they share a sub-entity of a lower
// dimension (the link dimension): two triangles through an edge, two tetrahedra through a face,
// two cells through a node.
//
// NeighbourGraph is undirected. Its nodes are element ids, each present once, numbered in
// insertion order. A pair of nodes has at most one edge, which carries as weight the SortedVecKey
// of a sub-entity the two elements share; a node may have a self-loop. The neighbours of a node
// come in the order their edges were first added. Edges can be removed. Storage is flat: a node
// table with a fixed-seed hash index and adjacency lists threaded through the edge table, so a
// graph over millions of elements costs no allocation per node or edge. The edges of a graph
// built from a mesh are found through each node's neighbours sorted by number (a binary search),
// edges added later through a fixed-seed hash index; removing an edge walks the adjacency lists
// of its two nodes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "element_traits/sorted_vec_key.h"
#include "mesh/index_table.h"
#include "mesh/umesh.h"
#include "tools/neighbour_links.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

class NeighbourGraph {
 public:
  using NodeIndex = std::size_t;

  NeighbourGraph() = default;

  // Room for this many nodes and edges (a hint).
  void reserve(std::size_t nodes, std::size_t edges);

  // --- nodes -----------------------------------------------------------------------------------
  // Adds the node when it is new; returns its number either way.
  NodeIndex add_node(mesh::ElementId id);
  std::optional<NodeIndex> node_index(mesh::ElementId id) const;
  bool contains_node(mesh::ElementId id) const { return node_index(id).has_value(); }
  // The element of node number i (checked).
  mesh::ElementId node(NodeIndex i) const;
  // All nodes in insertion order.
  std::span<const mesh::ElementId> nodes() const { return nodes_; }
  std::size_t node_count() const { return nodes_.size(); }

  // --- edges -----------------------------------------------------------------------------------
  // Joins a and b (adding missing nodes). An edge already there keeps its place in both
  // adjacency orders and takes the new weight. True when the edge is new.
  bool add_edge(mesh::ElementId a, mesh::ElementId b, const element_traits::SortedVecKey& weight);
  // Removes the edge between a and b; false, and nothing changes, when there is none.
  bool remove_edge(mesh::ElementId a, mesh::ElementId b);
  bool contains_edge(mesh::ElementId a, mesh::ElementId b) const;
  // The weight of the edge between a and b, absent when there is no such edge.
  std::optional<element_traits::SortedVecKey> edge_weight(mesh::ElementId a, mesh::ElementId b) const;
  std::size_t edge_count() const { return live_edges_; }

  // --- neighbours ------------------------------------------------------------------------------
  // The neighbours of a, in the order their edges were first added (a self-loop lists a once);
  // empty when a is not a node.
  std::vector<mesh::ElementId> neighbours(mesh::ElementId a) const;
  // Calls f(neighbour number) for every neighbour of node number i, in the same order.
  template <class F>
  void for_each_neighbour(NodeIndex i, F&& f) const;

 private:
  friend NeighbourGraph compute_neighbours_graph(const mesh::UMeshView&, std::optional<mesh::Dimension>,
                                                 std::optional<mesh::Dimension>);
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  struct Edge {
    NodeIndex a, b;      // a == kNone once removed
    std::uint64_t key;   // weight, as a key number
    std::uint64_t next_a, next_b;  // next edge in the adjacency of a, of b
  };

  NeighbourGraph(const SubentityWalk& walk, NeighbourLinks links);
  // kNone when a and b are not joined.
  std::uint64_t find_edge(NodeIndex a, NodeIndex b) const;
  void unlink(NodeIndex n, std::uint64_t edge);
  std::uint64_t next_of(std::uint64_t edge, NodeIndex n) const {
    return edges_[edge].a == n ? edges_[edge].next_a : edges_[edge].next_b;
  }
  std::uint64_t node_hash(NodeIndex i) const;
  std::uint64_t edge_hash(std::uint64_t e) const;
  std::uint64_t find_built_edge(NodeIndex a, NodeIndex b) const;

  // The nodes of one element type whose indices 0, 1, ..., count - 1 arrived in a row as node
  // numbers first, first + 1, ... (how a graph built from a mesh fills up) are found by
  // arithmetic; the rest go through node_table_. A type's range closes at its first node that
  // does not extend it.
  struct DenseRange {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool open = true;
  };

  ScratchVector<mesh::ElementId> nodes_;
  std::array<DenseRange, mesh::kAllElementTypes.size()> dense_{};
  mesh::IndexTable node_table_;
  ScratchVector<std::uint64_t> head_, tail_;  // first and last edge of each node's adjacency
  ScratchVector<Edge> edges_;
  std::size_t live_edges_ = 0;
  // The edges built from a mesh: node u < built_nodes_ lists them by neighbour at
  // by_neighbour_[by_neighbour_start_[u] .. by_neighbour_start_[u + 1]). Removed ones stay listed
  // (their edge is dead). Edges added later are in added_table_.
  struct NeighbourEdge {
    NodeIndex node;
    std::uint64_t edge;
    auto operator<=>(const NeighbourEdge&) const = default;
  };
  std::size_t built_nodes_ = 0;
  std::uint64_t built_edges_ = 0;
  std::vector<std::uint64_t> by_neighbour_start_;
  ScratchVector<NeighbourEdge> by_neighbour_;
  mesh::IndexTable added_table_;
  // The weights: key k's sorted nodes are key_values_[key_start_[k] .. key_start_[k + 1]).
  std::vector<std::uint64_t> key_start_{0};
  ScratchVector<std::uint64_t> key_values_;
};

// The neighbour graph of the elements of dimension `src` linked through their sub-entities of
// dimension `link` (both resolved by compute_src_target_codim, `link` in the target role). Every
// element of dimension `src` is a node, in mesh order (blocks in element-type order, elements in
// index order), including those that share nothing. The elements listing one sub-entity form a
// clique; two elements sharing several sub-entities get one edge, weighted by the key handled
// last. Keys are handled in order of first appearance and, for each key, the pairs of its
// elements in lexicographic order of their positions in its list. Built over the pool
// (neighbour_links); the graph is the same for every pool size.
NeighbourGraph compute_neighbours_graph(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                        std::optional<mesh::Dimension> link);

template <class F>
void NeighbourGraph::for_each_neighbour(NodeIndex i, F&& f) const {
  mesh::check_index(i, nodes_.size(), "graph node");
  for (std::uint64_t e = head_[i]; e != kNone; e = next_of(e, i)) {
    const Edge& edge = edges_[e];
    f(edge.a == i ? edge.b : edge.a);
  }
}

}  // namespace velkran::tools
