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
// angle sorts. Everything runs on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "element_traits/sorted_vec_key.h"
#include "mesh/coords.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/fixed_hash.h"
#include "mesh/indirect_index.h"
#include "mesh/umesh.h"

namespace velkran::element_traits {

// The ordered node ids along every split edge, keyed by the edge's two end nodes.
using EdgeSplitMap = std::unordered_map<SortedVecKey, std::vector<std::uint64_t>, SortedVecKeyHash>;

// One dart as stored at its origin: where it leads and whether a walk has followed it.
struct Dart {
  std::uint64_t target;
  bool used;
};

// The darts leaving each node.
using DartMap = std::unordered_map<std::uint64_t, std::vector<Dart>, mesh::FixedHash>;

inline constexpr const char* kDanglingEdgeMessage =
    "not yet implemented: Handle the case where there is no next dart to follow. This is when there is a piece of m2 "
    "which does not cut the cell.";

// Sorts the darts of every node by the angle atan2 of their direction, descending (from +pi,
// turning clockwise), stably: darts in the same direction keep the order they were added in.
// The coordinates must have two columns.
void sort_cell_dart_map(DartMap& darts, const mesh::Coords& coords);

std::optional<mesh::IndirectIndex> cut_with_intersections(const mesh::Element& cell, const EdgeSplitMap& splits,
                                                          const mesh::UMeshView& other_edges,
                                                          const mesh::Coords& coords,
                                                          const mesh::ElementIds& candidates);

}  // namespace velkran::element_traits
