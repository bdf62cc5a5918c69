// Small meshes and helpers shared by the topology tests.
#pragma once

#include <functional>
#include <random>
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

// An n x n x m grid of unit cubes, each cut into six TET4 sharing its main diagonal c0-c6 (node
// numbering x fastest), built as one block.
inline UMeshBase tet_grid(std::size_t n, std::size_t m) {
  const std::size_t p = n + 1, q = m + 1;
  ArrayBuffer<double> xyz;
  xyz.reserve(p * p * q * 3);
  for (std::size_t k = 0; k < q; ++k)
    for (std::size_t j = 0; j < p; ++j)
      for (std::size_t i = 0; i < p; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
  const auto at = [&](std::size_t i, std::size_t j, std::size_t k) { return std::uint64_t(i + p * (j + p * k)); };
  ArrayBuffer<std::uint64_t> conn;
  conn.reserve(n * n * m * 24);
  const int paths[6][2] = {{1, 2}, {2, 3}, {3, 7}, {7, 4}, {4, 5}, {5, 1}};
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t c[8] = {at(i, j, k),         at(i + 1, j, k),     at(i + 1, j + 1, k),
                                    at(i, j + 1, k),     at(i, j, k + 1),     at(i + 1, j, k + 1),
                                    at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)};
        for (const auto& s : paths) conn.insert(conn.end(), {c[0], c[s[0]], c[s[1]], c[6]});
      }
  UMeshBase mesh(ArrayF64(Shape{p * p * q, 3}, std::move(xyz)));
  const std::size_t cells = conn.size() / 4;
  mesh.element_blocks.emplace(ElementType::TET4,
                              ElementBlockBase::new_regular(ElementType::TET4, ArrayU64(Shape{cells, 4}, std::move(conn))));
  return mesh;
}

inline UMeshBase tet_grid(std::size_t n) { return tet_grid(n, n); }

// A messy mesh for comparing the parallel tools with their sequential rules: random cells of
// several types and dimensions over a small pool of nodes (so faces, edges and nodes are shared,
// also by three or more cells), with repeated nodes, polygons of one to six nodes and polyhedra
// with empty faces, followed by a tetrahedral grid. Node numbers start at `first_node`, inside a
// coordinate array of `coords` rows.
struct MessyMesh {
  const char* name;
  unsigned seed;
  std::size_t cells;
  std::size_t node_pool;
  std::uint64_t first_node;
  std::size_t coords;
  bool polyhedra;  // PHED cells, which refuse edges and nodes
};

inline UMeshBase messy_mesh(const MessyMesh& c) {
  std::mt19937_64 random(c.seed);
  const auto node = [&] { return c.first_node + random() % c.node_pool; };
  const auto nodes = [&](std::size_t n) {
    std::vector<std::uint64_t> v(n);
    for (auto& x : v) x = node();
    return v;
  };
  UMeshBase m(ArrayF64(Shape{c.coords, 3}));
  const ElementType types[] = {ElementType::SEG2, ElementType::TRI3, ElementType::QUAD4, ElementType::PGON,
                               ElementType::TET4, ElementType::HEX8, ElementType::PHED};
  for (std::size_t e = 0; e < c.cells; ++e) {
    const ElementType t = types[random() % (c.polyhedra ? 7 : 6)];
    if (t == ElementType::PGON) {
      m.add_element(t, nodes(1 + random() % 6));
    } else if (t == ElementType::PHED) {
      std::vector<std::uint64_t> row;
      for (std::size_t f = random() % 6; f > 0; --f) {
        const auto face = nodes(random() % 6);
        row.insert(row.end(), face.begin(), face.end());
        row.push_back(kFaceSeparator);
      }
      m.add_element(t, row);
    } else {
      m.add_element(t, nodes(*num_nodes(t)));
    }
  }
  const UMeshBase grid = tet_grid(5);
  const std::uint64_t shift = c.first_node + c.node_pool / 2;
  grid.element_blocks.at(ElementType::TET4).connectivity.for_each([&](std::span<const std::uint64_t> r) {
    std::vector<std::uint64_t> row(r.begin(), r.end());
    for (auto& x : row) x += shift;
    m.add_element(ElementType::TET4, row);
  });
  return m;
}

}  // namespace velkran::testing
