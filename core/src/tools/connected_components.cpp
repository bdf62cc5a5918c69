#include "tools/connected_components.h"

#include "mesh/parallel.h"

namespace velkran::tools {

using mesh::ElementId;
using NodeIndex = NeighbourGraph::NodeIndex;

std::vector<std::vector<ElementId>> component_search(const NeighbourGraph& graph) {
  const std::size_t n = graph.node_count();
  std::vector<std::uint8_t> discovered(n, 0), finished(n, 0);
  std::vector<NodeIndex> finishing;
  finishing.reserve(n);
  std::vector<NodeIndex> stack;

  for (NodeIndex root = 0; root < n; ++root) {
    if (discovered[root]) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const NodeIndex u = stack.back();
      if (!discovered[u]) {
        discovered[u] = 1;
        graph.for_each_neighbour(u, [&](NodeIndex v) {
          if (!discovered[v]) stack.push_back(v);
        });
      } else {
        stack.pop_back();
        if (!finished[u]) {
          finished[u] = 1;
          finishing.push_back(u);
        }
      }
    }
  }

  std::fill(discovered.begin(), discovered.end(), 0);
  std::vector<std::vector<ElementId>> components;
  for (auto it = finishing.rbegin(); it != finishing.rend(); ++it) {
    if (discovered[*it]) continue;
    std::vector<ElementId> component;
    stack.push_back(*it);
    while (!stack.empty()) {
      const NodeIndex u = stack.back();
      stack.pop_back();
      if (discovered[u]) continue;
      discovered[u] = 1;
      graph.for_each_neighbour(u, [&](NodeIndex v) {
        if (!discovered[v]) stack.push_back(v);
      });
      component.push_back(graph.node(u));
    }
    components.push_back(std::move(component));
  }
  return components;
}

std::vector<mesh::UMeshBase> compute_connected_components(const mesh::UMeshView& mesh,
                                                          std::optional<mesh::Dimension> src,
                                                          std::optional<mesh::Dimension> link, bool with_fields) {
  const auto components = component_search(compute_neighbours_graph(mesh, src, link));
  auto extracted = mesh::parallel_map<std::optional<mesh::UMeshBase>>(
      components.size(),
      [&](std::size_t c) {
        mesh::ElementIds ids;
        for (const ElementId id : components[c]) ids.ids[id.type].push_back(id.index);
        return std::optional<mesh::UMeshBase>(mesh.extract(ids, with_fields));
      },
      1);
  std::vector<mesh::UMeshBase> out;
  out.reserve(extracted.size());
  for (auto& m : extracted) out.push_back(std::move(*m));
  return out;
}

}  // namespace velkran::tools
