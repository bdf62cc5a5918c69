#include "modify/overlay.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "element_traits/cut.h"
#include "element_traits/element_geo.h"
#include "mesh/stop.h"
#include "modify/overlay_edges.h"
#include "modify/overlay_merge.h"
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

// One pass over the two-dimensional cells of one mesh: cut each by the other mesh's edges and
// append the pieces (or the whole cell) that `keep` accepts against the other mesh.
struct Pass {
  const mesh::UMeshBase& cells;
  const mesh::UMeshBase& other_edges;
  const tools::SpatialIndex2& edge_index;
  const mesh::UMeshBase* other;  // classification target; unused when keep is Always
  const tools::SpatialIndex2* other_index;
  Keep keep;
};

// Whether the pass keeps a piece; `inside` runs only when the answer depends on it.
template <class Inside>
bool keeps(const Pass& pass, Inside&& inside) {
  return pass.keep == Keep::Always || inside() == (pass.keep == Keep::Inside);
}

void run_pass(const Pass& pass, const element_traits::EdgeSplitMap& splits, mesh::UMeshBase& result) {
  const mesh::Coords overlay_coords = result.coords_view();
  std::vector<Point2> points;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  pass.cells.elements_of_dim(Dimension::D2, [&](const mesh::Element& cell) {
    Point2 lo{kInf, kInf}, hi{-kInf, -kInf};
    for (const std::uint64_t n : cell.nodes) {
      const auto p = cell.coords.node(n);
      for (int a = 0; a < 2; ++a) {
        // A NaN coordinate fails both comparisons and leaves the box as it was.
        if (p[a] < lo[a]) lo[a] = p[a];
        if (p[a] > hi[a]) hi[a] = p[a];
      }
    }
    const mesh::ElementIds candidates = pass.edge_index.in_bounds(lo, hi);
    const auto pieces = element_traits::cut_with_intersections(cell, splits, pass.other_edges, overlay_coords, candidates);
    if (!pieces) {
      if (keeps(pass, [&] { return cell_inside(cell, *pass.other, *pass.other_index); })) {
        result.add_element(cell.type, cell.nodes, cell.family);
      }
      return;
    }
    pieces->for_each_row([&](std::span<const std::uint64_t> piece) {
      points.clear();
      for (const std::uint64_t n : piece) {
        const auto p = overlay_coords.node(n);
        points.push_back({p[0], p[1]});
      }
      if (keeps(pass, [&] { return point_inside(points, *pass.other, *pass.other_index); })) {
        result.add_element(ElementType::PGON, piece, cell.family);
      }
    });
  });
}

}  // namespace

mesh::UMeshBase overlay(const mesh::UMeshBase& mesh1, mesh::UMeshBase mesh2, OverlayOperation operation) {
  const Keep keep1 = first_pass_keep(operation);
  const bool two_passes = operation == OverlayOperation::Union || operation == OverlayOperation::SymmetricDifference;

  const mesh::UMeshBase merged = merge_on_reference_coords(std::move(mesh2), mesh1.view());
  const mesh::UMeshBase edges1 = tools::compute_descending(mesh1.view(), Dimension::D2, Dimension::D1);
  const mesh::UMeshBase edges2 = tools::compute_descending(merged.view(), Dimension::D2, Dimension::D1);
  const tools::SpatialIndex2 edge_index2 = tools::bvh2(edges2.view());
  std::optional<tools::SpatialIndex2> edge_index1;
  if (two_passes) edge_index1 = tools::bvh2(edges1.view());

  auto [result, splits] = compute_overlay(edges1, edges2, edge_index2);

  {
    std::optional<tools::SpatialIndex2> merged_index;
    if (operation != OverlayOperation::Imprint) merged_index = tools::bvh2(merged.view());
    run_pass({mesh1, edges2, edge_index2, &merged, merged_index ? &*merged_index : nullptr, keep1}, splits, result);
  }
  if (two_passes) {
    const tools::SpatialIndex2 mesh1_index = tools::bvh2(mesh1.view());
    run_pass({merged, edges1, *edge_index1, &mesh1, &mesh1_index, Keep::Outside}, splits, result);
  }
  return std::move(result);
}

geometry::Polygon cell_points(const mesh::Element& element) {
  geometry::Polygon polygon = element_traits::to_polygon2(element);
  if (polygon.signed_area() < 0.0) polygon.reverse();
  return polygon;
}

bool point_inside(std::span<const Point2> points, const mesh::UMeshBase& other, const tools::SpatialIndex2& index) {
  const std::optional<Point2> x = geometry::Polygon(points).strict_interior_point();
  if (!x) return false;
  const mesh::Coords coords = other.coords_view();
  for (const auto& [type, rows] : index.intersects((*x)[0], (*x)[1]).ids) {
    const mesh::ElementBlockBase* block = other.block(type);
    if (block == nullptr) mesh::stop("a candidate element of type " + std::string(mesh::name(type)) + " has no block");
    for (const std::uint64_t row : rows) {
      if (cell_points(block->element(coords, row)).contains_stable((*x)[0], (*x)[1])) return true;
    }
  }
  return false;
}

bool cell_inside(const mesh::Element& cell, const mesh::UMeshBase& other, const tools::SpatialIndex2& index) {
  return point_inside(element_traits::coords2(cell), other, index);
}

}  // namespace velkran::modify
