/*
 * Fills one array per element block of the chosen dimension through map_blocks_of_dim, with one
 * row per element written by per_element. centroids picks the rule by the number of coordinate
 * columns: the mean x in one dimension, or the element geometry's centroid2 or centroid3 in two or
 * three. The x, y and z means share column_means, which averages one column over an element's
 * node-list entries.
 */
#include "tools/centroids.h"

#include <limits>

#include "element_traits/element_geo.h"
#include "tools/measure.h"
#include "tools/per_block.h"

namespace velkran::tools::centroids {

namespace {

// Mean of one coordinate column over every node-list entry; the column is checked once.
double column_mean(const mesh::Element& e, std::size_t column) {
  const std::size_t n = e.nodes.size();
  // Returning before the column check lets elements without entries pass even when the column is
  // absent.
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  mesh::check_index(column, e.coords.space_dim(), "coordinate column");
  double sum = e.coords.node(e.nodes[0])[column];
  // Repeated node-list entries are added each time they occur.
  for (std::size_t k = 1; k < n; ++k) sum += e.coords.node(e.nodes[k])[column];
  return sum / static_cast<double>(n);
}

CentroidMap column_means(const mesh::UMeshView& mesh, mesh::Dimension dim, std::size_t column) {
  const mesh::Coords coords = mesh.coords_view();
  // Each block gets an array of block.len() values, one mean per element.
  return map_blocks_of_dim<mesh::ArrayF64>(mesh, dim, [&](const mesh::ElementBlockBase& block) {
    auto out = mesh::ArrayF64::for_overwrite(mesh::Shape{block.len()});
    const auto values = out.values_mut();
    per_element(block, coords, [&](std::size_t i, const mesh::Element& e) { values[i] = column_mean(e, column); });
    return out;
  });
}

}  // namespace

CentroidMap centroids(const mesh::UMeshView& mesh, mesh::Dimension dim) {
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t s = coords.space_dim();
  return map_blocks_of_dim<mesh::ArrayF64>(mesh, dim, [&](const mesh::ElementBlockBase& block) {
    // The check sits inside the block function, so it stops only when some block of the dimension
    // exists.
    if (s > 3) measure::stop_space_dimension(s);
    // Row-major n x s values: element i's coordinates start at s * i.
    auto out = mesh::ArrayF64::for_overwrite(mesh::Shape{block.len(), s});
    // With no coordinate columns the array has no values to fill.
    if (s == 0) return out;
    const auto values = out.values_mut();
    per_element(block, coords, [&](std::size_t i, const mesh::Element& e) {
      if (s == 1) {
        values[i] = column_mean(e, 0);
      } else if (s == 2) {
        const auto c = element_traits::centroid2(e);
        values[2 * i] = c[0];
        values[2 * i + 1] = c[1];
      } else {
        const auto c = element_traits::centroid3(e);
        values[3 * i] = c[0];
        values[3 * i + 1] = c[1];
        values[3 * i + 2] = c[2];
      }
    });
    return out;
  });
}

CentroidMap x_center(const mesh::UMeshView& mesh, mesh::Dimension dim) { return column_means(mesh, dim, 0); }
CentroidMap y_center(const mesh::UMeshView& mesh, mesh::Dimension dim) { return column_means(mesh, dim, 1); }
CentroidMap z_center(const mesh::UMeshView& mesh, mesh::Dimension dim) { return column_means(mesh, dim, 2); }

}  // namespace velkran::tools::centroids
