// Small meshes and helpers shared by the topology tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"

namespace velkran::testing {

using Rows = std::vector<std::vector<std::uint64_t>>;

// The rows of one block (empty when the mesh has no block of that type).
inline Rows rows_of(const UMeshBase& m, ElementType t) {
  Rows out;
  if (const auto* b = m.block(t)) b->connectivity.for_each([&](auto r) { out.emplace_back(r.begin(), r.end()); });
  return out;
}

inline std::vector<ElementType> block_types(const UMeshBase& m) {
  std::vector<ElementType> out;
  for (const auto& [t, b] : m.element_blocks) out.push_back(t);
  return out;
}

// A planar mesh of TRI3 elements given by their rows, over `nodes` nodes.
inline UMeshBase triangles(std::size_t nodes, const Rows& tris) {
  UMeshBase m(ArrayF64(Shape{nodes, 2}));
  for (const auto& t : tris) m.add_element(ElementType::TRI3, t);
  return m;
}

// An n x n x n grid of unit cubes, each cut into six TET4 around its main diagonal (node
// numbering x fastest).
inline UMeshBase tet_grid(std::size_t n) {
  const std::size_t p = n + 1;
  std::vector<double> xyz;
  for (std::size_t k = 0; k < p; ++k)
    for (std::size_t j = 0; j < p; ++j)
      for (std::size_t i = 0; i < p; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
  UMeshBase m(ArrayF64(Shape{p * p * p, 3}, xyz));
  const auto at = [&](std::size_t i, std::size_t j, std::size_t k) { return std::uint64_t(i + p * (j + p * k)); };
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t c[8] = {at(i, j, k),         at(i + 1, j, k),         at(i + 1, j + 1, k),
                                    at(i, j + 1, k),     at(i, j, k + 1),         at(i + 1, j, k + 1),
                                    at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)};
        // Six tetrahedra sharing the diagonal c0-c6.
        const int paths[6][2] = {{1, 2}, {2, 3}, {3, 7}, {7, 4}, {4, 5}, {5, 1}};
        for (const auto& q : paths) {
          m.add_element(ElementType::TET4, std::vector<std::uint64_t>{c[0], c[q[0]], c[q[1]], c[6]});
        }
      }
  return m;
}

}  // namespace velkran::testing
