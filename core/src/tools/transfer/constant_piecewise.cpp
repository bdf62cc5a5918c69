#include "tools/transfer/constant_piecewise.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "element_traits/element_geo.h"
#include "element_traits/element_topo.h"
#include "element_traits/fan_surface.h"
#include "geometry/closed_containment.h"
#include "geometry/polygon.h"
#include "geometry/polyhedron.h"
#include "mesh/array_buffer.h"
#include "mesh/stop.h"
#include "tools/spatial_index.h"

namespace velkran::tools::transfer::constant_piecewise {

using mesh::Dimension;
using mesh::Element;
using mesh::ElementId;
using mesh::ElementType;
using mesh::stop;

namespace {

// Cells bounded by straight edges (2-D) or by faces through their corner nodes (3-D) hold their
// closed region; the quadratic cells keep the strict tests below.
bool has_straight_boundary(ElementType t) {
  switch (t) {
    case ElementType::TRI3:
    case ElementType::QUAD4:
    case ElementType::PGON:
    case ElementType::TET4:
    case ElementType::HEX8:
    case ElementType::PHED:
      return true;
    default:
      return false;
  }
}

// The closed polygon through the cell's nodes in order: a point on an edge or a vertex is held.
// A cell of fewer than three nodes has no area and holds nothing.
bool closed_contains_point2(const Element& cell, const geometry::Point2& p) {
  const std::size_t n = cell.nodes.size();
  if (n < 3) return false;
  element_traits::require_coordinate_width(cell.coords, 2);
  const auto point = [&](std::uint64_t node) {
    const auto row = cell.coords.node(node);
    return geometry::Point2{row[0], row[1]};
  };
  geometry::ClosedPolygonTest test(p);
  const geometry::Point2 first = point(cell.nodes[0]);
  geometry::Point2 prev = first;
  for (std::size_t k = 1; k < n && !test.on_boundary(); ++k) {
    const geometry::Point2 cur = point(cell.nodes[k]);
    test.edge(prev, cur);
    prev = cur;
  }
  test.edge(prev, first);
  return test.contains();
}

// The closed region bounded by the cell's fan surface (element_traits/fan_surface.h): two cells
// that share a face see one surface there, even where the face is not planar, and a point near it
// falls in one of them or on it, never between. Whether a
// point lies on a face is decided against the face, not the fan, whose triangles may stick out
// of a non-convex face.
bool closed_contains_point3(const Element& cell, const geometry::Point3& p) {
  element_traits::require_coordinate_width(cell.coords, 3);
  geometry::ClosedSurfaceTest test(p);
  element_traits::for_each_fan_face(cell, [&](std::span<const std::uint64_t> face, std::size_t m) {
    if (test.on_boundary()) return;
    const std::size_t k = face.size();
    const auto corner = [&](std::size_t i) {
      const auto row = cell.coords.node(face[(m + i) % k]);
      return geometry::Point3{row[0], row[1], row[2]};
    };
    test.face(geometry::FaceCorners(k, corner));
  });
  return test.contains();
}

// Quadratic cells: strictly inside the polygon walked along the boundary nodes.
bool strictly_contains_point2(const Element& cell, double x, double y) {
  geometry::Polygon polygon = element_traits::boundary_polygon2(cell);
  if (polygon.signed_area() < 0.0) polygon.reverse();
  return polygon.contains_stable(x, y);
}

// Quadratic cells: the parity of the +x ray's crossings with the faces.
bool ray_parity_contains_point3(const Element& cell, const geometry::Point3& p) {
  const std::vector<geometry::Point3> points = element_traits::coords3(cell);
  std::vector<std::uint64_t> nodes;
  nodes.reserve(points.size());
  for (const auto n : cell.nodes) {
    if (n != mesh::kFaceSeparator) nodes.push_back(n);
  }
  bool inside = false;
  std::vector<std::uint64_t> face_local;
  element_traits::for_each_subentity(cell.type, cell.nodes, Dimension::D1, [&](ElementType, std::span<const std::uint64_t> face) {
    if (face.size() < 3) return;
    face_local.clear();
    for (const auto n : face) {
      // A node listed several times (once per face of a polyhedron) takes its last position.
      std::size_t k = nodes.size();
      while (k > 0 && nodes[k - 1] != n) --k;
      if (k == 0) stop("face node " + std::to_string(n) + " is not a node of the element");
      face_local.push_back(k - 1);
    }
    inside ^= geometry::polyhedron::ray_crosses_face(face_local, points, p);
  });
  return inside;
}

// The located source cell of one target point: the smallest containing (type, index).
template <class Index, class Point>
std::optional<ElementId> locate(const mesh::UMeshView& source, const Index& index, const Point& p, Dimension src_dim) {
  std::optional<ElementId> best;
  const mesh::Coords coords = source.coords_view();
  index.for_each_containing(p, [&](const auto& b) {
    if (mesh::dimension(b.type) != src_dim) return;
    const ElementId id{b.type, b.index};
    if (best && !(id < *best)) return;
    const auto* block = source.block(b.type);
    if (block == nullptr) stop("a located source cell has no block");
    if (contains_point(block->element(coords, b.index), p)) best = id;
  });
  return best;
}

[[noreturn]] void stop_point_location(PointLocation location) {
  stop(location == PointLocation::Barycenter ? "not yet implemented: PointLocation::Barycenter is not implemented yet"
                                             : "not yet implemented: PointLocation::StrictInterior is not implemented yet");
}

}  // namespace

bool contains_point(const Element& cell, std::span<const double> point) {
  const bool closed = has_straight_boundary(cell.type);
  if (point.size() == 2) {
    return closed ? closed_contains_point2(cell, {point[0], point[1]}) : strictly_contains_point2(cell, point[0], point[1]);
  }
  if (point.size() == 3) {
    const geometry::Point3 p{point[0], point[1], point[2]};
    return closed ? closed_contains_point3(cell, p) : ray_parity_contains_point3(cell, p);
  }
  stop("A located point should have 2 or 3 coordinates, got " + std::to_string(point.size()));
}

TransferOperator prepare(const mesh::UMeshView& source, const mesh::UMeshView& target, PointLocation location) {
  const ValidatedDims dims = validated_dims(source, target, "Constant piecewise");
  if (mesh::to_int(dims.src_dim) != dims.space_dim) {
    stop("Source mesh should be full-dimensional (topological dimension = space dimension), got topological " +
         mesh::debug_string(dims.src_dim) + " in a " + std::to_string(dims.space_dim) + "D space");
  }

  const SourceNumbering numbering = number_source_cells(source, dims.src_dim);

  const bool planar = dims.space_dim == 2;
  SpatialIndex2 index2;
  SpatialIndex3 index3;
  if (planar) {
    index2 = bvh2(source);
  } else {
    index3 = bvh3(source);
  }

  TransferOperator op{ConstantPiecewise{location}, dims.src_dim, dims.target_dim, numbering.n_src, {}};
  const mesh::Coords target_coords = target.coords_view();
  for (const auto& [t, block] : target.element_blocks) {
    if (mesh::dimension(t) != dims.target_dim || block.len() == 0) continue;
    if (location != PointLocation::Centroid) stop_point_location(location);
    // Target cells are independent: locate them in parallel, each result in its own slot.
    const auto located = block.par_map<std::optional<ElementId>>(target_coords, [&](const Element& e) {
      if (planar) {
        const auto c = element_traits::centroid2(e);
        return locate(source, index2, SpatialIndex2::Point{c[0], c[1]}, dims.src_dim);
      }
      const auto c = element_traits::centroid3(e);
      return locate(source, index3, SpatialIndex3::Point{c[0], c[1], c[2]}, dims.src_dim);
    });
    RowSparse rows;
    rows.target_measure = mesh::ArrayF64::from_vec(mesh::filled_buffer(located.size(), 1.0));
    rows.row_ptr.reserve(located.size() + 1);
    rows.row_ptr.push_back(0);
    for (const auto& cell : located) {
      if (cell) {
        rows.src_idx.push_back(numbering.offsets.at(cell->type) + cell->index);
        rows.weights.push_back(1.0);
      }
      rows.row_ptr.push_back(rows.src_idx.size());
    }
    op.data.emplace_back(t, std::move(rows));
  }
  return op;
}

}  // namespace velkran::tools::transfer::constant_piecewise
