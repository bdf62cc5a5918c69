// Small planar meshes and readers shared by the overlay tests and the overlay probe.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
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
inline mesh::UMeshBase planar_mesh(const std::vector<double>& xy, std::initializer_list<Cell> cells) {
  const std::size_t n = xy.size() / 2;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{n, 2}, mesh::ArrayBuffer<double>(xy.begin(), xy.end())));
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

struct PolygonalGridOptions {
  std::size_t n = 8;                 // cells per side
  std::uint64_t seed = 1;
  double jitter = 0.0;               // interior node displacement, in cells (boundary nodes stay)
  double size = 1.0;                 // side of the square
  std::array<double, 2> origin{0.0, 0.0};
  double angle = 0.0;                // rotation about the square's centre, counter-clockwise
  double triangle_share = 0.0;       // cells split into two TRI3
  double hexagon_share = 0.0;        // pairs of neighbouring cells joined into one 6-node PGON
  std::uint64_t family = 0;          // of every cell
};

// A conforming n x n grid over a square, every cell counter-clockwise: QUAD4 cells, some split
// into two TRI3 along a random diagonal, some pairs of horizontal neighbours joined into one PGON
// (six nodes: the shared side goes, its two ends stay on the top and bottom). Interior nodes are
// jittered (below 0.25 cells no cell folds over), then the whole square is rotated.
inline mesh::UMeshBase polygonal_grid(const PolygonalGridOptions& o) {
  using mesh::ElementType;
  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t n = o.n;
  const double h = o.size / static_cast<double>(n);
  const double c = std::cos(o.angle), s = std::sin(o.angle), half = 0.5 * o.size;
  mesh::ArrayBuffer<double> xy;
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) {
      double x = static_cast<double>(i) * h, y = static_cast<double>(j) * h;
      if (i > 0 && i < n && j > 0 && j < n && o.jitter > 0) {
        x += (2 * unit(rng) - 1) * o.jitter * h;
        y += (2 * unit(rng) - 1) * o.jitter * h;
      }
      if (o.angle != 0.0) {
        const double u = x - half, v = y - half;
        x = half + c * u - s * v;
        y = half + s * u + c * v;
      }
      xy.push_back(o.origin[0] + x);
      xy.push_back(o.origin[1] + y);
    }
  }
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{(n + 1) * (n + 1), 2}, std::move(xy)));
  const auto id = [&](std::size_t i, std::size_t j) { return static_cast<std::uint64_t>(j * (n + 1) + i); };
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && unit(rng) < o.hexagon_share) {
        m.add_element(ElementType::PGON,
                      std::vector<std::uint64_t>{id(i, j), id(i + 1, j), id(i + 2, j), id(i + 2, j + 1),
                                                 id(i + 1, j + 1), id(i, j + 1)},
                      o.family);
        ++i;
        continue;
      }
      const std::uint64_t a = id(i, j), b = id(i + 1, j), cc = id(i + 1, j + 1), d = id(i, j + 1);
      if (unit(rng) < o.triangle_share) {
        if (unit(rng) < 0.5) {
          m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{a, b, cc}, o.family);
          m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{a, cc, d}, o.family);
        } else {
          m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{a, b, d}, o.family);
          m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{b, cc, d}, o.family);
        }
      } else {
        m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{a, b, cc, d}, o.family);
      }
    }
  }
  return m;
}

}  // namespace velkran::testing
