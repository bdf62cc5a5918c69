// One mesh of the overlay read as the planar subdivision it describes, before it is cut.
//
//   PlanarCells cells(mesh)     mesh1, or mesh2 in mesh1's node numbering
//   cells.given()               that mesh, as given: the cells a cell left whole is taken from
//   cells.mesh()                the mesh whose cells are cut and classified
//   cells.edges()               the edges of its two-dimensional cells as they are cut
//   cells.walk(k, cell)         the node list the cut walks for the k-th two-dimensional cell
//
// Meshes put together from parts, or refined locally, describe the same region as a conforming
// mesh but not in its terms:
//   - nodes of one mesh that the overlay's merge rule takes for one point (two copies of a node
//     where parts meet, or the same corner computed twice) are one node: the mesh's cells are
//     renumbered onto the smallest node number of each such set, in a copy (the caller's mesh is
//     not changed, and a mesh without such nodes is used as it is);
//   - a node lying inside one of its own mesh's edges (a hanging node) is a vertex of that edge:
//     the cells holding the edge walk through it, and the edge is cut there, as an end of the
//     other mesh's edge lying on it would be.
// Both are for cutting: a cell the overlay leaves whole keeps its node list as given, and the
// pieces of a cut cell take back the numbers their cell gives (given_walk, keeper): nodes given
// twice where cells do not share them (the two sides of a crack, a seam where parts meshed apart
// meet) stay apart in the result, as they were in the mesh.
// Both can only happen on the boundary of the mesh's cells (edges that one cell alone holds), so
// only those edges and their nodes are searched, or inside one cell: a cell that touches itself,
// its walk coming back along an edge of its own through its own node, may do so along an edge a
// neighbour shares, so the nodes of such a cell are also looked for in its own edges. A
// conforming mesh costs one pass over its edges, and the descending mesh is built once whatever
// is found.
//
// Two nodes merge when they lie closer than the merge distance of either (the overlay's: a
// fraction of its shortest edge, or the coincidence of its coordinates where that is more) and
// closer than half the shortest edge at each of them; pairs are joined closest first, and never
// into a set that holds both ends of an edge of the mesh (of nonzero length), so that no chain of
// close nodes collapses an edge either. The pairs are found in point grids (point_grid.h), one
// per scale of the merge distances, so that long boundaries along one abscissa and abscissas a
// rounding apart cost as much as any other. A node lies inside an edge by the segment rule of the
// edge intersection (geometry::lies_within_segment, with its shortest edge).
//
// Only a mesh of two coordinate columns is read this way; any other is passed on as it is, to
// stop where the overlay stops on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh/indirect_index.h"
#include "mesh/umesh.h"

namespace velkran::modify {

// One node of a cell's walk in the numbers the cell gives: the node given there (a hanging node,
// which the cell does not give, as itself) and the given edge it lies in, as the position of that
// edge's first node in the cell's node list.
struct GivenStep {
  std::uint64_t node;
  std::size_t edge;
  bool corner;  // a node of the cell's own, not one hanging in its edge
};

// The walk of a cell (its nodes as cut, hanging nodes in place) in the numbers it gives: `given`
// and `cut` are its node lists as given and as cut, of one length.
void given_walk(std::span<const std::uint64_t> given, std::span<const std::uint64_t> cut,
                std::span<const std::uint64_t> walk, std::vector<GivenStep>& out);

class PlanarCells {
 public:
  using Edge = std::pair<std::uint64_t, std::uint64_t>;
  // Per edge (its two nodes, ascending) that nodes hang in: its first node in the edge mesh's
  // order, and those nodes from that end to the other.
  using HangingNodes = std::map<Edge, std::pair<std::uint64_t, std::vector<std::uint64_t>>>;

  // `touching`: the cells whose walks touch themselves (check_overlay_cells), searched for their
  // own nodes inside their own edges. `one_point`: pairs of nodes to take for one point whatever
  // the merge rule says (mesh2's copies of a node that the overlay's merge put onto one node of
  // mesh1, kept apart in `mesh`).
  explicit PlanarCells(const mesh::UMeshBase& mesh, std::span<const mesh::ElementId> touching = {},
                       std::span<const Edge> one_point = {});

  const mesh::UMeshBase& given() const { return *mesh_; }
  const mesh::UMeshBase& mesh() const { return merged_ ? *merged_ : *mesh_; }
  const mesh::UMeshBase& edges() const { return edges_; }
  // The walk of the k-th two-dimensional cell of mesh() (blocks in element-type order, rows in
  // order): its node list, with any hanging node of its edges in place.
  std::span<const std::uint64_t> walk(std::size_t k, std::span<const std::uint64_t> nodes) const {
    return walks_ ? walks_->index(k) : nodes;
  }
  // Whether the pieces of the k-th cell take other numbers than the cut gives them: the cell
  // gives some node under a number merged away, or lies along an edge the cells on its two sides
  // give with different numbers.
  bool renumbers(std::size_t k) const { return k < renumbers_.size() && renumbers_[k] != 0; }
  // For an edge of the walks (its two ends as cut): when the cells on its two sides give it with
  // different numbers (the two sides of a crack, or of a seam given twice), the side that keeps
  // the nodes laid on it, as the numbers of the given edge holding it on that side, ascending;
  // none when they give it alike. The side of the smallest numbers keeps them; a node on the edge
  // is given anew to each other side.
  std::optional<Edge> keeper(std::uint64_t a, std::uint64_t b) const;

 private:
  const mesh::UMeshBase* mesh_;
  std::optional<mesh::UMeshBase> merged_;
  std::optional<mesh::IndirectIndex> walks_;
  mesh::UMeshBase edges_;
  std::vector<std::uint8_t> renumbers_;          // per two-dimensional cell, when any renumbers
  std::vector<std::pair<Edge, Edge>> keepers_;  // (edge as cut, ascending; keeping side), sorted

  void find_sides(const HangingNodes& hanging, std::vector<std::pair<Edge, Edge>> two_ways);
};

}  // namespace velkran::modify
