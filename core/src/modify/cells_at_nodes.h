// The cells of one mesh of an overlay met at each node of the overlay: where to look first for the
// cell that holds a piece of the other mesh's cells, by the piece's nodes rather than by boxes.
//
//   CellsAtNodes near(cells, splits, num_nodes)
//   near.any(nodes, tried, test)   test(cell) for the cells met at the nodes, until one passes
//
// A node of `cells` meets the cells that hold it. A node inside an edge of the split map (a
// crossing the edge intersection made, or a node of one mesh on an edge of the other) also meets
// the cells at both ends of (the first two of) those edges. A piece runs along the pieces of the
// other mesh's edges that cut it out, and lies beside each in a cell holding that edge, when it
// lies in any cell of a mesh whose cells meet edge to edge: so the cells at its nodes are the few
// worth trying first. Where the cells are long, thin and slanted, a point lies in the boxes of many
// of them, and the box index alone would have them all tested. A cell found this way is one the
// index holds too; when none is found, the caller asks the index.
//
// One call tests each cell once and at most kTried cells in all: a node that many cells hold (the
// hub of a fan) brings no more than that. Building costs one pass over the cells' node lists and
// one over the split map.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "element_traits/edge_split_map.h"
#include "mesh/element_type.h"
#include "mesh/umesh.h"

namespace velkran::modify {

class CellsAtNodes {
 public:
  static constexpr std::size_t kTried = 32;

  // `num_nodes`: the nodes of the overlay numbering (cells' nodes and split-map nodes below it).
  CellsAtNodes(const mesh::UMeshBase& cells, const element_traits::EdgeSplitMap& splits, std::size_t num_nodes);

  // Whether `test` passes for one of the cells met at `nodes`; `tried` is working space.
  template <class Test>
  bool any(std::span<const std::uint64_t> nodes, std::vector<mesh::ElementId>& tried, Test&& test) const {
    tried.clear();
    const auto at = [&](std::uint64_t node) -> int {  // 1: passed, -1: tried enough, 0: go on
      if (node >= num_nodes()) return 0;
      for (std::size_t i = cell_starts_[node]; i < cell_starts_[node + 1]; ++i) {
        const mesh::ElementId& id = cells_[i];
        if (std::find(tried.begin(), tried.end(), id) != tried.end()) continue;
        if (tried.size() == kTried) return -1;
        tried.push_back(id);
        if (test(id)) return 1;
      }
      return 0;
    };
    for (const std::uint64_t n : nodes) {
      if (const int r = at(n); r != 0) return r > 0;
      if (n >= num_nodes()) continue;
      for (std::size_t i = edge_starts_[n]; i < edge_starts_[n + 1]; ++i) {
        for (const std::uint64_t end : splits_->key_nodes(edges_[i])) {
          if (const int r = at(end); r != 0) return r > 0;
        }
      }
    }
    return false;
  }

 private:
  std::size_t num_nodes() const { return cell_starts_.size() - 1; }

  const element_traits::EdgeSplitMap* splits_;
  std::vector<std::size_t> cell_starts_;  // num_nodes + 1 offsets into cells_
  std::vector<mesh::ElementId> cells_;    // the cells holding each node, in cell order
  std::vector<std::size_t> edge_starts_;  // num_nodes + 1 offsets into edges_
  std::vector<std::size_t> edges_;        // the split-map entries each node lies inside (two at most)
};

// A CellsAtNodes built the first time it is asked for, from any number of threads at once.
class LazyCellsAtNodes {
 public:
  LazyCellsAtNodes(const mesh::UMeshBase& cells, const element_traits::EdgeSplitMap& splits, std::size_t num_nodes)
      : cells_(&cells), splits_(&splits), num_nodes_(num_nodes) {}
  // The cells, once built; none before.
  const CellsAtNodes* ready() const { return ready_.load(std::memory_order_acquire); }
  const CellsAtNodes& build() {
    std::call_once(made_, [&] {
      made_cells_ = std::make_unique<CellsAtNodes>(*cells_, *splits_, num_nodes_);
      ready_.store(made_cells_.get(), std::memory_order_release);
    });
    return *made_cells_;
  }

 private:
  const mesh::UMeshBase* cells_;
  const element_traits::EdgeSplitMap* splits_;
  std::size_t num_nodes_;
  std::once_flag made_;
  std::unique_ptr<CellsAtNodes> made_cells_;
  std::atomic<const CellsAtNodes*> ready_{nullptr};
};

}  // namespace velkran::modify
