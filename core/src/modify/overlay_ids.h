// The nodes of a cut cell's pieces in the numbers the cell gives.
//
//   GivenIds ids;                                       working space, one per chunk of cells
//   ids.start(planar, k, given, cut, splits, coords)    for the k-th cell, when planar.renumbers(k)
//   ids.number(piece, copies, out)                      a piece's nodes as its cell gives them
//
// A mesh is cut as the planar subdivision it describes (overlay_planar.h), in which nodes given
// at one point are one node, the smallest number standing for them all. Its pieces take back the
// numbers their cell gives:
//   - a piece's corner that is a node of its cell is numbered as the cell gives it there;
//   - a node the cut lays on an edge of the cell (where the other mesh crosses or meets it), and a
//     node of the mesh hanging in that edge, keep their numbers, unless the cells on the edge's two
//     sides give it with different numbers (the two sides of a crack, or of a seam where parts
//     meshed apart meet): then the side of the smallest numbers keeps the node laid on the edge, and
//     every other side has a copy of it of its own (a hanging node is copied for the sides it hangs
//     in, and kept by the cells that give it).
// So cells that share a node in the mesh share it in the result, and sides of a crack stay apart
// where they are cut as where they are not.
//
// Which node of the cell a piece's node is: a piece runs along the cell's boundary (its edges
// split at the nodes laid on them) the way the cut turns the cell, so a step of the piece along
// the boundary names the place; a node the piece only reaches from inside the cell is named by
// where that node lies on the boundary.
//
// Copies are asked for by placeholder numbers (NodeCopies), which the overlay turns into node
// numbers chunk after chunk, in order of first request, so that they are the same on every pool.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "element_traits/edge_split_map.h"
#include "geometry/point.h"
#include "mesh/coords.h"
#include "modify/overlay_planar.h"

namespace velkran::modify {

// The copies one chunk of cells asks for: a copy of a node for the side that gives the edge it
// lies in as (a, b), once per such triple, by a placeholder number (kPlaceholder + its place in
// `keys`).
class NodeCopies {
 public:
  static constexpr std::uint64_t kPlaceholder = std::uint64_t{1} << 63;
  struct Key {
    std::uint64_t node, a, b;
    auto operator<=>(const Key&) const = default;
  };
  std::uint64_t placeholder(const Key& key);
  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;  // in order of first request
  std::map<Key, std::uint64_t> place_;
};

class GivenIds {
 public:
  // Prepares the cell whose node lists are `given` (as given) and `cut` (as cut), the k-th
  // two-dimensional cell of `planar`.
  void start(const PlanarCells& planar, std::size_t k, std::span<const std::uint64_t> given,
             std::span<const std::uint64_t> cut, const element_traits::EdgeSplitMap& splits,
             const mesh::Coords& coords);
  // The piece's nodes as the cell gives them into `out`; copies are asked of `copies`.
  std::span<const std::uint64_t> number(std::span<const std::uint64_t> piece, NodeCopies& copies,
                                        std::vector<std::uint64_t>& out) const;

 private:
  // A node of the cell's boundary as cut, and the number its pieces give it (a placeholder until
  // first asked for: a copy is asked for only when a piece has it).
  struct Place {
    std::uint64_t node;
    std::uint64_t id;
    NodeCopies::Key copy;
    bool copied;
  };
  struct Step {
    std::uint64_t from, to;
    std::size_t at_from, at_to;  // places
  };
  std::uint64_t id_at(std::size_t place, NodeCopies& copies) const;

  std::vector<GivenStep> steps_;
  std::vector<std::uint64_t> ring_;  // positions in the walk of the ring's nodes
  std::vector<Place> places_;        // the boundary in the cell's order
  std::vector<Step> by_step_;        // its steps the way the pieces run, sorted by (from, to)
  std::vector<std::pair<std::uint64_t, std::size_t>> by_node_;  // (node, place), sorted
  std::vector<geometry::Point2> points_;
};

}  // namespace velkran::modify
