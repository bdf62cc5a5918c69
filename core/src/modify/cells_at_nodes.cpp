#include "modify/cells_at_nodes.h"

#include "mesh/element_type.h"

namespace velkran::modify {

namespace {

// Offsets from counts: counts[i] becomes the start of entry i, and one more entry holds the total.
void to_starts(std::vector<std::size_t>& counts) {
  std::size_t total = 0;
  for (std::size_t& c : counts) {
    const std::size_t k = c;
    c = total;
    total += k;
  }
  counts.push_back(total);
}

}  // namespace

CellsAtNodes::CellsAtNodes(const mesh::UMeshBase& cells, const element_traits::EdgeSplitMap& splits,
                           std::size_t num_nodes)
    : splits_(&splits) {
  // The cells holding each node: counted, then placed, cells in element-type and row order.
  cell_starts_.assign(num_nodes, 0);
  const auto each_cell = [&](auto&& f) {
    for (const auto& [type, block] : cells.element_blocks) {
      if (mesh::dimension(type) != mesh::Dimension::D2) continue;
      for (std::size_t row = 0; row < block.len(); ++row) f(mesh::ElementId{type, row}, block.connectivity.index(row));
    }
  };
  each_cell([&](const mesh::ElementId&, std::span<const std::uint64_t> nodes) {
    for (const std::uint64_t n : nodes) {
      if (n < num_nodes) ++cell_starts_[n];
    }
  });
  to_starts(cell_starts_);
  cells_.resize(cell_starts_.back());
  std::vector<std::size_t> fill(cell_starts_.begin(), cell_starts_.end() - 1);
  each_cell([&](const mesh::ElementId& id, std::span<const std::uint64_t> nodes) {
    for (const std::uint64_t n : nodes) {
      if (n < num_nodes) cells_[fill[n]++] = id;
    }
  });

  // The entries each node lies inside (not at an end of), the first two of them.
  constexpr std::size_t kEdgesPerNode = 2;
  edge_starts_.assign(num_nodes, 0);
  const auto each_inside = [&](auto&& f) {
    for (std::size_t i = 0; i < splits.size(); ++i) {
      const auto list = splits.list_at(i);
      for (std::size_t k = 1; k + 1 < list.size(); ++k) {
        if (list[k] < num_nodes) f(i, list[k]);
      }
    }
  };
  each_inside([&](std::size_t, std::uint64_t n) {
    if (edge_starts_[n] < kEdgesPerNode) ++edge_starts_[n];
  });
  to_starts(edge_starts_);
  edges_.resize(edge_starts_.back());
  fill.assign(edge_starts_.begin(), edge_starts_.end() - 1);
  each_inside([&](std::size_t i, std::uint64_t n) {
    if (fill[n] < edge_starts_[n + 1]) edges_[fill[n]++] = i;
  });
}

}  // namespace velkran::modify
