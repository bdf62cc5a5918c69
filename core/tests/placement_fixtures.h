// One planar mesh at any offset and scale, and the same stored mesh brought back to the origin,
// for the tests that geometry answers alike wherever a mesh lies and whatever its unit.
//
// `placed` stores the coordinates 2^k (offset + x): the mesh moved by `offset` (in its own units,
// cells of about 0.1 across the unit square) and then scaled by 2^k. `moved_back` undoes it on the
// stored values: scaling by 2^-k is exact, and so is subtracting an offset of at least 2 from a
// value between it and twice it, so the moved-back mesh is exactly the stored one, near (0, 0)
// at unit size. A result computed far away or small must equal the moved-back mesh's result
// (areas times 4^k) to the rounding of the cells' own size.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::testing {

struct Placement {
  double offset = 0.0;
  int log2_scale = 0;
};

// The same mesh with every coordinate mapped by f.
template <class F>
mesh::UMeshBase with_coordinates(const mesh::UMeshBase& m, F&& f) {
  mesh::UMeshBase out = m;
  for (double& v : out.coords.values_mut()) v = f(v);
  return out;
}

inline mesh::UMeshBase placed(const mesh::UMeshBase& m, const Placement& p) {
  return with_coordinates(m, [&](double v) { return std::ldexp(p.offset + v, p.log2_scale); });
}

inline mesh::UMeshBase moved_back(const mesh::UMeshBase& m, const Placement& p) {
  return with_coordinates(m, [&](double v) { return std::ldexp(v, -p.log2_scale) - p.offset; });
}

// An m x m tiling of the unit square by notched cells: every 2 x 2 block of a grid is an L of three
// squares (a six-node PGON with one reflex corner) and the square in its notch (a QUAD4), the L
// turned by a quarter from one block to the next. Interior grid nodes are jittered by up to
// `jitter` of a grid step; every cell runs counter-clockwise and carries `family`.
inline mesh::UMeshBase notched_tiling(std::size_t m, std::uint64_t seed, double jitter = 0.15, std::uint64_t family = 0) {
  using mesh::ElementType;
  const std::size_t n = 2 * m;  // grid steps per side
  const double h = 1.0 / static_cast<double>(n);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  mesh::ArrayBuffer<double> xy;
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) {
      const bool inner = i > 0 && i < n && j > 0 && j < n;
      const double dx = inner ? unit(rng) * jitter * h : 0.0, dy = inner ? unit(rng) * jitter * h : 0.0;
      xy.push_back(static_cast<double>(i) * h + dx);
      xy.push_back(static_cast<double>(j) * h + dy);
    }
  }
  mesh::UMeshBase out(mesh::ArrayF64(mesh::Shape{(n + 1) * (n + 1), 2}, std::move(xy)));
  const auto id = [&](std::size_t i, std::size_t j) { return static_cast<std::uint64_t>(j * (n + 1) + i); };
  for (std::size_t bj = 0; bj < m; ++bj) {
    for (std::size_t bi = 0; bi < m; ++bi) {
      // The block's 3 x 3 nodes, counter-clockwise around its rim from the lower left corner.
      const std::size_t i = 2 * bi, j = 2 * bj;
      const std::array<std::uint64_t, 8> rim = {id(i, j),         id(i + 1, j),     id(i + 2, j),     id(i + 2, j + 1),
                                                id(i + 2, j + 2), id(i + 1, j + 2), id(i, j + 2),     id(i, j + 1)};
      const std::uint64_t centre = id(i + 1, j + 1);
      const std::size_t turn = 2 * ((bi + bj) % 4);  // where along the rim the notch sits
      const auto at = [&](std::size_t k) { return rim[(k + turn) % 8]; };
      // The notch: corner at rim position 0, its two rim neighbours and the centre.
      out.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{at(0), at(1), centre, at(7)}, family);
      out.add_element(ElementType::PGON, std::vector<std::uint64_t>{at(1), at(2), at(3), at(4), at(5), at(6), at(7), centre},
                      family);
    }
  }
  return out;
}

}  // namespace velkran::testing
