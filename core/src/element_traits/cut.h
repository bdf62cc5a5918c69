// Cutting one two-dimensional cell along the edges of another mesh, for the overlay.
//
//   cut_with_intersections(cell, splits, other_edges, coords, candidates) -> pieces | none
//
// In: the cell; the edge split map, which lists for every edge that crosses, touches or overlaps
// an edge of the other mesh the node ids along it, from its smaller end id to its larger; the edge
// mesh of the other mesh and the rows of it whose boxes meet the cell's box (`candidates`); the
// coordinates of every node those name. Out: none when there is no candidate at all (the cell is
// not cut), otherwise one row per piece: its nodes in walk order, counter-clockwise, the first not
// repeated at the end.
//
// The cell is cut as the region its walk bounds, walked counter-clockwise: a clockwise cell is
// turned round, a node repeated in a row makes no edge, an edge the walk runs one way more often
// than the other bounds the region on that way's left, and one it runs as often both ways bounds
// the region on both sides (a keyhole's bridge, a slit into it) or on neither (a slit out of it,
// which bounds nothing), as the winding beside it tells. Nodes at one point (copies of one
// node: two slits' tips, a slit through a keyhole's bridge) are one node of the cut, the smallest
// standing for them all: a dart of no length has no direction. The cut builds a small planar map
// of directed half-edges ("darts"): the cell's boundary split at every node recorded on it, the
// reverse boundary darts already used so that no walk runs backwards along the boundary (except
// where the boundary itself runs both ways), and both directions of every piece of a candidate
// edge near the cell's box, each dart once (a long edge across many cells brings each only its
// pieces near it). Pieces of candidate edges that end without closing anything (a dangling
// edge, a slit of the other mesh) are pruned: they bound no area. The darts leaving each node are
// sorted clockwise by angle; each face walk takes, at every node, the first free dart clockwise
// from the way back, so the face keeps its interior on its left, and closes when it comes back
// to its first dart (a face may pass its first node twice). Walks start from the boundary darts
// and from the reverse of every dart walked. What the other mesh holds strictly inside the cell
// without reaching its boundary (an island) is walked on its own: its faces are pieces, and the
// walk around it is a hole of the piece it lies in, which becomes one walk joined to each of its
// holes by a bridge (geometry/hole_bridge.h).
//
// Pieces without area (fewer than three distinct nodes, or an area within the rounding of their
// nodes) are dropped. A cut whose pieces do not add up to the cell, or that runs a piece
// clockwise, or whose walk finds no way on, has met geometry no planar cut can follow (cells of
// one mesh that overlap, nodes closer than the rounding of their coordinates): it fails with the
// reason, and the overlay stops naming the cell.
//
// Every dart is followed at most once, so a cell costs time in proportion to its darts plus the
// angle sorts. Of the other mesh's nodes left unwalked, each connected part is looked at once: a
// part joined to the cell's walks lies outside the cell and costs nothing more, any other part one
// test of its first node against the cell. The pieces that may hold an island are found by a
// tree over their boxes, which adapts to where they lie, so each island is tested against the few
// around it whether the islands are spread over the cell or packed into a corner of it; a walk
// tested against many islands (a cell of many nodes, the piece around them) is prepared once for
// those tests. `CellCutter` keeps its working arrays from one cell to the next, so cutting the
// cells of a mesh one after the other allocates nothing once they have grown. A cell that many
// edges of the other mesh meet (one cell holding a whole mesh) gathers their pieces and sorts its
// darts over the worker pool, in chunks whose results join in sequential order, so the pieces are
// the same whatever the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "element_traits/dart_map.h"
#include "element_traits/edge_split_map.h"
#include "geometry/box_tree.h"
#include "geometry/frame.h"
#include "geometry/point.h"
#include "mesh/coords.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/indirect_index.h"
#include "mesh/umesh.h"

namespace velkran::element_traits {

// Why a cell could not be cut.
enum class CutFailure : std::uint8_t {
  None,
  NoWayOn,          // a face walk reached a node with no free dart to follow
  ClockwisePiece,   // a piece came out clockwise, beyond the rounding of its nodes
  PiecesDoNotSum,   // the pieces do not add up to the cell
  NoBridge,         // a hole could not be joined to the piece around it
  IslandNowhere,    // something inside the cell lies in none of its pieces
  TooFine,          // the cell is too small for the rounding of its coordinates
};
std::string describe(CutFailure failure);

class CellCutter {
 public:
  // Cuts the cell whose walk is `cell` (the caller leaves a cell without candidates uncut); the
  // pieces are in `num_pieces` / `piece` until the next call. Candidates are rows of
  // `other_edges`, grouped by element type in element-type order. A cell without area gives no
  // piece.
  CutFailure cut(std::span<const std::uint64_t> cell, const EdgeSplitMap& splits, const mesh::UMeshView& other_edges,
                 const mesh::Coords& coords, std::span<const mesh::ElementId> candidates);
  std::size_t num_pieces() const { return ends_.size(); }
  std::span<const std::uint64_t> piece(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {nodes_.data() + begin, ends_[i] - begin};
  }

