/*
 * Computes unit normals of hypersurface elements and collects them per element type.
 * target_normal_dim checks the dimension against the space before any block is visited. normals
 * and normal_component then map every block of that dimension in parallel, calling surface_normal
 * on each element and writing the result into that element's own slot. normals keeps two
 * components in a plane and three in space, while normal_component keeps one.
 */
#include "tools/normals.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "element_traits/element_geo.h"
#include "geometry/newell.h"
#include "geometry/point.h"
#include "tools/per_block.h"

namespace velkran::tools::normals {

mesh::Dimension target_normal_dim(std::uint64_t space_dim, mesh::Dimension dim) {
  const auto h = mesh::dimension_try_from(space_dim - 1);  // no coordinates wraps to an invalid value
  if (!h) {
    mesh::stop("space dimension minus one is a valid element dimension: " +
               mesh::string_literal(mesh::kDimensionError));
  }
  // For example, a space of 3 coordinates accepts only dimension 2 elements.
  if (dim != *h) {
    mesh::stop("normals are only defined on the hypersurface of the space (dimension " + std::string(mesh::name(*h)) +
               "), not on dimension " + std::string(mesh::name(dim)) + " elements");
  }
  return dim;
}

std::array<double, 3> surface_normal(const mesh::Element& e, std::uint64_t space_dim) {
  if (space_dim == 2) {
    const auto p0 = element_traits::node_point2(e, 0), p1 = element_traits::node_point2(e, 1);
    // For example, a first segment from (0,0) to (1,0) gives dx = 1, dy = 0 and the normal
    // (0,1,0), a quarter turn counter-clockwise.
    const double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
    const double len = geometry::norm(geometry::Point2{dx, dy});
    // The negated test also catches a NaN length, so a zero-length first segment gives the zero
    // vector.
    if (!(len > 0.0)) return {0.0, 0.0, 0.0};
    return {-dy / len, dx / len, 0.0};
  }
  if (space_dim == 3) {
    // The points straight from the node list, without gathering them first; a list that holds a
    // face separator goes through coords3, which skips it.
    const auto point = [&](std::size_t k) { return element_traits::node_point3(e, k); };
    const bool plain = std::find(e.nodes.begin(), e.nodes.end(), mesh::kFaceSeparator) == e.nodes.end();
    auto n = plain ? geometry::newell_normal_of(e.nodes.size(), point) : geometry::newell_normal(element_traits::coords3(e));
    // A component whose products cancel to zero reads +0, whatever their signs.
    for (double& c : n) c += 0.0;
    const double len = geometry::norm(n);
    // A zero or NaN length returns n without dividing, so degenerate faces give a zero normal.
    if (!(len > 0.0)) return n;
    return {n[0] / len, n[1] / len, n[2] / len};
  }
  mesh::stop("surface normals are only defined in 2D or 3D space, got " + std::to_string(space_dim));
}

NormalMap normals(const mesh::UMeshView& mesh, mesh::Dimension dim) {
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t s = coords.space_dim();
  target_normal_dim(s, dim);
  // In a plane the third component is always zero and is dropped.
  const std::size_t c = s == 3 ? 3 : 2;
  return map_blocks_of_dim<mesh::ArrayF64>(mesh, dim, [&](const mesh::ElementBlockBase& block) {
    auto out = mesh::ArrayF64::for_overwrite(mesh::Shape{block.len(), c});
    const auto values = out.values_mut();
    per_element(block, coords, [&](std::size_t i, const mesh::Element& e) {
      const auto n = surface_normal(e, s);
      for (std::size_t k = 0; k < c; ++k) values[c * i + k] = n[k];
    });
    return out;
  });
}

NormalMap normal_component(const mesh::UMeshView& mesh, mesh::Dimension dim, std::uint64_t component) {
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t s = coords.space_dim();
  target_normal_dim(s, dim);
  return map_blocks_of_dim<mesh::ArrayF64>(mesh, dim, [&](const mesh::ElementBlockBase& block) {
    auto out = mesh::ArrayF64::for_overwrite(mesh::Shape{block.len()});
    const auto values = out.values_mut();
    per_element(block, coords, [&](std::size_t i, const mesh::Element& e) {
      const auto n = surface_normal(e, s);
      // Checked per element, so a block with no elements never checks the component, and an
      // out-of-range one stops only at the first element.
      mesh::check_index(component, 3, "normal component");
      values[i] = n[component];
    });
    return out;
  });
}

}  // namespace velkran::tools::normals
