#include "tools/transfer/conservative_p0.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "element_traits/element_geo.h"
#include "geometry/frame.h"
#include "geometry/polygon.h"
#include "geometry/polygon_clip.h"
#include "mesh/stop.h"
#include "tools/spatial_index.h"
#include "tools/transfer/cell_checks.h"
#include "tools/transfer/overlap_sweep.h"

namespace velkran::tools::transfer::conservative_p0 {

using mesh::ElementType;
using mesh::stop;

namespace {

[[noreturn]] void stop_not_full_dimensional(const char* which, mesh::Dimension dim, std::uint64_t space) {
  stop(std::string(which) +
       " mesh should be full-dimensional (topological dimension = space dimension), got topological " +
       mesh::debug_string(dim) + " in a " + std::to_string(space) + "D space");
}

// The vertices v relative to `origin` into `local`; returns the extent of their own frame (their
// largest coordinate difference to the first of them). Differences of nearby doubles are exact, so
// a cell far from (0, 0) loses nothing before the area or the clipping starts. Kept out of line:
// inlined into the sweep, its running maximum would live in memory.
[[gnu::noinline]] double local_points(std::span<const geometry::Point2> v, const geometry::Point2& origin,
                                      std::vector<geometry::Point2>& local) {
  local.resize(v.size());
  double extent = 0.0;
  for (std::size_t k = 0; k < v.size(); ++k) {
    local[k] = {v[k][0] - origin[0], v[k][1] - origin[1]};
    extent = geometry::larger(geometry::larger(extent, std::abs(local[k][0] - local[0][0])), std::abs(local[k][1] - local[0][1]));
  }
  return extent;
}

// The points of the boundary walk of a cell of these nodes as stored (element_traits::
// boundary_polygon2's), into `points`, read straight from the coordinates: the cell is not built
// as a polygon for every pair.
void walk_points(std::span<const std::uint64_t> nodes, ElementType type, const mesh::Coords& coords,
                 std::vector<geometry::Point2>& points) {
  const auto walk = element_traits::boundary_walk(type);
  const std::size_t k = walk.empty() ? nodes.size() : walk.size();
  points.resize(k);
  for (std::size_t j = 0; j < k; ++j) {
    const auto p = coords.node(walk.empty() ? nodes[j] : nodes[walk[j]]);
    points[j] = {p[0], p[1]};
  }
}

// Turns the points counter-clockwise; returns the absolute value of their signed area and whether
// they were turned.
std::pair<double, bool> turned_ccw(std::vector<geometry::Point2>& local) {
  const double area = geometry::signed_area(local);
  const bool turned = area < 0.0 && local.size() >= 2;
  if (turned) std::reverse(local.begin(), local.end());
  return {std::abs(area), turned};
}

// The vertices v as stored, turned counter-clockwise where `turned`, into `stored`.
void stored_ccw(std::span<const geometry::Point2> v, bool turned, std::vector<geometry::Point2>& stored) {
  stored.assign(v.begin(), v.end());
  if (turned) std::reverse(stored.begin(), stored.end());
}

// A pair of cells meets as geometry::meeting decides: the much smaller one clipped in its own
// frame; two of like size in the target's frame, the source clipped by the target's window, whose
// preparation serves every candidate.

struct Scratch2 {
  std::vector<overlap::Candidate> hits;
  std::vector<geometry::Point2> target_stored, target;  // the target cell, as stored and in its frame
  std::vector<geometry::Point2> source_walk;            // a candidate as stored
  std::vector<geometry::Point2> source_stored, source;  // the same turned counter-clockwise, and in the pair's frame
  geometry::ClipWindow window;         // the target
  geometry::ClipWindow source_window;  // a candidate much larger than the target
  geometry::PolygonClipBuffers clip;
};

// A source cell of many nodes, prepared once: its window (turned counter-clockwise as its own
// frame has it), and its extent and area in that frame.
struct LargeSource {
  geometry::ClipWindow window;
  double extent = 0.0;
  double measure = 0.0;
};

// Whether a source cell of these nodes is prepared once for all pairs.
bool large(std::span<const std::uint64_t> nodes) { return nodes.size() > geometry::ClipWindow::kIndexedEdges; }

// The source cells of many nodes, each prepared the first time a pair meets it, by whichever chunk
// meets it first, and kept for every later pair: such a cell costs each pair the edges near the
// other cell, not its own length, as source as it does as target, whose window is prepared once
// for its row.
class LargeSources {
 public:
  explicit LargeSources(std::size_t n_src) : n_src_(n_src) {}
  LargeSources(const LargeSources&) = delete;
  LargeSources& operator=(const LargeSources&) = delete;
  ~LargeSources() {
    if (!slots_) return;
    for (std::size_t k = 0; k < n_src_; ++k) delete slots_[k].load(std::memory_order_relaxed);
  }
  // Source cell `number`, prepared by `make()` if no chunk has yet (when two prepare it at once,
  // the same from the same cell, the first one kept serves both).
  template <class Make>
  const LargeSource& get(std::uint64_t number, const Make& make) {
    mesh::check_index(number, n_src_, "source cell");
    // The slots are made for the first cell kept: most operators keep none.
    std::call_once(made_, [&] { slots_ = std::make_unique<std::atomic<const LargeSource*>[]>(n_src_); });
    if (const LargeSource* kept = slots_[number].load(std::memory_order_acquire)) return *kept;
    auto made = std::make_unique<LargeSource>(make());
    const LargeSource* expected = nullptr;
    if (slots_[number].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *expected;
  }

 private:
  std::size_t n_src_;
  std::once_flag made_;
  std::unique_ptr<std::atomic<const LargeSource*>[]> slots_;
};

}  // namespace

TransferOperator prepare(const mesh::UMeshView& source, const mesh::UMeshView& target) {
  const ValidatedDims dims = validated_dims(source, target, "Conservative P0");
  if (mesh::to_int(dims.src_dim) != dims.space_dim) stop_not_full_dimensional("Source", dims.src_dim, dims.space_dim);
  if (mesh::to_int(dims.target_dim) != dims.space_dim) {
    stop_not_full_dimensional("Target", dims.target_dim, dims.space_dim);
  }
  check_cells(source, "source", dims.space_dim);
  check_cells(target, "target", dims.space_dim);
  const SourceNumbering numbering = number_source_cells(source, dims.src_dim);
  Rows data = dims.space_dim == 2 ? build_overlap_2d(source, target, numbering)
                                  : build_overlap_3d(source, target, numbering);
  return {ConservativeP0{}, dims.src_dim, dims.target_dim, numbering.n_src, std::move(data)};
}

Rows build_overlap_2d(const mesh::UMeshView& source, const mesh::UMeshView& target, const SourceNumbering& numbering) {
  const mesh::Coords target_coords = target.coords_view();
  const mesh::Coords source_coords = source.coords_view();
  element_traits::require_coordinate_width(target_coords, 2);
  const SpatialIndex2 index = bvh2(source);
  const overlap::SourceCells cells(source, numbering);
  LargeSources large_sources(numbering.n_src);

  Rows out;
  for (const auto& [type, block] : target.element_blocks) {
    if (type < ElementType::TRI3 || type > ElementType::PGON) continue;
    RowSparse rows = overlap::build_rows<Scratch2>(block.len(), [&](std::size_t i, Scratch2& s, overlap::Entries& entries) {
      const geometry::Polygon polygon = element_traits::boundary_polygon2(block.element(target_coords, i));
      const auto tv = polygon.vertices();
      if (tv.size() < 3) return 0.0;  // no area
      // The target in its own frame, at its first point.
      const geometry::Point2 origin = tv[0];
      const double extent = local_points(tv, origin, s.target);
      const auto [measure, target_turned] = turned_ccw(s.target);
      if (!(measure > 0.0)) return measure;
      SpatialIndex2::Point lo, hi;
      if (!overlap::padded_box<2>(tv, lo, hi)) return measure;
      overlap::gather_candidates(index, lo, hi, ElementType::TRI3, ElementType::PGON, s.hits);
      if (s.hits.empty()) return measure;
      // The target's window, prepared for the first candidate it clips (none where every
      // candidate is much larger and clips it).
      bool window_ready = false;
      const auto target_window = [&]() -> const geometry::ClipWindow& {
        if (!window_ready) {
          stored_ccw(tv, target_turned, s.target_stored);
          s.window.assign(s.target_stored, origin, extent);
          window_ready = true;
        }
        return s.window;
      };
      for (const auto& c : s.hits) {
        const mesh::ElementBlockBase& source_block = cells.block(c.type);
        const std::uint64_t number = cells.number(c.type, c.index);
        const auto source_nodes = source_block.connectivity.index(c.index);
        if (large(source_nodes)) {
          const LargeSource& source = large_sources.get(number, [&] {
            const geometry::Polygon sp = element_traits::boundary_polygon2(source_block.element(source_coords, c.index));
            const auto v = sp.vertices();
            // Turned as its own frame has it: the window serves every later pair, and a source
            // whose area is within rounding of zero may have either sign in the frames of the
            // targets that meet it.
            LargeSource made;
            made.extent = local_points(v, v[0], s.source_stored);
            const auto [area, turned] = turned_ccw(s.source_stored);
            made.measure = area;
            stored_ccw(v, turned, s.source_stored);
            made.window.assign(s.source_stored);
            return made;
          });
          if (!geometry::meeting(extent, source.extent, geometry::CheaperCut::kSecond).cut_second) {
            // Much larger than the target: the target clipped by it, in the target's frame.
            const double area = source.window.overlap_area(s.target, origin, extent, s.clip);
            if (area > overlap::drop_threshold(geometry::kAreaNoiseFraction, measure, source.measure)) {
              entries.add(number, area);
            }
            continue;
          }
        }
        walk_points(source_nodes, c.type, source_coords, s.source_walk);
        const std::span<const geometry::Point2> v = s.source_walk;
        if (v.size() < 3) continue;  // no area to share
        // The source in the target's frame, and moved to its own where they meet there (a much
        // smaller source).
        const double source_extent = local_points(v, origin, s.source);
        const geometry::Meeting m = geometry::meeting(extent, source_extent, geometry::CheaperCut::kSecond);
        if (m.in_second) local_points(v, v[0], s.source);
        const auto [source_measure, source_turned] = turned_ccw(s.source);
        double area = 0.0;
        if (!m.cut_second) {
          // A much larger source: the target clipped by it, in the target's frame.
          stored_ccw(v, source_turned, s.source_stored);
          if (geometry::is_convex_ccw(s.source)) {
            area = geometry::convex_overlap_area(s.target, origin, extent, s.source_stored, s.clip);
          } else {
            s.source_window.assign(s.source_stored);
            area = s.source_window.overlap_area(s.target, origin, extent, s.clip);
          }
        } else if (m.in_second) {
          area = target_window().overlap_area(s.source, v[0], source_extent, s.clip);
        } else {
          area = target_window().overlap_area(s.source, s.clip);
        }
        if (area > overlap::drop_threshold(geometry::kAreaNoiseFraction, measure, source_measure)) {
          entries.add(number, area);
        }
      }
      return measure;
    });
    out.emplace_back(type, std::move(rows));
  }
  return out;
}

}  // namespace velkran::tools::transfer::conservative_p0
