#include "tools/connected_components.h"

#include <array>
#include <span>

#include "mesh/parallel.h"
#include "tools/neighbour_links.h"
#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

using mesh::ElementId;
using NodeIndex = NeighbourGraph::NodeIndex;

namespace {

// The components of a graph of n nodes, as the two-pass search finds them, in one pass: in an
// undirected graph the post-order pass only decides where the second pass starts, and that is at
// every component's smallest node, components by descending smallest node. So each component is
// searched from its smallest node (found by scanning the nodes in order), depth first with the
// most recently pushed neighbour explored first, and the components are listed in reverse.
// Components are independent, so their order inside is the one the two-pass search gives.
// order receives the nodes component by component; the result holds each component's end in it.
template <class ForEachNeighbour>
std::vector<std::size_t> search(std::size_t n, std::vector<NodeIndex>& order, ForEachNeighbour&& for_each_neighbour) {
  std::vector<std::uint8_t> discovered(n, 0);
  std::vector<NodeIndex> found;
  found.reserve(n);
  std::vector<std::size_t> ends;
  std::vector<NodeIndex> stack;
  for (NodeIndex root = 0; root < n; ++root) {
    if (discovered[root]) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const NodeIndex u = stack.back();
      stack.pop_back();
      if (discovered[u]) continue;
      discovered[u] = 1;
      for_each_neighbour(u, [&](NodeIndex v) {
        if (!discovered[v]) stack.push_back(v);
      });
      found.push_back(u);
    }
    ends.push_back(found.size());
  }
  // Reverse the components, keeping each one's own order.
  order.resize(n);
  std::vector<std::size_t> reversed(ends.size());
  std::size_t at = 0;
  for (std::size_t c = ends.size(); c-- > 0;) {
    const std::size_t b = c == 0 ? 0 : ends[c - 1];
    std::copy(found.begin() + static_cast<std::ptrdiff_t>(b), found.begin() + static_cast<std::ptrdiff_t>(ends[c]),
              order.begin() + static_cast<std::ptrdiff_t>(at));
    at += ends[c] - b;
    reversed[ends.size() - 1 - c] = at;
  }
  return reversed;
}

// The ids of a component's nodes grouped by element type, each type's indices in component
// order; a large component is grouped over the pool.
mesh::ElementIds component_ids(const SubentityWalk& walk, std::span<const NodeIndex> component) {
  mesh::ElementIds ids;
  constexpr std::size_t kTypes = mesh::kAllElementTypes.size();
  const std::size_t chunks = mesh::chunk_count(component.size(), mesh::kMinChunk);
  std::vector<std::array<std::uint64_t, kTypes>> at(chunks + 1, std::array<std::uint64_t, kTypes>{});
  mesh::parallel_chunks(component.size(), mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) ++at[c + 1][static_cast<std::size_t>(walk.element(component[i]).type)];
  });
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t t = 0; t < kTypes; ++t) at[c + 1][t] += at[c][t];
  }
  std::array<std::vector<std::uint64_t>*, kTypes> lists{};
  for (const mesh::ElementType t : mesh::kAllElementTypes) {
    const auto k = static_cast<std::size_t>(t);
    if (at[chunks][k] == 0) continue;
    lists[k] = &ids.ids[t];
    lists[k]->resize(at[chunks][k]);
  }
  mesh::parallel_chunks(component.size(), mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    auto next = at[c];
    for (std::size_t i = b; i < e; ++i) {
      const ElementId id = walk.element(component[i]);
      const auto k = static_cast<std::size_t>(id.type);
      (*lists[k])[next[k]++] = id.index;
    }
  });
  return ids;
}

}  // namespace

std::vector<std::vector<ElementId>> component_search(const NeighbourGraph& graph) {
  std::vector<NodeIndex> order;
  const auto ends = search(graph.node_count(), order, [&](NodeIndex u, auto&& f) { graph.for_each_neighbour(u, f); });
  std::vector<std::vector<ElementId>> components(ends.size());
  std::size_t b = 0;
  for (std::size_t c = 0; c < ends.size(); ++c) {
    for (std::size_t i = b; i < ends[c]; ++i) components[c].push_back(graph.node(order[i]));
    b = ends[c];
  }
  return components;
}

std::vector<mesh::UMeshBase> compute_connected_components(const mesh::UMeshView& mesh,
                                                          std::optional<mesh::Dimension> src,
                                                          std::optional<mesh::Dimension> link, bool with_fields) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, link);
  const SubentityWalk walk(mesh, dims.src, dims.codim);
  const NeighbourLinks links = neighbour_links(walk, false);
  std::vector<NodeIndex> order;
  const auto ends = search(walk.elements(), order, [&](NodeIndex u, auto&& f) {
    for (std::uint64_t i = links.start[u]; i < links.start[u + 1]; ++i) f(links.neighbour[i]);
  });

  auto extracted = mesh::parallel_map<std::optional<mesh::UMeshBase>>(
      ends.size(),
      [&](std::size_t c) {
        const std::size_t b = c == 0 ? 0 : ends[c - 1];
        return std::optional<mesh::UMeshBase>(mesh.extract(component_ids(walk, std::span(order).subspan(b, ends[c] - b)), with_fields));
      },
      1);
  std::vector<mesh::UMeshBase> out;
  out.reserve(extracted.size());
  for (auto& m : extracted) out.push_back(std::move(*m));
  return out;
}

}  // namespace velkran::tools
