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

// Marks in `used` (n entries) the nodes below n that the elements of the mesh use, over the pool;
// outside(node) runs for every other number but the face separator. Stops on broken offsets of a
// poly block once its rows before them are read, as a walk row by row would.
template <class Outside>
void mark_used(const mesh::UMeshView& mesh, tools::ScratchVector<std::uint8_t>& used, Outside&& outside) {
  constexpr std::size_t kChunk = std::size_t{1} << 14;
  const std::size_t n = used.size();
  mesh::parallel_chunks(n, kChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    std::fill(used.begin() + static_cast<std::ptrdiff_t>(b), used.begin() + static_cast<std::ptrdiff_t>(e), 0);
  });
  for (const auto& [t, b] : mesh.element_blocks) {
    bool broken = false;
    const auto nodes = row_nodes(b, broken);
    mesh::parallel_chunks(nodes.size(), kChunk, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        const std::uint64_t node = nodes[k];
        if (node == mesh::kFaceSeparator) continue;
        if (node >= n) {
          outside(node);
          continue;
        }
        // Several chunks may mark one node: every store writes the same byte value.
        std::atomic_ref<std::uint8_t>(used[node]).store(1, std::memory_order_relaxed);
      }
    });
    // The walk row by row stops at the broken offsets, with the index's own message.
    if (broken) b.connectivity.for_each([](std::span<const std::uint64_t>) {});
  }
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
  // Stops with the out-of-range message, at the first such node in element order.
  mark_used(mesh, used, [&](std::uint64_t node) { (void)coords.node(node); });
  return positions_where(n, [&](std::size_t i) { return used[i] != 0; });
}

std::vector<std::uint64_t> used_nodes(const mesh::UMeshView& mesh) {
  const std::size_t n = mesh.num_nodes();
  if (n > std::numeric_limits<std::uint32_t>::max()) return mesh.used_nodes();
  tools::ScratchVector<std::uint8_t> used(n);
  std::atomic<bool> any_outside{false};
  mark_used(mesh, used, [&](std::uint64_t) { any_outside.store(true, std::memory_order_relaxed); });
  // Numbers past the coordinates (a mesh its caller will refuse) take the plain walk.
  if (any_outside.load()) return mesh.used_nodes();
  const auto ids = positions_where(n, [&](std::size_t i) { return used[i] != 0; });
  return std::vector<std::uint64_t>(ids.begin(), ids.end());
}

}  // namespace velkran::modify
