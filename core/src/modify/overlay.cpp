#include "modify/overlay.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_traits/cut.h"
#include "element_traits/element_geo.h"
#include "element_traits/element_topo.h"
#include "geometry/walk_index.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "modify/cells_at_nodes.h"
#include "modify/index_hits.h"
#include "modify/overlay_checks.h"
#include "modify/overlay_edges.h"
#include "modify/overlay_ids.h"
#include "modify/overlay_merge.h"
#include "modify/overlay_planar.h"
#include "tools/descending_mesh.h"

namespace velkran::modify {

namespace {

using geometry::Point2;
using mesh::Dimension;
using mesh::ElementType;

enum class Keep : std::uint8_t { Always, Inside, Outside };

Keep first_pass_keep(OverlayOperation op) {
  switch (op) {
    case OverlayOperation::Imprint:
    case OverlayOperation::Union: return Keep::Always;
    case OverlayOperation::Intersection: return Keep::Inside;
    case OverlayOperation::Difference:
    case OverlayOperation::SymmetricDifference: return Keep::Outside;
  }
  mesh::stop("unknown overlay operation " + std::to_string(static_cast<unsigned>(op)));
}

// A cell of the other mesh with this many nodes or more is prepared for the containment tests
// of the pieces that may lie in it (geometry/walk_index.h) once it has been tested
// kTestsBeforePreparing times: each test then reads the few edges near its point's ordinate, not
// the whole walk. Preparing costs about as much as that many tests of the whole walk, so a cell
// that few pieces meet is never prepared, and one that many meet (a comb's teeth, or a parcel's
// long boundary, over a fine mesh) soon is.
constexpr std::size_t kPreparedFrom = 32;
constexpr std::uint32_t kTestsBeforePreparing = 32;

// The two-dimensional cells of a mesh with at least kPreparedFrom nodes, each prepared when it
// has been tested often enough. Any thread may test: the one whose test reaches the count
// prepares the cell, the others walk the whole cell until it is ready (the answer is the same).
class PreparedCells {
 public:
  explicit PreparedCells(const mesh::UMeshBase& cells) {
    const mesh::Coords coords = cells.coords_view();
    for (const auto& [type, block] : cells.element_blocks) {
      if (mesh::dimension(type) != Dimension::D2 || block.len() == 0) continue;
      if (block.connectivity.is_regular() && block.element(coords, 0).nodes.size() < kPreparedFrom) continue;
      const std::vector<std::uint64_t> rows = mesh::parallel_collect<std::uint64_t>(
          block.len(), [&](std::size_t i, std::vector<std::uint64_t>& out) {
            if (block.element(coords, i).nodes.size() >= kPreparedFrom) out.push_back(i);
          });
      for (const std::uint64_t row : rows) ids_.push_back({type, row});
    }
    slots_ = std::make_unique<Slot[]>(ids_.size());
  }
  // Whether x lies in the region the element's walk bounds, when the element is one of these
  // cells (none otherwise); `walk` is working space.
  std::optional<bool> contains(const mesh::Element& cell, const Point2& x, std::vector<Point2>& walk) const {
    if (cell.nodes.size() < kPreparedFrom) return std::nullopt;
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), cell.id());
    if (it == ids_.end() || *it != cell.id()) return std::nullopt;
    Slot& slot = slots_[static_cast<std::size_t>(it - ids_.begin())];
    if (const geometry::WalkIndex* prepared = slot.ready.load(std::memory_order_acquire)) return prepared->contains(x);
    points_of(cell, walk);
    const bool inside = geometry::walk_contains(walk, x);
    if (slot.tests.fetch_add(1, std::memory_order_relaxed) + 1 == kTestsBeforePreparing) {
      // Only this test reaches the count: no other thread writes `prepared` or reads it.
      slot.prepared = std::make_unique<geometry::WalkIndex>(walk);
      slot.ready.store(slot.prepared.get(), std::memory_order_release);
    }
    return inside;
  }

  // The element's node points, in node order.
  static void points_of(const mesh::Element& cell, std::vector<Point2>& walk) {
    walk.resize(cell.nodes.size());
    for (std::size_t k = 0; k < walk.size(); ++k) walk[k] = element_traits::node_point2(cell, k);
  }

