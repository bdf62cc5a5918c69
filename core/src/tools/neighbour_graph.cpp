/*
 * Builds a graph whose nodes are mesh elements and whose edges are weighted by a sorted node key,
 * first in bulk from a walk's symmetric link lists, then changed one edge at a time. The bulk
 * build numbers each link as an edge of its smaller node, keeps every node's links sorted by
 * neighbour for binary search, and threads each node's adjacency list through the edges'
 * `next_a`/`next_b` fields. Nodes of a type whose indices arrive in order are found through a
 * dense range; other nodes are found through a hash table. Edges added after the build are found
 * through `added_table_`; built edges are found through `by_neighbour_`, which later calls leave
 * unchanged.
 */
#include "tools/neighbour_graph.h"

#include <algorithm>

#include "mesh/parallel.h"
#include "tools/src_target_codim.h"

namespace velkran::tools {

using element_traits::SortedVecKey;
using mesh::ElementId;

namespace {

std::uint64_t id_hash(ElementId id) {
  const std::uint64_t v[2] = {static_cast<std::uint64_t>(id.type), id.index};
  return mesh::hash_values(v);
}

// Orders the pair first, so (a, b) and (b, a) hash the same and `find_edge` can look an edge up
// from either end.
std::uint64_t pair_hash(std::size_t a, std::size_t b) {
  const std::uint64_t v[2] = {std::min(a, b), std::max(a, b)};
  return mesh::hash_values(v);
}

}  // namespace

NeighbourGraph::NeighbourGraph(const SubentityWalk& walk, NeighbourLinks links) {
  nodes_.resize(walk.elements());
  mesh::parallel_for(nodes_.size(), [&](std::size_t u) { nodes_[u] = walk.element(u); });
  // The nodes come in mesh order: every type's indices 0, 1, ... in a row.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    // Relies on that order: a type's first node sets `first`, and index k of that type is then
    // node first + k.
    DenseRange& range = dense_[static_cast<std::size_t>(nodes_[i].type)];
    if (range.count == 0) range.first = i;
    ++range.count;
  }
  const std::size_t n = nodes_.size();
  const auto& start = links.start;
  const auto& other = links.neighbour;

  // A link is the edge of its smaller node, numbered by that node and then by its place in the
  // node's links.
  const auto edge_start = offsets_of(n, [&](std::size_t u) {
    std::uint64_t owned = 0;
    // A link to itself counts too (other[i] == u), so a self-link gets exactly one edge.
    for (std::uint64_t i = start[u]; i < start[u + 1]; ++i) owned += other[i] >= u;
    return owned;
  });
  const std::uint64_t m = edge_start[n];
  ScratchVector<std::uint64_t> edge_of(other.size());
  by_neighbour_.resize(other.size());
  mesh::parallel_for(n, [&](std::size_t u) {
    std::uint64_t e = edge_start[u];
    for (std::uint64_t i = start[u]; i < start[u + 1]; ++i) {
      if (other[i] >= u) edge_of[i] = e++;
      by_neighbour_[i] = NeighbourEdge{other[i], i - start[u]};
    }
    // Sorted by neighbour so that `find_built_edge` and the pass below can binary-search a node's
    // links.
    std::sort(by_neighbour_.begin() + static_cast<std::ptrdiff_t>(start[u]),
              by_neighbour_.begin() + static_cast<std::ptrdiff_t>(start[u + 1]));
  });
  // The other end of an edge finds it among its smaller node's links.
  mesh::parallel_for(n, [&](std::size_t u) {
    for (std::uint64_t i = start[u]; i < start[u + 1]; ++i) {
      const std::uint64_t v = other[i];
      if (v >= u) continue;
      const auto b = by_neighbour_.begin() + static_cast<std::ptrdiff_t>(start[v]);
      const auto e = by_neighbour_.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
      // Assumes v lists u back; `it->edge` is still a place here, so start[v] + place indexes v's
      // link to u, which already has its edge number.
      const auto it = std::lower_bound(b, e, NeighbourEdge{u, 0});
      edge_of[i] = edge_of[start[v] + it->edge];
    }
  });
  mesh::parallel_for(n, [&](std::size_t u) {
    for (std::uint64_t i = start[u]; i < start[u + 1]; ++i) by_neighbour_[i].edge = edge_of[start[u] + by_neighbour_[i].edge];
  });

