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
// most recently pushed neighbour explored first; listed from the last found to the first, the
// components come in the two-pass search's order, each in its own order.
template <class Index>
struct Search {
  std::vector<Index> found;       // the nodes, component after component, smallest first
  std::vector<std::size_t> ends;  // the end of each component in `found`

  std::size_t size() const { return ends.size(); }
  // Component c in the two-pass search's order.
  std::span<const Index> component(std::size_t c) const {
    const std::size_t k = ends.size() - 1 - c;
    const std::size_t b = k == 0 ? 0 : ends[k - 1];
    return std::span<const Index>(found).subspan(b, ends[k] - b);
  }
};

template <class Index, class ForEachNeighbour>
Search<Index> search(std::size_t n, ForEachNeighbour&& for_each_neighbour) {
  Search<Index> out;
  std::vector<std::uint8_t> discovered(n, 0);
  out.found.reserve(n);
  std::vector<Index> stack;
  for (std::size_t root = 0; root < n; ++root) {
    if (discovered[root]) continue;
    stack.push_back(static_cast<Index>(root));
    while (!stack.empty()) {
      const Index u = stack.back();
      stack.pop_back();
      if (discovered[u]) continue;
      discovered[u] = 1;
      for_each_neighbour(u, [&](std::uint64_t v) {
        if (!discovered[v]) stack.push_back(static_cast<Index>(v));
      });
      out.found.push_back(u);
    }
    out.ends.push_back(out.found.size());
  }
  return out;
}

// The ids of a component's nodes grouped by element type, each type's indices in component
// order; a large component is grouped over the pool.
template <class Index>
mesh::ElementIds component_ids(const SubentityWalk& walk, std::span<const Index> component) {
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

template <class Index>
std::vector<mesh::UMeshBase> extract_components(const mesh::UMeshView& mesh, const SubentityWalk& walk,
                                                const NeighbourLinks& links, bool with_fields) {
  const auto found = search<Index>(walk.elements(), [&](Index u, auto&& f) {
    for (std::uint64_t i = links.start[u]; i < links.start[u + 1]; ++i) f(links.neighbour[i]);
  });
  auto extracted = mesh::parallel_map<std::optional<mesh::UMeshBase>>(
      found.size(),
      [&](std::size_t c) { return std::optional<mesh::UMeshBase>(mesh.extract(component_ids(walk, found.component(c)), with_fields)); },
      1);
  std::vector<mesh::UMeshBase> out;
  out.reserve(extracted.size());
  for (auto& m : extracted) out.push_back(std::move(*m));
  return out;
}

}  // namespace

std::vector<std::vector<ElementId>> component_search(const NeighbourGraph& graph) {
  const auto found = search<NodeIndex>(graph.node_count(), [&](NodeIndex u, auto&& f) { graph.for_each_neighbour(u, f); });
  std::vector<std::vector<ElementId>> components(found.size());
  for (std::size_t c = 0; c < found.size(); ++c) {
    for (const NodeIndex u : found.component(c)) components[c].push_back(graph.node(u));
  }
  return components;
}

std::vector<mesh::UMeshBase> compute_connected_components(const mesh::UMeshView& mesh,
                                                          std::optional<mesh::Dimension> src,
                                                          std::optional<mesh::Dimension> link, bool with_fields) {
  const SrcTargetCodim dims = compute_src_target_codim(mesh, src, link);
  const SubentityWalk walk(mesh, dims.src, dims.codim);
  const NeighbourLinks links = neighbour_links(walk, false);
  // Node numbers of 32 bits halve the search's memory traffic.
  if (walk.elements() < (std::uint64_t{1} << 32)) return extract_components<std::uint32_t>(mesh, walk, links, with_fields);
  return extract_components<std::uint64_t>(mesh, walk, links, with_fields);
}

}  // namespace velkran::tools