 private:
  struct Slot {
    std::atomic<std::uint32_t> tests{0};
    std::unique_ptr<const geometry::WalkIndex> prepared;
    std::atomic<const geometry::WalkIndex*> ready{nullptr};  // `prepared`, once it is built
  };
  std::vector<mesh::ElementId> ids_;  // in element-type order, rows ascending
  std::unique_ptr<Slot[]> slots_;     // one per entry of ids_ (atomics do not move)
};

// One pass over the two-dimensional cells of one mesh: cut each by the other mesh's edges and
// append the pieces (or the whole cell) that `keep` accepts against the other mesh.
struct Pass {
  const PlanarCells& planar;  // the cells, as cut
  const mesh::UMeshBase& cells;
  const mesh::UMeshBase& other_edges;
  const tools::SpatialIndex2& edge_index;
  const mesh::UMeshBase* other;  // classification target; unused when keep is Always
  const tools::SpatialIndex2* other_index;
  const PreparedCells* prepared;  // other's cells of many nodes
  LazyCellsAtNodes* near;         // other's cells by the overlay's nodes
  Keep keep;
  const char* name;  // of the mesh whose cells are cut, for messages
};

// Whether the pass keeps a piece; `inside` runs only when the answer depends on it.
template <class Inside>
bool keeps(const Pass& pass, Inside&& inside) {
  return pass.keep == Keep::Always || inside() == (pass.keep == Keep::Inside);
}

// Working space of the classification, one per thread.
struct Scratch {
  std::vector<Point2> points;  // of the piece or cell
  std::vector<Point2> walk;    // of a candidate element
  std::vector<mesh::ElementId> hits;
  std::vector<mesh::ElementId> tried;
};

// From this many elements whose boxes hold a piece's point on (long thin slanted cells), the
// pieces look first in the cells met at their own nodes.
constexpr std::size_t kManyHits = 64;

// Whether the strict interior point of the polygon of `points` lies strictly inside some element
// of `other`, whose cells of many nodes `prepared` holds (when given). `nodes` are the polygon's
// nodes in the overlay's numbering, where it is a piece and `near` is given: the cells met at
// them are tried first, once the box index has been seen to hold the point in many boxes (it
// holds any cell that holds the point, so the answer is the same).
bool point_inside_with(std::span<const Point2> points, std::span<const std::uint64_t> nodes,
                       const mesh::UMeshBase& other, const tools::SpatialIndex2& index, const PreparedCells* prepared,
                       LazyCellsAtNodes* near, Scratch& scratch) {
  const std::optional<Point2> x = geometry::Polygon(points).strict_interior_point();
  if (!x) return false;
  const mesh::Coords coords = other.coords_view();
  const mesh::ElementBlockBase* block = nullptr;
  const auto holds = [&](const mesh::ElementId& id) {
    if (block == nullptr || block->cell_type != id.type) {
      block = other.block(id.type);
      if (block == nullptr) mesh::stop("a candidate element of type " + std::string(mesh::name(id.type)) + " has no block");
    }
    // By the winding of the cell's walk: a keyhole's bridge or a slit of the other mesh, walked
    // there and back, leaves the region on both its sides inside.
    // (The winding's sign does not matter, so the walk is not turned first.)
    const mesh::Element cell = block->element(coords, id.index);
    if (prepared != nullptr) {
      if (const std::optional<bool> inside = prepared->contains(cell, *x, scratch.walk)) return *inside;
    }
    PreparedCells::points_of(cell, scratch.walk);
    return geometry::walk_contains(scratch.walk, *x);
  };
  const bool hinted = near != nullptr && !nodes.empty();
  if (hinted) {
    if (const CellsAtNodes* cells = near->ready(); cells != nullptr && cells->any(nodes, scratch.tried, holds)) return true;
  }
  containing_into(index, *x, scratch.hits);
  if (hinted && scratch.hits.size() >= kManyHits && near->ready() == nullptr) near->build();
  return std::any_of(scratch.hits.begin(), scratch.hits.end(), holds);
}

// What one chunk of cells keeps, in order: each kept piece or cell with its type and family,
// its nodes laid end to end (copies of nodes by their placeholders in `copies`).
struct KeptCells {
  struct Cell {
    ElementType type;
    std::uint64_t family;
    std::size_t end;  // of its nodes in `nodes`
  };
  std::vector<Cell> cells;
  std::vector<std::uint64_t> nodes;
  NodeCopies copies;

