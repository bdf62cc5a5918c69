#include "tools/neighbour_graph.h"

#include <algorithm>

#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

using element_traits::SortedVecKey;
using mesh::ElementId;
using mesh::ElementType;

namespace {

std::uint64_t id_hash(ElementId id) {
  const std::uint64_t v[2] = {static_cast<std::uint64_t>(id.type), id.index};
  return mesh::hash_values(v);
}

std::uint64_t pair_hash(std::size_t a, std::size_t b) {
  const std::uint64_t v[2] = {std::min(a, b), std::max(a, b)};
  return mesh::hash_values(v);
}

}  // namespace

std::uint64_t NeighbourGraph::node_hash(NodeIndex i) const { return id_hash(nodes_[i]); }

std::uint64_t NeighbourGraph::edge_hash(std::uint64_t e) const { return pair_hash(edges_[e].a, edges_[e].b); }

void NeighbourGraph::reserve(std::size_t nodes, std::size_t edges) {
  nodes_.reserve(nodes);
  head_.reserve(nodes);
  tail_.reserve(nodes);
  edges_.reserve(edges);
  edge_table_.reserve(edges, [&](std::uint64_t e) { return edge_hash(e); });
}

NeighbourGraph::NodeIndex NeighbourGraph::add_node(ElementId id) {
  if (const auto found = node_index(id)) return *found;
  const NodeIndex i = nodes_.size();
  DenseRange& range = dense_[static_cast<std::size_t>(id.type)];
  if (range.open && id.index == range.count && (range.count == 0 || range.first + range.count == i)) {
    if (range.count == 0) range.first = i;
    ++range.count;
  } else {
    range.open = false;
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
  if (id.index < range.count) return range.first + id.index;
  const std::uint64_t i = node_table_.find(id_hash(id), [&](std::uint64_t n) { return nodes_[n] == id; });
  if (i == mesh::IndexTable::npos) return std::nullopt;
  return i;
}

ElementId NeighbourGraph::node(NodeIndex i) const {
  mesh::check_index(i, nodes_.size(), "graph node");
  return nodes_[i];
}

std::uint64_t NeighbourGraph::find_edge(NodeIndex a, NodeIndex b) const {
  return edge_table_.find(pair_hash(a, b), [&](std::uint64_t e) {
    const Edge& x = edges_[e];
    return (x.a == a && x.b == b) || (x.a == b && x.b == a);
  });
}

bool NeighbourGraph::add_edge_keyed(NodeIndex a, NodeIndex b, std::uint64_t key) {
  const auto [e, inserted] = edge_table_.find_or_insert(
      pair_hash(a, b), edges_.size(),
      [&](std::uint64_t x) { return (edges_[x].a == a && edges_[x].b == b) || (edges_[x].a == b && edges_[x].b == a); },
      [&](std::uint64_t x) { return edge_hash(x); });
  if (!inserted) {
    edges_[e].key = key;
    return false;
  }
  edges_.push_back(Edge{a, b, key, kNone, kNone});
  const auto append = [&](NodeIndex n) {
    if (tail_[n] == kNone) {
      head_[n] = e;
    } else {
      Edge& last = edges_[tail_[n]];
      (last.a == n ? last.next_a : last.next_b) = e;
    }
    tail_[n] = e;
  };
  append(a);
  if (b != a) append(b);
  ++live_edges_;
  return true;
}

bool NeighbourGraph::add_edge(ElementId a, ElementId b, const SortedVecKey& weight) {
  const NodeIndex ia = add_node(a);
  const NodeIndex ib = add_node(b);
  return add_edge_keyed(ia, ib, keys_.insert(weight).first);
}

void NeighbourGraph::unlink(NodeIndex n, std::uint64_t edge) {
  std::uint64_t prev = kNone;
  for (std::uint64_t e = head_[n]; e != kNone; prev = e, e = next_of(e, n)) {
    if (e != edge) continue;
    const std::uint64_t next = next_of(e, n);
    if (prev == kNone) {
      head_[n] = next;
    } else {
      Edge& p = edges_[prev];
      (p.a == n ? p.next_a : p.next_b) = next;
    }
    if (tail_[n] == e) tail_[n] = prev;
    return;
  }
}

bool NeighbourGraph::remove_edge(ElementId a, ElementId b) {
  const auto ia = node_index(a), ib = node_index(b);
  if (!ia || !ib) return false;
  const std::uint64_t e = find_edge(*ia, *ib);
  if (e == mesh::IndexTable::npos) return false;
  const auto same = [&](std::uint64_t x) { return x == e; };
  edge_table_.erase(pair_hash(*ia, *ib), same, [&](std::uint64_t x) { return edge_hash(x); });
  unlink(*ia, e);
  if (*ib != *ia) unlink(*ib, e);
  edges_[e].a = edges_[e].b = kNone;
  --live_edges_;
  return true;
}

bool NeighbourGraph::contains_edge(ElementId a, ElementId b) const {
  const auto ia = node_index(a), ib = node_index(b);
  return ia && ib && find_edge(*ia, *ib) != mesh::IndexTable::npos;
}

std::optional<SortedVecKey> NeighbourGraph::edge_weight(ElementId a, ElementId b) const {
  const auto ia = node_index(a), ib = node_index(b);
  if (!ia || !ib) return std::nullopt;
  const std::uint64_t e = find_edge(*ia, *ib);
  if (e == mesh::IndexTable::npos) return std::nullopt;
  return keys_.key(edges_[e].key);
}

std::vector<ElementId> NeighbourGraph::neighbours(ElementId a) const {
  std::vector<ElementId> out;
  if (const auto i = node_index(a)) for_each_neighbour(*i, [&](NodeIndex n) { out.push_back(nodes_[n]); });
  return out;
}

NeighbourGraph compute_neighbours_graph(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                        std::optional<mesh::Dimension> link) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, link);

  // Table pass: the key of every sub-entity occurrence, element by element.
  element_traits::SortedKeyIndex keys;
  keys.reserve(expected_subentity_keys(mesh, dims.src, dims.codim));
  std::vector<std::uint64_t> occurrence_key;
  std::vector<std::uint64_t> element_end;
  std::vector<ElementId> elements;
  for_each_element_with_rule(
      mesh, dims.src, dims.codim,
      [&](ElementId id, const element_traits::SubentityRule& rule, std::span<const std::uint64_t> nodes) {
        element_traits::for_each_subentity(rule, nodes, [&](ElementType, std::span<const std::uint64_t> row) {
          occurrence_key.push_back(keys.insert(SortedVecKey(row)).first);
        });
        element_end.push_back(occurrence_key.size());
        elements.push_back(id);
      },
      [&](const element_traits::SubentityRule& rule, std::span<const std::uint64_t> nodes) {
        prefetch_subentity_keys(keys, rule, nodes);
      });

  // The elements of each key, in visiting order (repeats kept), grouped key by key.
  std::vector<std::uint64_t> start(keys.size() + 1, 0);
  for (const auto k : occurrence_key) ++start[k + 1];
  for (std::size_t k = 0; k < keys.size(); ++k) start[k + 1] += start[k];
  std::vector<std::uint64_t> members(occurrence_key.size());
  {
    std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
    std::size_t o = 0;
    for (std::size_t n = 0; n < elements.size(); ++n) {
      for (; o < element_end[n]; ++o) members[fill[occurrence_key[o]]++] = n;
    }
  }
  std::vector<std::uint64_t>().swap(occurrence_key);
  std::vector<std::uint64_t>().swap(element_end);

  const std::size_t key_count = keys.size();
  NeighbourGraph graph(std::move(keys));
  std::size_t all_elements = 0;
  for (const auto& [t, b] : mesh.element_blocks) all_elements += b.len();
  // Every pair of elements listing one key is an edge candidate; their number bounds the edges.
  // Highly shared keys (nodes as links) may give many more candidates than edges: past a few per
  // occurrence the graph grows as it goes.
  const std::size_t pair_cap = 4 * members.size();
  std::size_t pairs = 0;
  for (std::size_t k = 0; k < key_count && pairs < pair_cap; ++k) {
    const std::size_t n = start[k + 1] - start[k];
    pairs += n >= (std::size_t{1} << 32) ? pair_cap : n * (n - 1) / 2;
  }
  graph.reserve(all_elements, std::max(mesh.num_nodes(), std::min(pairs, pair_cap)));
  for (const ElementId id : elements) graph.add_node(id);  // node number n is elements[n]

  for (std::size_t k = 0; k < key_count; ++k) {
    for (std::size_t i = start[k]; i < start[k + 1]; ++i) {
      for (std::size_t j = i + 1; j < start[k + 1]; ++j) graph.add_edge_keyed(members[i], members[j], k);
    }
  }
  return graph;
}

}  // namespace velkran::tools
