#include "modify/point_grid.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

namespace velkran::modify {

namespace {

// The node lists of a block's rows laid end to end: its regular rows, or the data of the rows of
// its index up to the first row whose offsets are broken (`broken` then tells).
std::span<const std::uint64_t> row_nodes(const mesh::ElementBlockBase& b, bool& broken) {
  broken = false;
  if (b.connectivity.is_regular()) return b.connectivity.regular().values();
  const auto& index = b.connectivity.poly();
  const auto data = index.data.values();
  std::uint64_t prev = 0;
  for (const std::uint64_t end : index.offsets.values()) {
    if (end < prev || end > data.size()) {
      broken = true;
      break;
    }
    prev = end;
  }
  return data.subspan(0, prev);
}

}  // namespace

std::vector<std::uint32_t> used_node_ids(const mesh::UMeshView& mesh) {
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t n = coords.num_nodes();
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    mesh::stop("Cannot search the nodes of a mesh of " + std::to_string(n) + " nodes: at most 4294967295 are supported");
  }
  // Marked at random: a scratch array, advised into huge pages when large.
  tools::ScratchVector<std::uint8_t> used(n);
  mesh::parallel_chunks(n, std::size_t{1} << 14, [&](std::size_t, std::size_t b, std::size_t e) {
    std::fill(used.begin() + static_cast<std::ptrdiff_t>(b), used.begin() + static_cast<std::ptrdiff_t>(e), 0);
  });
  for (const auto& [t, b] : mesh.element_blocks) {
    bool broken = false;
    const auto nodes = row_nodes(b, broken);
    mesh::parallel_chunks(nodes.size(), std::size_t{1} << 14, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        const std::uint64_t node = nodes[k];
        if (node == mesh::kFaceSeparator) continue;
        if (node >= n) (void)coords.node(node);  // stops with the out-of-range message
        // Several chunks may mark one node: every store writes the same byte value.
        std::atomic_ref<std::uint8_t>(used[node]).store(1, std::memory_order_relaxed);
      }
    });
    // The rows before a broken one are read first, as a walk row by row would.
    if (broken) mesh::stop("indirect index: row offsets run backwards or past the data");
  }
  return positions_where(n, [&](std::size_t i) { return used[i] != 0; });
}

}  // namespace velkran::modify