  void add(ElementType type, std::span<const std::uint64_t> cell_nodes, std::uint64_t family) {
    nodes.insert(nodes.end(), cell_nodes.begin(), cell_nodes.end());
    cells.push_back({type, family, nodes.size()});
  }
};

// From this many pieces on, the pieces of one cell are classified over the pool: one cell cut by
// a whole mesh (a comb over a grid) would otherwise classify them all on one thread.
constexpr std::size_t kPiecesOverThePool = 2 * mesh::kMinChunk;

// Whether the pass keeps the piece, whose nodes are in the overlay's coordinates.
bool keeps_piece(const Pass& pass, std::span<const std::uint64_t> piece, const mesh::Coords& overlay_coords,
                 Scratch& scratch) {
  return keeps(pass, [&] {
    scratch.points.clear();
    for (const std::uint64_t n : piece) {
      const auto p = overlay_coords.node(n);
      scratch.points.push_back({p[0], p[1]});
    }
    return point_inside_with(scratch.points, piece, *pass.other, *pass.other_index, pass.prepared, pass.near, scratch);
  });
}

// Whether the piece is the walk of its cell, either way round (the cut turns a clockwise cell),
// from any of its nodes; `ring` is working space. A walk through one node many times is not
// compared from each of them: its piece is taken as cut.
bool is_its_walk(std::span<const std::uint64_t> piece, std::span<const std::uint64_t> walk,
                 std::vector<std::uint64_t>& ring) {
  ring.clear();
  element_traits::for_each_polygon_edge(walk, [&](std::uint64_t a, std::uint64_t) { ring.push_back(a); });
  const std::size_t n = ring.size();
  if (n != piece.size() || n == 0) return false;
  constexpr int kStarts = 8;
  int starts = 0;
  for (std::size_t s = 0; s < n && starts < kStarts; ++s) {
    if (ring[s] != piece[0]) continue;
    ++starts;
    bool forward = true, backward = true;
    for (std::size_t i = 1; i < n && (forward || backward); ++i) {
      forward = forward && ring[(s + i) % n] == piece[i];
      backward = backward && ring[(s + n - i) % n] == piece[i];
    }
    if (forward || backward) return true;
  }
  return false;
}

