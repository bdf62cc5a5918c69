#include "modify/point_grid.h"

#include <limits>
#include <string>

namespace velkran::modify {

std::vector<std::uint32_t> used_node_ids(const mesh::UMeshView& mesh) {
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t n = coords.num_nodes();
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    mesh::stop("Cannot search the nodes of a mesh of " + std::to_string(n) + " nodes: at most 4294967295 are supported");
  }
  std::vector<std::uint8_t> used(n, 0);
  for (const auto& [t, b] : mesh.element_blocks) {
    b.connectivity.for_each([&](std::span<const std::uint64_t> row) {
      for (const auto node : row) {
        if (node == mesh::kFaceSeparator) continue;
        if (node >= n) (void)coords.node(node);  // stops with the out-of-range message
        used[node] = 1;
      }
    });
  }
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < n; ++i) {
    if (used[i]) ids.push_back(static_cast<std::uint32_t>(i));
  }
  return ids;
}

}  // namespace velkran::modify
