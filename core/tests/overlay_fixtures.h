// Small planar meshes and readers shared by the overlay tests and the overlay probe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::testing {

struct Cell {
  mesh::ElementType type;
  std::vector<std::uint64_t> nodes;
  std::uint64_t family = 0;
  bool operator==(const Cell&) const = default;
};

// A mesh over the points (x0, y0, x1, y1, ...) with the given cells appended in order.
inline mesh::UMeshBase planar_mesh(std::vector<double> xy, std::initializer_list<Cell> cells) {
  const std::size_t n = xy.size() / 2;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{n, 2}, std::move(xy)));
  for (const Cell& c : cells) m.add_element(c.type, c.nodes, c.family);
  return m;
}

// The square [x0, x0 + side] x [y0, y0 + side] as one counter-clockwise QUAD4.
inline mesh::UMeshBase square(double x0, double y0, double side = 1.0, std::uint64_t family = 0) {
  return planar_mesh({x0, y0, x0 + side, y0, x0 + side, y0 + side, x0, y0 + side},
                     {{mesh::ElementType::QUAD4, {0, 1, 2, 3}, family}});
}

// Every element of the mesh, blocks in element-type order.
inline std::vector<Cell> cells_of(const mesh::UMeshBase& m) {
  std::vector<Cell> out;
  m.elements([&](const mesh::Element& e) { out.push_back({e.type, {e.nodes.begin(), e.nodes.end()}, e.family}); });
  return out;
}

}  // namespace velkran::testing
