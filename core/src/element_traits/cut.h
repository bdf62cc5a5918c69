// Cutting one two-dimensional cell along the edges of another mesh, for the overlay.
//
//   cut_with_intersections(cell, splits, other_edges, coords, candidates) -> pieces | none
//
// In: the cell (its nodes should run counter-clockwise); the edge split map, which lists for
// every edge that crosses, touches or overlaps an edge of the other mesh the node ids along it,
// from its smaller end id to its larger; the edge mesh of the other mesh and the rows of it whose
// boxes meet the cell's box (`candidates`); the coordinates of every node those name.
// Out: none when there is no candidate at all (the cell is not cut), otherwise one row per piece:
// its nodes in walk order, counter-clockwise, the first not repeated at the end.
//
// The cut builds a small planar map of directed half-edges ("darts"): the cell's boundary split
// at every node recorded on it, the reverse boundary darts already used so that no walk runs
// backwards along the boundary, and both directions of every piece of a candidate edge. The darts
// leaving each node are sorted clockwise by angle; each face walk takes, at every node, the first
// free dart clockwise from the way back, so the face keeps its interior on its left. Walks start
// from the boundary darts and from the reverse of every dart walked, so only what is connected to
// the boundary is imprinted: a piece of the other mesh lying wholly inside the cell, touching
// nothing, leaves the cell whole. A piece that enters the cell and ends inside it (nothing to turn
// to but the way back) is not handled and stops with its "not yet implemented: " message.
//
// Every dart is followed at most once, so a cell costs time in proportion to its darts plus the
// angle sorts. `CellCutter` keeps its working arrays from one cell to the next, so cutting the
// cells of a mesh one after the other allocates nothing once they have grown. Everything runs on
// the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "element_traits/edge_split_map.h"
#include "mesh/coords.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/indirect_index.h"
#include "mesh/umesh.h"

namespace velkran::element_traits {

inline constexpr const char* kDanglingEdgeMessage =
    "not yet implemented: Handle the case where there is no next dart to follow. This is when there is a piece of m2 "
    "which does not cut the cell.";

// One dart as stored at its origin: where it leads and whether a walk has followed it.
struct Dart {
  std::uint64_t target;
  bool used;
};

// The darts leaving each node of one cell's planar map. Darts are added first, in any order of
// origins; `group` then gathers them by origin, each node's list in the order its darts came.
class DartMap {
 public:
  void clear();
  void add(std::uint64_t origin, std::uint64_t target, bool used) { pending_.push_back({origin, {target, used}}); }
  void group();

  // After `group`: the darts leaving `node`, or none when it has no list.
  std::optional<std::span<Dart>> find(std::uint64_t node);
  std::size_t num_nodes() const { return nodes_.size(); }
  std::uint64_t node(std::size_t i) const { return nodes_[i]; }
  std::span<Dart> darts_at(std::size_t i) { return {darts_.data() + begins_[i], begins_[i + 1] - begins_[i]}; }

 private:
  struct Pending {
    std::uint64_t origin;
    Dart dart;
  };
  std::vector<Pending> pending_;
  std::vector<std::uint64_t> nodes_;  // distinct origins, ascending
  std::vector<std::size_t> begins_;   // nodes_.size() + 1 offsets into darts_
  std::vector<Dart> darts_;
  std::vector<std::size_t> slots_, fill_;  // working space of `group`
};

// Sorts the darts of every node by the angle atan2 of their direction, descending (from +pi,
// turning clockwise), stably: darts in the same direction keep the order they were added in.
// The coordinates must have two columns.
void sort_cell_dart_map(DartMap& darts, const mesh::Coords& coords);

class CellCutter {
 public:
  // Cuts the cell (the caller leaves a cell without candidates uncut); the pieces are in
  // `num_pieces` / `piece` until the next call. Candidates are rows of `other_edges`, grouped by
  // element type in element-type order.
  void cut(const mesh::Element& cell, const EdgeSplitMap& splits, const mesh::UMeshView& other_edges,
           const mesh::Coords& coords, std::span<const mesh::ElementId> candidates);
  std::size_t num_pieces() const { return ends_.size(); }
  std::span<const std::uint64_t> piece(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {nodes_.data() + begin, ends_[i] - begin};
  }

 private:
  struct StartDart {
    std::uint64_t origin;
    std::uint64_t target;    // until the darts are sorted
    std::size_t position{};  // afterwards: the dart's place in its origin's list
  };
  void add_boundary_edge(std::uint64_t a, std::uint64_t b, const EdgeSplitMap& splits);
  void add_other_edge(std::span<const std::uint64_t> nodes, const EdgeSplitMap& splits);
  bool on_boundary(std::uint64_t a, std::uint64_t b) const;
  void walk();

  DartMap darts_;
  std::vector<StartDart> stack_;                              // the dart vec
  std::vector<std::pair<std::uint64_t, std::uint64_t>> boundary_;  // sorted node pairs
  std::vector<std::uint64_t> face_;
  std::vector<std::uint64_t> nodes_;  // the pieces, one after the other
  std::vector<std::size_t> ends_;
};

// The one-cell form: the pieces as an index, none when the cell is not cut.
std::optional<mesh::IndirectIndex> cut_with_intersections(const mesh::Element& cell, const EdgeSplitMap& splits,
                                                          const mesh::UMeshView& other_edges,
                                                          const mesh::Coords& coords,
                                                          const mesh::ElementIds& candidates);

}  // namespace velkran::element_traits
