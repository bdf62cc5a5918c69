#include "tools/transfer/conservative_p0.h"

#include <cmath>
#include <string>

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

// The cell's boundary polygon, counter-clockwise, and the absolute value of its signed area.
geometry::Polygon ccw_polygon(const mesh::Element& e, double* measure = nullptr) {
  geometry::Polygon p = element_traits::boundary_polygon2(e);
  const double area = p.signed_area();
  if (area < 0.0 && p.size() >= 2) p.reverse();
  if (measure != nullptr) *measure = std::abs(area);
  return p;
}

struct Scratch2 {
  std::vector<overlap::Candidate> hits;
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
      double measure = 0.0;
      const geometry::Polygon polygon = ccw_polygon(block.element(target_coords, i), &measure);
      if (!(measure > 0.0)) return measure;
      SpatialIndex2::Point lo, hi;
      if (!overlap::padded_box<2>(polygon.vertices(), kQueryPad2, lo, hi)) return measure;
      overlap::gather_candidates(index, lo, hi, ElementType::TRI3, ElementType::PGON, s.hits);
      if (s.hits.empty()) return measure;
      s.window.assign(polygon.vertices());
      const double threshold = overlap::drop_threshold(kMinArea, measure);
      for (const auto& c : s.hits) {
        const geometry::Polygon cell = ccw_polygon(cells.block(c.type).element(source_coords, c.index));
        const double area = s.window.overlap_area(cell.vertices(), s.clip);
        if (area > threshold) entries.add(cells.number(c.type, c.index), area);
      }
      return measure;
    });
    out.emplace_back(type, std::move(rows));
  }
  return out;
}

}  // namespace velkran::tools::transfer::conservative_p0