// Cuts and classifies the cells [b, e) of one block into `out`; `given` is the block as given,
// whose node lists a cell left whole keeps.
void pass_cells(const Pass& pass, const element_traits::EdgeSplitMap& splits, const mesh::Coords& overlay_coords,
                const mesh::ElementBlockBase& block, const mesh::ElementBlockBase& given, std::size_t first_cell,
                std::size_t b, std::size_t e, KeptCells& out) {
  const mesh::Coords coords = pass.cells.coords_view();
  const mesh::Coords given_coords = pass.planar.given().coords_view();
  element_traits::CellCutter cutter;
  std::vector<mesh::ElementId> candidates;
  Scratch scratch;
  std::vector<Point2>& points = scratch.points;
  std::vector<std::uint8_t> kept;
  GivenIds ids;
  std::vector<std::uint64_t> numbered, ring;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto inside = [&] {
    return point_inside_with(points, {}, *pass.other, *pass.other_index, pass.prepared, nullptr, scratch);
  };
  for (std::size_t row = b; row < e; ++row) {
    const mesh::Element cell = block.element(coords, row);
    Point2 lo{kInf, kInf}, hi{-kInf, -kInf};
    points.clear();
    for (const std::uint64_t n : cell.nodes) {
      const auto p = cell.coords.node(n);
      points.push_back({p[0], p[1]});
      for (int a = 0; a < 2; ++a) {
        // A NaN coordinate fails both comparisons and leaves the box as it was.
        if (p[a] < lo[a]) lo[a] = p[a];
        if (p[a] > hi[a]) hi[a] = p[a];
      }
    }
    in_bounds_into(pass.edge_index, lo, hi, candidates);
    if (candidates.empty()) {
      // Not cut: the cell is classified and kept whole, with its own type and its nodes as given
      // (the planar reading's merged nodes are for cutting).
      const mesh::Element whole = given.element(given_coords, row);
      points.clear();
      for (const std::uint64_t n : whole.nodes) {
        const auto p = given_coords.node(n);
        points.push_back({p[0], p[1]});
      }
      if (keeps(pass, inside)) out.add(whole.type, whole.nodes, whole.family);
      continue;
    }
    const std::size_t k = first_cell + row;
    const std::span<const std::uint64_t> walk = pass.planar.walk(k, cell.nodes);
    const element_traits::CutFailure failure = cutter.cut(walk, splits, pass.other_edges, overlay_coords, candidates);
    if (failure != element_traits::CutFailure::None) {
      mesh::stop("the overlay cannot cut " + std::string(mesh::name(cell.type)) + " cell " + std::to_string(row) + " of " +
                 pass.name + ": " + element_traits::describe(failure));
    }
    const std::size_t count = cutter.num_pieces();
    if (count == 1 && is_its_walk(cutter.piece(0), walk, ring)) {
      // Cut into one piece that is the cell itself: not cut, and kept whole as given.
      if (keeps_piece(pass, cutter.piece(0), overlay_coords, scratch)) {
        const mesh::Element whole = given.element(given_coords, row);
        out.add(whole.type, whole.nodes, whole.family);
      }
      continue;
    }
    // The pieces in the numbers the cell gives, where those are not the cut's.
    const bool renumbers = pass.planar.renumbers(k);
    if (renumbers) ids.start(pass.planar, k, given.connectivity.index(row), cell.nodes, splits, overlay_coords);
    const auto add_piece = [&](std::size_t i) {
      const std::span<const std::uint64_t> piece = cutter.piece(i);
      out.add(ElementType::PGON, renumbers ? ids.number(piece, out.copies, numbered) : piece, cell.family);
    };
    if (count < kPiecesOverThePool || pass.keep == Keep::Always) {
      for (std::size_t i = 0; i < count; ++i) {
        if (keeps_piece(pass, cutter.piece(i), overlay_coords, scratch)) add_piece(i);
      }
      continue;
    }
    kept.assign(count, 0);
    mesh::parallel_chunks(count, mesh::kMinChunk, [&](std::size_t, std::size_t first, std::size_t end) {
      Scratch own;
      for (std::size_t i = first; i < end; ++i) kept[i] = keeps_piece(pass, cutter.piece(i), overlay_coords, own);
    });
    for (std::size_t i = 0; i < count; ++i) {
      if (kept[i]) add_piece(i);
    }
  }
}

// The cells are cut and classified over the pool, chunk by chunk, and what the chunks keep is
// appended in chunk order: the order of a walk over the cells, blocks in element-type order.
void run_pass(const Pass& pass, const element_traits::EdgeSplitMap& splits, mesh::UMeshBase& result) {
  const mesh::Coords overlay_coords = result.coords_view();
  std::vector<KeptCells> kept;
  std::size_t first_cell = 0;  // of the block, among the two-dimensional cells
  for (const auto& [type, block] : pass.cells.element_blocks) {
    if (mesh::dimension(type) != Dimension::D2) continue;
    const mesh::ElementBlockBase* given = pass.planar.given().block(type);
    if (given == nullptr || given->len() != block.len()) mesh::stop("the cells to cut are not those given");
    const std::size_t first = kept.size();
    kept.resize(first + mesh::chunk_count(block.len(), mesh::kMinChunk));
    mesh::parallel_chunks(block.len(), mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
      pass_cells(pass, splits, overlay_coords, block, *given, first_cell, b, e, kept[first + c]);
    });
    first_cell += block.len();
  }
  // Copies of nodes are numbered after the nodes there are, in order of first request.
  std::map<NodeCopies::Key, std::uint64_t> copies;
  std::vector<std::uint64_t> numbers;
  for (KeptCells& chunk : kept) {
    numbers.clear();
    for (const NodeCopies::Key& key : chunk.copies.keys()) {
      const auto [it, fresh] = copies.try_emplace(key, result.num_nodes());
      if (fresh) {
        const auto row = result.coords_view().node(key.node);
        const std::vector<double> point(row.begin(), row.end());
        result.append_coord(point);
      }
      numbers.push_back(it->second);
    }
    if (!numbers.empty()) {
      for (std::uint64_t& n : chunk.nodes) {
        if (n >= NodeCopies::kPlaceholder) n = numbers[n - NodeCopies::kPlaceholder];
      }
    }
    std::size_t begin = 0;
    for (const auto& cell : chunk.cells) {
      result.add_element(cell.type, std::span(chunk.nodes).subspan(begin, cell.end - begin), cell.family);
      begin = cell.end;
    }
  }
}

}  // namespace