  // The edges, their weights (one key per edge, numbered as the edge) and the adjacency lists,
  // each node threading its own (node a writes only next_a fields, node b only next_b ones).
  edges_.resize(m);
  // A chunk of nodes owns a run of edges, whose keys it lists aside until their offsets are known.
  ScratchVector<std::uint64_t> key_length(m);
  // A chunk's owned edges form one run, edge_start[b] .. edge_start[e], listed in the same order
  // as they are numbered, so each chunk's keys can be copied as one block.
  std::vector<std::vector<std::uint64_t>> chunk_keys(mesh::chunk_count(n, mesh::kMinChunk));
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::vector<std::uint64_t> key;
    // Reserves room assuming four values per key.
    chunk_keys[c].reserve(4 * (edge_start[e] - edge_start[b]));
    for (std::size_t u = b; u < e; ++u) {
      for (std::uint64_t i = start[u]; i < start[u + 1]; ++i) {
        if (other[i] < u) continue;
        edges_[edge_of[i]] = Edge{u, other[i], edge_of[i], kNone, kNone};
        walk.key_at(links.weight_at[i], key);
        key_length[edge_of[i]] = key.size();
        chunk_keys[c].insert(chunk_keys[c].end(), key.begin(), key.end());
      }
    }
  });
  key_start_ = offsets_of(m, [&](std::size_t e) { return key_length[e]; });
  key_values_.resize(key_start_[m]);
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t) {
    // Writes each chunk's block at the key start of its first edge, after offsets_of has summed
    // every key length.
    std::copy(chunk_keys[c].begin(), chunk_keys[c].end(), key_values_.begin() + static_cast<std::ptrdiff_t>(key_start_[edge_start[b]]));
  });
  head_.resize(n);
  tail_.resize(n);
  mesh::parallel_for(n, [&](std::size_t u) {
    const std::uint64_t b = start[u], e = start[u + 1];
    head_[u] = b == e ? kNone : edge_of[b];
    tail_[u] = b == e ? kNone : edge_of[e - 1];
    // Each link's edge points to the edge of the next link, so the list keeps u's link order; u
    // writes only its own side of each edge, which keeps the parallel writes apart.
    for (std::uint64_t i = b; i + 1 < e; ++i) {
      Edge& x = edges_[edge_of[i]];
      (x.a == u ? x.next_a : x.next_b) = edge_of[i + 1];
    }
  });
  // Only by_neighbour_ uses these offsets; they describe the built nodes, which is why lookups
  // there stop at built_nodes_.
  by_neighbour_start_ = std::move(links.start);
  built_nodes_ = n;
  built_edges_ = m;
  live_edges_ = m;
}

std::uint64_t NeighbourGraph::node_hash(NodeIndex i) const { return id_hash(nodes_[i]); }

std::uint64_t NeighbourGraph::edge_hash(std::uint64_t e) const { return pair_hash(edges_[e].a, edges_[e].b); }

void NeighbourGraph::reserve(std::size_t nodes, std::size_t edges) {
  nodes_.reserve(nodes);
  head_.reserve(nodes);
  tail_.reserve(nodes);
  edges_.reserve(edges);
  // Given the rehash function, because the table keeps edge numbers and not their hashes.
  added_table_.reserve(edges, [&](std::uint64_t e) { return edge_hash(e); });
}

NeighbourGraph::NodeIndex NeighbourGraph::add_node(ElementId id) {
  if (const auto found = node_index(id)) return *found;
  const NodeIndex i = nodes_.size();
  DenseRange& range = dense_[static_cast<std::size_t>(id.type)];
  // Extends the type's dense range only if the index is the next one and the range's nodes are
  // still the last nodes added. Example: a range of 3 starting at node 5 takes index 3 as node 8;
  // index 7 closes it for good.
  if (range.open && id.index == range.count && (range.count == 0 || range.first + range.count == i)) {
    if (range.count == 0) range.first = i;
    ++range.count;
  } else {
    range.open = false;
    // Always inserts: node_index has already shown that the id is absent.
    node_table_.find_or_insert(
        id_hash(id), i, [](std::uint64_t) { return false; }, [&](std::uint64_t n) { return node_hash(n); });
  }
  nodes_.push_back(id);
  head_.push_back(kNone);
  tail_.push_back(kNone);
  return i;
}

std::optional<NeighbourGraph::NodeIndex> NeighbourGraph::node_index(ElementId id) const {
  const DenseRange& range = dense_[static_cast<std::size_t>(id.type)];
  // Indices below the dense count are never put into the table.
  if (id.index < range.count) return range.first + id.index;
  const std::uint64_t i = node_table_.find(id_hash(id), [&](std::uint64_t n) { return nodes_[n] == id; });
  if (i == mesh::IndexTable::npos) return std::nullopt;
  return i;
}

ElementId NeighbourGraph::node(NodeIndex i) const {
  mesh::check_index(i, nodes_.size(), "graph node");
  return nodes_[i];
}

std::uint64_t NeighbourGraph::find_built_edge(NodeIndex a, NodeIndex b) const {
  // Nodes added later have no built links.
  if (a >= built_nodes_ || b >= built_nodes_) return kNone;
  const NeighbourEdge* pairs = by_neighbour_.data();
  const auto range = [&](NodeIndex n) { return std::pair(pairs + by_neighbour_start_[n], pairs + by_neighbour_start_[n + 1]); };
  auto [first, last] = range(a);
  auto [first_b, last_b] = range(b);
  NodeIndex other = b;
  // Searches whichever of the two link lists is shorter for the other node.
  if (last_b - first_b < last - first) {
    first = first_b;
    last = last_b;
    other = a;
  }
  const auto* it = std::lower_bound(first, last, NeighbourEdge{other, 0});
  if (it == last || it->node != other) return kNone;
  const std::uint64_t e = it->edge;
  // remove_edge marks a built edge with a == kNone instead of removing it from `by_neighbour_`.
  return edges_[e].a == kNone ? kNone : e;
}

