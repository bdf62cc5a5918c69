#include "tools/transfer/conservative_p0.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "element_traits/element_geo.h"
#include "geometry/polygon.h"
#include "geometry/polygon_clip.h"
#include "mesh/stop.h"
#include "tools/spatial_index.h"
#include "tools/transfer/overlap_sweep.h"

namespace velkran::tools::transfer::conservative_p0 {

using mesh::ElementType;
using mesh::stop;

namespace {

// Overlap areas at or below this fraction of the target's area are rounding noise.
constexpr double kMinArea = 1e-15;
// Query boxes grow by this fraction of their widest side.
constexpr double kQueryPad2 = 1e-6;

[[noreturn]] void stop_not_full_dimensional(const char* which, mesh::Dimension dim, std::uint64_t space) {
  stop(std::string(which) +
       " mesh should be full-dimensional (topological dimension = space dimension), got topological " +
       mesh::debug_string(dim) + " in a " + std::to_string(space) + "D space");
}

// The polygon moved by -origin into `out`, turned counter-clockwise; returns the absolute value
// of its signed area. Differences of nearby doubles are exact, so a cell far from (0, 0) loses
// nothing before the area or the clipping starts.
double local_ccw_polygon(const geometry::Polygon& p, const geometry::Point2& origin, std::vector<geometry::Point2>& out) {
  out.clear();
  for (const auto& v : p.vertices()) out.push_back({v[0] - origin[0], v[1] - origin[1]});
  const double area = geometry::signed_area(out);
  if (area < 0.0 && out.size() >= 2) std::reverse(out.begin(), out.end());
  return std::abs(area);
}

struct Scratch2 {
  std::vector<overlap::Candidate> hits;
  std::vector<geometry::Point2> target, source;  // moved to the target cell's first vertex
  geometry::ClipWindow window;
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
      // Every pair is computed relative to the target cell's first vertex.
      const geometry::Polygon polygon = element_traits::boundary_polygon2(block.element(target_coords, i));
      const geometry::Point2 origin = polygon.empty() ? geometry::Point2{0.0, 0.0} : polygon.vertices()[0];
      const double measure = local_ccw_polygon(polygon, origin, s.target);
      if (!(measure > 0.0)) return measure;
      SpatialIndex2::Point lo, hi;
      if (!overlap::padded_box<2>(polygon.vertices(), kQueryPad2, lo, hi)) return measure;
      overlap::gather_candidates(index, lo, hi, ElementType::TRI3, ElementType::PGON, s.hits);
      if (s.hits.empty()) return measure;
      s.window.assign(s.target);
      const double threshold = overlap::drop_threshold(kMinArea, measure);
      for (const auto& c : s.hits) {
        local_ccw_polygon(element_traits::boundary_polygon2(cells.block(c.type).element(source_coords, c.index)), origin,
                          s.source);
        const double area = s.window.overlap_area(s.source, s.clip);
        if (area > threshold) entries.add(cells.number(c.type, c.index), area);
      }
      return measure;
    });
    out.emplace_back(type, std::move(rows));
  }
  return out;
}

}  // namespace velkran::tools::transfer::conservative_p0
