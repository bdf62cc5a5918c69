#include "tools/transfer/conservative_p0.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "element_traits/element_geo.h"
#include "geometry/frame.h"
#include "geometry/polygon.h"
#include "geometry/polygon_clip.h"
#include "mesh/stop.h"
#include "tools/spatial_index.h"
#include "tools/transfer/overlap_sweep.h"

namespace velkran::tools::transfer::conservative_p0 {

using mesh::ElementType;
using mesh::stop;

namespace {

// Overlap areas at or below this fraction of the smaller cell's area are rounding noise.
constexpr double kMinArea = 1e-15;
// Query boxes grow by this fraction of their widest side.
constexpr double kQueryPad2 = 1e-6;

[[noreturn]] void stop_not_full_dimensional(const char* which, mesh::Dimension dim, std::uint64_t space) {
  stop(std::string(which) +
       " mesh should be full-dimensional (topological dimension = space dimension), got topological " +
       mesh::debug_string(dim) + " in a " + std::to_string(space) + "D space");
}

// The vertices of p, turned counter-clockwise, into `stored`, and relative to `origin` into
// `local`; returns the absolute value of the signed area. Differences of nearby doubles are exact,
// so a cell far from (0, 0) loses nothing before the area or the clipping starts.
double ccw_polygon(const geometry::Polygon& p, const geometry::Point2& origin, std::vector<geometry::Point2>& stored,
                   std::vector<geometry::Point2>& local) {
  const auto v = p.vertices();
  stored.assign(v.begin(), v.end());
  local.clear();
  for (const auto& q : stored) local.push_back({q[0] - origin[0], q[1] - origin[1]});
  const double area = geometry::signed_area(local);
  if (area < 0.0 && local.size() >= 2) {
    std::reverse(stored.begin(), stored.end());
    std::reverse(local.begin(), local.end());
  }
  return std::abs(area);
}

// The points moved by -origin into `out`; returns the extent of their own frame. Kept out of line:
// inlined into the sweep, its running maximum would live in memory.
[[gnu::noinline]] double moved_points(std::span<const geometry::Point2> v, const geometry::Point2& origin,
                                      std::vector<geometry::Point2>& out) {
  out.clear();
  for (const auto& q : v) out.push_back({q[0] - origin[0], q[1] - origin[1]});
  return geometry::Frame2::of(out).extent();
}

// A pair of cells meets in the frame of the smaller one, which is also the polygon clipped: its
// points are then exact differences of its own size, and only the larger one's (the window's)
// points carry the rounding of the distance between them. Cells of about one size (neither much
// smaller than the other, geometry::much_smaller) meet in the target's frame, the source clipped
// by the target's window, whose preparation serves every candidate.

struct Scratch2 {
  std::vector<overlap::Candidate> hits;
  std::vector<geometry::Point2> target_stored, target;  // the target cell, as stored and in its frame
  std::vector<geometry::Point2> source_stored, source;  // a candidate, as stored and in the pair's frame
  geometry::ClipWindow window;         // the target
  geometry::ClipWindow source_window;  // a candidate much larger than the target
  geometry::PolygonClipBuffers clip;
};

}  // namespace

TransferOperator prepare(const mesh::UMeshView& source, const mesh::UMeshView& target) {
  const ValidatedDims dims = validated_dims(source, target, "Conservative P0");
  if (mesh::to_int(dims.src_dim) != dims.space_dim) stop_not_full_dimensional("Source", dims.src_dim, dims.space_dim);
  if (mesh::to_int(dims.target_dim) != dims.space_dim) {
    stop_not_full_dimensional("Target", dims.target_dim, dims.space_dim);
  }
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

  Rows out;
  for (const auto& [type, block] : target.element_blocks) {
    if (type < ElementType::TRI3 || type > ElementType::PGON) continue;
    RowSparse rows = overlap::build_rows<Scratch2>(block.len(), [&](std::size_t i, Scratch2& s, overlap::Entries& entries) {
      const geometry::Polygon polygon = element_traits::boundary_polygon2(block.element(target_coords, i));
      const geometry::Frame2 frame = geometry::Frame2::of(polygon.vertices());
      const double measure = ccw_polygon(polygon, frame.origin(), s.target_stored, s.target);
      if (!(measure > 0.0)) return measure;
      SpatialIndex2::Point lo, hi;
      if (!overlap::padded_box<2>(polygon.vertices(), kQueryPad2, lo, hi)) return measure;
      overlap::gather_candidates(index, lo, hi, ElementType::TRI3, ElementType::PGON, s.hits);
      if (s.hits.empty()) return measure;
      s.window.assign(s.target_stored, frame.origin());
      for (const auto& c : s.hits) {
        const geometry::Polygon sp = element_traits::boundary_polygon2(cells.block(c.type).element(source_coords, c.index));
        // The source in the target's frame, and its own frame's extent.
        const auto v = sp.vertices();
        const double source_extent = moved_points(v, frame.origin(), s.source);
        const double signed_measure = geometry::signed_area(s.source);
        const bool clockwise = signed_measure < 0.0;
        if (clockwise) std::reverse(s.source.begin(), s.source.end());
        const double source_measure = std::abs(signed_measure);
        double area = 0.0;
        if (geometry::much_smaller(source_extent, frame.extent())) {
          // A much smaller source: clipped in its own frame by the target moved there.
          moved_points(v, v[0], s.source);
          if (clockwise) std::reverse(s.source.begin(), s.source.end());
          area = s.window.overlap_area(s.source, v[0], s.clip);
        } else if (geometry::much_smaller(frame.extent(), source_extent)) {
          // A much larger source: the target clipped by it, in the target's frame.
          s.source_stored.assign(v.begin(), v.end());
          if (clockwise) std::reverse(s.source_stored.begin(), s.source_stored.end());
          s.source_window.assign(s.source_stored, frame.origin());
          area = s.source_window.overlap_area(s.target, s.clip);
        } else {
          area = s.window.overlap_area(s.source, s.clip);
        }
        if (area > overlap::drop_threshold(kMinArea, measure, source_measure)) {
          entries.add(cells.number(c.type, c.index), area);
        }
      }
      return measure;
    });
    out.emplace_back(type, std::move(rows));
  }
  return out;
}

}  // namespace velkran::tools::transfer::conservative_p0
