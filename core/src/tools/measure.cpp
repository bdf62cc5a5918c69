#include "tools/measure.h"

#include <string>

#include "element_traits/element_geo.h"
#include "tools/per_block.h"

namespace velkran::tools::measure {

void stop_space_dimension(std::size_t columns) {
  mesh::stop(std::to_string(columns) +
             " is not a valid space dimension. Space (coordinates) dimension must be 0, 1, 2 ou 3.");
}

MeasureMap measure(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> dim) {
  if (!dim) dim = mesh.topological_dimension();
  if (!dim) mesh::stop("the mesh has no element block, hence no topological dimension to measure");
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t s = coords.space_dim();
  return map_blocks_of_dim<mesh::ArrayF64>(mesh, *dim, [&](const mesh::ElementBlockBase& block) {
    if (s > 3) stop_space_dimension(s);
    mesh::ArrayF64 out(mesh::Shape{block.len()});
    if (s == 0) return out;
    const auto values = out.values_mut();
    const auto by_space = s == 1 ? element_traits::measure1 : s == 2 ? element_traits::measure2 : element_traits::measure3;
    per_element(block, coords, [&](std::size_t i, const mesh::Element& e) { values[i] = by_space(e); });
    return out;
  });
}

}  // namespace velkran::tools::measure
