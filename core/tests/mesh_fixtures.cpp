/*
 * Builds a mesh over a 4 x 4 x 4 lattice of 64 nodes, with `per_type` elements of every listed
 * type, each row taking consecutive node numbers from the element's index.
 */
#include "mesh_fixtures.h"

namespace velkran::testing {

UMeshBase every_type_mesh(std::size_t per_type) {
  const std::size_t nodes = 64;
  ArrayBuffer<double> xyz;
  for (std::size_t i = 0; i < nodes; ++i) {
    xyz.push_back(static_cast<double>(i % 4));
    xyz.push_back(static_cast<double>((i / 4) % 4));
    xyz.push_back(static_cast<double>(i / 16));
  }
  UMeshBase m(ArrayF64(Shape{nodes, 3}, xyz));
  for (auto t : kAllElementTypes) {
    for (std::size_t e = 0; e < per_type; ++e) {
      std::vector<std::uint64_t> row;
      if (t == ElementType::PHED) {
        row = tet_phed_row();
      } else {
        // Types without a fixed node count get five nodes; e = 1 with n = 3 gives the row 1, 2, 3.
        const std::size_t n = num_nodes(t).value_or(5);
        for (std::size_t k = 0; k < n; ++k) row.push_back((e + k) % nodes);
      }
      // Families cycle 0, 1, 2 by element index.
      m.add_element(t, row, e % 3);
    }
  }
  return m;
}

}  // namespace velkran::testing
