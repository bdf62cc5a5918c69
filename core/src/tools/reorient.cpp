#include "tools/reorient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "element_traits/element_geo.h"
#include "element_traits/element_topo.h"
#include "geometry/polyhedron.h"
#include "mesh/array_buffer.h"
#include "mesh/polyhedron_row.h"

namespace velkran::tools::reorient {

using element_traits::node_point3;
using geometry::cross;
using geometry::dot;
using geometry::Point3;
using geometry::sub;
using mesh::ElementType;

namespace {

std::vector<std::uint64_t> permuted(std::span<const std::uint64_t> nodes, std::span<const std::size_t> order) {
  std::vector<std::uint64_t> out(nodes.begin(), nodes.end());
  for (std::size_t k = 0; k < order.size(); ++k) out[k] = nodes[order[k]];
  return out;
}

}  // namespace

std::vector<std::uint64_t> reoriented_row(const mesh::Element& e, std::uint64_t space_dim) {
  std::vector<std::uint64_t> row(e.nodes.begin(), e.nodes.end());
  const bool plane_cell = e.type == ElementType::TRI3 || e.type == ElementType::QUAD4 || e.type == ElementType::PGON;
  if (plane_cell && space_dim == 2) {
    if (element_traits::to_polygon2(e).signed_area() < 0.0) std::reverse(row.begin(), row.end());
  } else if (e.type == ElementType::TET4 && space_dim == 3) {
    const Point3 p0 = node_point3(e, 0), p1 = node_point3(e, 1), p2 = node_point3(e, 2), p3 = node_point3(e, 3);
    const double v = dot(sub(p1, p0), cross(sub(p2, p0), sub(p3, p0))) / 6.0;
    static constexpr std::array<std::size_t, 4> kTetFlip = {0, 1, 3, 2};
    if (v < 0.0) row = permuted(e.nodes, kTetFlip);
  } else if (e.type == ElementType::HEX8 && space_dim == 3) {
    std::array<Point3, 8> p;
    for (std::size_t k = 0; k < 8; ++k) p[k] = node_point3(e, k);
    static constexpr std::array<std::size_t, 8> kHexFlip = {0, 3, 2, 1, 4, 7, 6, 5};
    if (geometry::polyhedron::hex_volume(p) < 0.0) row = permuted(e.nodes, kHexFlip);
  }
  return row;
}

std::vector<std::uint64_t> reoriented_phed_row(const mesh::Element& e) {
  const mesh::IndirectIndex faces = element_traits::polyhedron_faces(e.nodes);

  // Distinct nodes, ascending, with their points; the centre weighs each node once.
  std::vector<std::uint64_t> distinct;
  mesh::append_distinct_nodes(e.nodes, distinct);
  if (!distinct.empty()) element_traits::require_coordinate_width(e.coords, 3);
  std::vector<Point3> points;
  points.reserve(distinct.size());
  Point3 centre{0.0, 0.0, 0.0};
  for (auto n : distinct) {
    const auto r = e.coords.node(n);
    points.push_back({r[0], r[1], r[2]});
    centre = {centre[0] + r[0], centre[1] + r[1], centre[2] + r[2]};
  }
  const auto count = static_cast<double>(distinct.size());
  centre = {centre[0] / count, centre[1] / count, centre[2] / count};

  std::vector<std::uint64_t> row;
  row.reserve(e.nodes.size());
  std::vector<std::uint64_t> local;
  faces.for_each_row([&](std::span<const std::uint64_t> face) {
    local.clear();
    for (auto n : face) {
      local.push_back(static_cast<std::uint64_t>(std::lower_bound(distinct.begin(), distinct.end(), n) - distinct.begin()));
    }
    const auto [normal, offset] = geometry::polyhedron::face_plane(points, local);
    const double s = dot(sub(points[local[0]], centre), normal);
    double largest = 0.0;
    for (double c : normal) {
      if (std::abs(c) > largest) largest = std::abs(c);
    }
    const double tol = 1e-12 * largest;
    if (!row.empty()) row.push_back(mesh::kFaceSeparator);
    // Inward faces (the first node behind the centre, seen along the normal) are turned.
    if (s < -tol) {
      row.insert(row.end(), face.rbegin(), face.rend());
    } else {
      row.insert(row.end(), face.begin(), face.end());
    }
  });
  return row;
}

mesh::UMeshBase reorient(const mesh::UMeshView& mesh) {
  const mesh::Coords coords = mesh.coords_view();
  const std::uint64_t s = coords.space_dim();
  mesh::UMeshBase out(mesh.coords);
  for (const auto& [t, block] : mesh.element_blocks) {
    std::optional<mesh::ConnectivityBase> conn;
    if (block.connectivity.is_regular()) {
      const std::size_t n = block.len(), cols = block.connectivity.regular().dim(1);
      mesh::ArrayBuffer<std::uint64_t> data;
      mesh::reserve_buffer(data, n * cols);
      block.for_each(coords, [&](const mesh::Element& e) {
        const auto row = reoriented_row(e, s);
        data.insert(data.end(), row.begin(), row.end());
      });
      if (data.size() != n * cols) {
        mesh::stop("shape mismatch while rebuilding regular connectivity: " + std::to_string(data.size()) +
                   " node numbers do not fit the shape " + mesh::shape_text({n, cols}));
      }
      conn.emplace(mesh::ArrayU64(mesh::Shape{n, cols}, std::move(data)));
    } else {
      mesh::IndirectIndex rows;
      block.for_each(coords, [&](const mesh::Element& e) {
        rows.push(e.type == ElementType::PHED && s == 3 ? reoriented_phed_row(e) : reoriented_row(e, s));
      });
      conn.emplace(std::move(rows));
    }
    out.element_blocks.emplace(t, mesh::ElementBlockBase{t, std::move(*conn), block.fields, block.families, block.groups});
  }
  return out;
}

}  // namespace velkran::tools::reorient