std::uint64_t NeighbourGraph::find_edge(NodeIndex a, NodeIndex b) const {
  if (const std::uint64_t e = find_built_edge(a, b); e != kNone) return e;
  // An added edge may have been stored with its ends in either order.
  const std::uint64_t e = added_table_.find(pair_hash(a, b), [&](std::uint64_t x) {
    const Edge& y = edges_[x];
    return (y.a == a && y.b == b) || (y.a == b && y.b == a);
  });
  return e == mesh::IndexTable::npos ? kNone : e;
}

bool NeighbourGraph::add_edge(ElementId a, ElementId b, const SortedVecKey& weight) {
  const NodeIndex ia = add_node(a);
  const NodeIndex ib = add_node(b);
  const auto nodes = weight.nodes();
  // Every call appends a key, even when the edge already exists.
  key_values_.insert(key_values_.end(), nodes.begin(), nodes.end());
  key_start_.push_back(key_values_.size());
  // With m keys, key_start_ grew from m + 1 to m + 2 entries, so the new key is number m.
  const std::uint64_t key = key_start_.size() - 2;
  if (const std::uint64_t e = find_edge(ia, ib); e != kNone) {
    // The edge takes the new key; the old key's values stay in key_values_.
    edges_[e].key = key;
    return false;
  }
  const std::uint64_t e = edges_.size();
  edges_.push_back(Edge{ia, ib, key, kNone, kNone});
  added_table_.find_or_insert(
      pair_hash(ia, ib), e, [](std::uint64_t) { return false; }, [&](std::uint64_t x) { return edge_hash(x); });
  const auto append = [&](NodeIndex n) {
    if (tail_[n] == kNone) {
      head_[n] = e;
    } else {
      Edge& last = edges_[tail_[n]];
      (last.a == n ? last.next_a : last.next_b) = e;
    }
    tail_[n] = e;
  };
  append(ia);
  // A self-edge goes into its node's list only once.
  if (ib != ia) append(ib);
  ++live_edges_;
  return true;
}

void NeighbourGraph::unlink(NodeIndex n, std::uint64_t edge) {
  std::uint64_t prev = kNone;
  // Tracks the previous edge so its next field can be redirected around the removed edge.
  for (std::uint64_t e = head_[n]; e != kNone; prev = e, e = next_of(e, n)) {
    if (e != edge) continue;
    const std::uint64_t next = next_of(e, n);
    if (prev == kNone) {
      head_[n] = next;
    } else {
      Edge& p = edges_[prev];
      (p.a == n ? p.next_a : p.next_b) = next;
    }
    // Keeps `tail_` right for later appends by add_edge.
    if (tail_[n] == e) tail_[n] = prev;
    return;
  }
}

bool NeighbourGraph::remove_edge(ElementId a, ElementId b) {
  const auto ia = node_index(a), ib = node_index(b);
  if (!ia || !ib) return false;
  const std::uint64_t e = find_edge(*ia, *ib);
  if (e == kNone) return false;
  // Only added edges are in `added_table_`; built ones stay in `by_neighbour_`.
  if (e >= built_edges_) {
    added_table_.erase(pair_hash(*ia, *ib), [&](std::uint64_t x) { return x == e; },
                       [&](std::uint64_t x) { return edge_hash(x); });
  }
  unlink(*ia, e);
  if (*ib != *ia) unlink(*ib, e);
  // The edge's slot and key stay in place; find_built_edge skips it once its `a` is kNone.
  edges_[e].a = edges_[e].b = kNone;
  --live_edges_;
  return true;
}

bool NeighbourGraph::contains_edge(ElementId a, ElementId b) const {
  const auto ia = node_index(a), ib = node_index(b);
  return ia && ib && find_edge(*ia, *ib) != kNone;
}

std::optional<SortedVecKey> NeighbourGraph::edge_weight(ElementId a, ElementId b) const {
  const auto ia = node_index(a), ib = node_index(b);
  if (!ia || !ib) return std::nullopt;
  const std::uint64_t e = find_edge(*ia, *ib);
  if (e == kNone) return std::nullopt;
  const std::uint64_t k = edges_[e].key;
  return SortedVecKey(std::span<const std::uint64_t>(key_values_.data() + key_start_[k], key_start_[k + 1] - key_start_[k]));
}

std::vector<ElementId> NeighbourGraph::neighbours(ElementId a) const {
  std::vector<ElementId> out;
  if (const auto i = node_index(a)) for_each_neighbour(*i, [&](NodeIndex n) { out.push_back(nodes_[n]); });
  return out;
}

NeighbourGraph compute_neighbours_graph(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                        std::optional<mesh::Dimension> link) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, link);
  const SubentityWalk walk(mesh, dims.src, dims.codim);
  // Builds the walk over the chosen source dimension and codimension, then builds the graph from
  // its links.
  return NeighbourGraph(walk, neighbour_links(walk, true));
}

}  // namespace velkran::tools