mesh::UMeshBase overlay(const mesh::UMeshBase& mesh1, mesh::UMeshBase mesh2, OverlayOperation operation) {
  const Keep keep1 = first_pass_keep(operation);
  const bool two_passes = operation == OverlayOperation::Union || operation == OverlayOperation::SymmetricDifference;

  // What cannot be cut is refused before anything is read: cells that cross themselves or use
  // coordinates that are not finite, and cells too fine for their coordinates where they meet
  // the other mesh.
  const CheckedCells checked1 = check_overlay_cells(mesh1, "mesh1");
  const CheckedCells checked2 = check_overlay_cells(mesh2, "mesh2");
  refuse_too_fine(checked1.too_fine, mesh2, "mesh1");
  refuse_too_fine(checked2.too_fine, mesh1, "mesh2");

  // Each mesh as the planar subdivision it describes: its coincident nodes one, its hanging nodes
  // on the edges they lie in (its cells that touch themselves searched for their own; mesh2's
  // cells keep their places through the merge). Mesh2's nodes merged onto mesh1's are one with
  // them, but where copies of a node in mesh2 (a crack's two sides) would all take one node of
  // mesh1, only one does: the others keep their numbers, and are one with it for the cut only, so
  // the crack stays open.
  const PlanarCells planar1(mesh1, checked1.touching);
  const MergedApart mesh2_merged = merge_on_reference_apart(std::move(mesh2), planar1.mesh().view());
  const PlanarCells planar2(mesh2_merged.mesh, checked2.touching, mesh2_merged.one_point);
  const mesh::UMeshBase& cells1 = planar1.mesh();
  const mesh::UMeshBase& merged = planar2.mesh();
  const mesh::UMeshBase& edges1 = planar1.edges();
  const mesh::UMeshBase& edges2 = planar2.edges();
  const tools::SpatialIndex2 edge_index2 = tools::bvh2(edges2.view());
  std::optional<tools::SpatialIndex2> edge_index1;
  if (two_passes) edge_index1 = tools::bvh2(edges1.view());

  // The index over the merged mesh's elements does not depend on the edge intersection: both
  // are built at once (a stop of the intersection comes first, as it would in sequence).
  std::optional<std::pair<mesh::UMeshBase, element_traits::EdgeSplitMap>> stage;
  std::optional<tools::SpatialIndex2> merged_index;
  std::optional<PreparedCells> prepared2;
  mesh::parallel_invoke([&] { stage = compute_overlay(edges1, edges2, edge_index2); },
                        [&] {
                          if (operation == OverlayOperation::Imprint) return;
                          merged_index = tools::bvh2(merged.view());
                          prepared2.emplace(merged);
                        });
  auto& [result, splits] = *stage;

  LazyCellsAtNodes near2(merged, splits, result.num_nodes());
  run_pass({planar1, cells1, edges2, edge_index2, &merged, merged_index ? &*merged_index : nullptr,
            prepared2 ? &*prepared2 : nullptr, &near2, keep1, "mesh1"},
           splits, result);
  merged_index.reset();
  prepared2.reset();
  if (two_passes) {
    const tools::SpatialIndex2 mesh1_index = tools::bvh2(cells1.view());
    const PreparedCells prepared1(cells1);
    LazyCellsAtNodes near1(cells1, splits, result.num_nodes());
    run_pass({planar2, merged, edges1, *edge_index1, &cells1, &mesh1_index, &prepared1, &near1, Keep::Outside, "mesh2"},
             splits, result);
  }
  return std::move(result);
}

geometry::Polygon cell_points(const mesh::Element& element) {
  geometry::Polygon polygon = element_traits::to_polygon2(element);
  if (polygon.signed_area() < 0.0) polygon.reverse();
  return polygon;
}

bool point_inside(std::span<const Point2> points, const mesh::UMeshBase& other, const tools::SpatialIndex2& index) {
  Scratch scratch;
  return point_inside_with(points, {}, other, index, nullptr, nullptr, scratch);
}

bool cell_inside(const mesh::Element& cell, const mesh::UMeshBase& other, const tools::SpatialIndex2& index) {
  return point_inside(element_traits::coords2(cell), other, index);
}

}  // namespace velkran::modify