 private:
  // Per node of the dart map.
  static constexpr std::uint8_t kOnBoundary = 1;
  static constexpr std::uint8_t kWalked = 2;
  static constexpr std::uint8_t kSeen = 4;  // met while looking for islands
  struct StartDart {
    std::uint64_t origin;
    std::uint64_t target;    // until the darts are sorted
    std::size_t position{};  // afterwards: the dart's place in its origin's list
    std::uint32_t at{};      // and the origin's place among the nodes
  };
  // A face found by a walk: its nodes in faces_nodes_ [begin, end), its doubled area and the
  // sum of its edges' sizes (largest coordinate differences).
  struct Face {
    std::size_t begin, end;
    double area2;
    double perimeter;
    std::size_t island;  // 0: reached from the boundary; k: the k-th island
  };
  void add_darts(const EdgeSplitMap& splits, const mesh::UMeshView& other_edges,
                 std::span<const mesh::ElementId> candidates);
  // A piece of an edge of the other mesh from h to m, for the dart map: two darts, or (same) one
  // point given as two nodes.
  struct OtherPiece {
    std::uint64_t h, m;
    bool same;
  };
  void add_boundary_edge(std::uint64_t a, std::uint64_t b, const EdgeSplitMap& splits);
  void add_edges_run_twice();
  template <class Emit>
  void other_piece(std::uint64_t h, std::uint64_t m, const geometry::Point2& a, const geometry::Point2& b,
                   Emit&& emit) const;
  bool apart(std::uint64_t h, std::uint64_t m);
  std::uint64_t one_of(std::uint64_t node) const;
  void find_same_points();
  void make_one();
  template <class Emit>
  void other_edge(std::span<const std::uint64_t> nodes, const EdgeSplitMap& splits, Emit&& emit) const;
  bool near_stretch(std::span<const std::uint64_t> list, std::size_t& first, std::size_t& last) const;
  void add_other_edges(const EdgeSplitMap& splits, const mesh::UMeshView& other_edges,
                       std::span<const mesh::ElementId> candidates);
  bool on_boundary(std::uint64_t a, std::uint64_t b) const;
  void prune();
  CutFailure walk(std::size_t island);
  CutFailure walk_islands();
  CutFailure join_holes();
  void find_holes();
  CutFailure locate_holes();
  CutFailure splice_holes();
  CutFailure keep_pieces(double cell_area2, const geometry::Frame2& frame);
  geometry::Point2 point(std::uint64_t node) const {
    const auto row = coords_->node(node);
    return {row[0], row[1]};
  }
  std::span<const std::uint64_t> face_nodes(const Face& f) const {
    return {face_nodes_.data() + f.begin, f.end - f.begin};
  }

  const mesh::Coords* coords_ = nullptr;
  geometry::Point2 lo_{}, hi_{};  // the cell's box
  double margin_ = 0.0;           // by which the box reaches past the cell's nodes
  DartMap darts_;
  std::vector<std::uint64_t> ring_;                                // the cell's walk, counter-clockwise
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bdarts_;    // boundary darts, edge by edge
  std::vector<std::uint64_t> walk_;                                // the boundary's nodes in walk order
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_;    // the same, sorted
  std::vector<StartDart> stack_;                                   // the dart vec
  std::vector<std::pair<std::uint64_t, std::uint64_t>> boundary_;  // sorted node pairs
  std::vector<std::uint8_t> state_;  // per node of the dart map: on the boundary, walked, seen
  std::vector<std::size_t> live_, queue_;
  std::vector<std::uint64_t> face_;
  std::vector<std::uint64_t> face_nodes_;
  std::vector<Face> faces_;
  std::vector<geometry::Point2> points_, walk_points_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> same_point_;  // nodes met at one point
  std::vector<std::pair<std::uint64_t, std::uint64_t>> one_;         // node -> the node it is one with
  static constexpr std::size_t kFewNodes = 24;  // up to which `find_same_points` compares pairs
  struct At {
    std::uint64_t x, y, node;
  };
  std::vector<At> at_;
  // An island's walk around it, a hole of the piece that holds it, and the node that locates it.
  struct Hole {
    std::size_t face, piece;
    geometry::Point2 probe;
  };
  std::vector<Hole> holes_;
  std::vector<std::size_t> holders_;  // the faces that can hold a hole
  std::vector<geometry::Box2> boxes_;  // their boxes
  std::vector<std::size_t> around_;    // those whose boxes hold one probe (places in holders_)
  std::vector<std::uint64_t> nodes_;  // the pieces, one after the other
  std::vector<std::size_t> ends_;
};

// The one-cell form: the pieces as an index, none when the cell is not cut; a cell that cannot
// be cut stops with the reason.
std::optional<mesh::IndirectIndex> cut_with_intersections(const mesh::Element& cell, const EdgeSplitMap& splits,
                                                          const mesh::UMeshView& other_edges,
                                                          const mesh::Coords& coords,
                                                          const mesh::ElementIds& candidates);

}  // namespace velkran::element_traits
