// Meshes that cover one square or one cube in non-matching ways, for the overlap tests, the
// conservative probe and the benchmark. Header-only.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::testing {

struct SquareMeshOptions {
  std::size_t n = 8;               // cells per side
  std::uint64_t seed = 1;
  double jitter = 0.2;             // node displacement, in cells (below 0.25 no cell folds over)
  double triangle_share = 1.0;     // share of the cells split into two TRI3 (the others QUAD4)
  double clockwise_share = 0.0;    // share of the cells listed clockwise
  double size = 1.0;               // side of the square
  std::array<double, 2> origin{0.0, 0.0};
};

// An n x n grid over the square, nodes jittered (boundary nodes along the boundary only, corners
// fixed, so the cells cover the square exactly), each cell a QUAD4 or two TRI3.
inline mesh::UMeshBase square_mesh(const SquareMeshOptions& o) {
  using mesh::ElementType;
  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::size_t n = o.n;
  const double h = o.size / static_cast<double>(n);
  mesh::ArrayBuffer<double> xy;
  xy.reserve((n + 1) * (n + 1) * 2);
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) {
      double dx = (2 * unit(rng) - 1) * o.jitter * h, dy = (2 * unit(rng) - 1) * o.jitter * h;
      if (i == 0 || i == n) dx = 0;
      if (j == 0 || j == n) dy = 0;
      xy.push_back(o.origin[0] + static_cast<double>(i) * h + dx);
      xy.push_back(o.origin[1] + static_cast<double>(j) * h + dy);
    }
  }
  mesh::ArrayBuffer<std::uint64_t> tris, quads;
  const auto id = [&](std::size_t i, std::size_t j) { return static_cast<std::uint64_t>(j * (n + 1) + i); };
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      std::array<std::uint64_t, 4> q = {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)};
      const bool triangles = unit(rng) < o.triangle_share;
      const bool clockwise = unit(rng) < o.clockwise_share;
      if (clockwise) std::swap(q[1], q[3]);
      if (triangles) {
        const bool other_diagonal = (i + j) % 2 == 1;
        const std::array<std::uint64_t, 6> t = other_diagonal ? std::array<std::uint64_t, 6>{q[0], q[1], q[2], q[0], q[2], q[3]}
                                                              : std::array<std::uint64_t, 6>{q[0], q[1], q[3], q[1], q[2], q[3]};
        tris.insert(tris.end(), t.begin(), t.end());
      } else {
        quads.insert(quads.end(), q.begin(), q.end());
      }
    }
  }
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{(n + 1) * (n + 1), 2}, std::move(xy)));
  const std::size_t nt = tris.size() / 3, nq = quads.size() / 4;
  m.element_blocks.emplace(ElementType::TRI3, mesh::ElementBlockBase::new_regular(
                                                  ElementType::TRI3, mesh::ArrayU64(mesh::Shape{nt, 3}, std::move(tris))));
  m.element_blocks.emplace(ElementType::QUAD4, mesh::ElementBlockBase::new_regular(
                                                   ElementType::QUAD4, mesh::ArrayU64(mesh::Shape{nq, 4}, std::move(quads))));
  return m;
}

// An n x n x n grid over the cube [0, size]^3, each cell split into six TET4 around its main
// diagonal (conforming across cells), nodes jittered by up to `jitter` cells (boundary nodes
// within their boundary planes only; small jitters such as 0.15 fold no tetrahedron over). Every
// tetrahedron is listed with positive volume.
inline mesh::UMeshBase cube_tets(std::size_t n, std::uint64_t seed, double jitter, double size = 1.0) {
  using mesh::ElementType;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double h = size / static_cast<double>(n);
  mesh::ArrayBuffer<double> xyz;
  xyz.reserve((n + 1) * (n + 1) * (n + 1) * 3);
  for (std::size_t k = 0; k <= n; ++k) {
    for (std::size_t j = 0; j <= n; ++j) {
      for (std::size_t i = 0; i <= n; ++i) {
        const std::size_t ijk[3] = {i, j, k};
        for (int a = 0; a < 3; ++a) {
          double d = unit(rng) * jitter * h;
          if (ijk[a] == 0 || ijk[a] == n) d = 0;
          xyz.push_back(static_cast<double>(ijk[a]) * h + d);
        }
      }
    }
  }
  const auto id = [&](std::size_t i, std::size_t j, std::size_t k) {
    return static_cast<std::uint64_t>((k * (n + 1) + j) * (n + 1) + i);
  };
  const auto point = [&](std::uint64_t p) { return std::array<double, 3>{xyz[3 * p], xyz[3 * p + 1], xyz[3 * p + 2]}; };
  constexpr int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  mesh::ArrayBuffer<std::uint64_t> tets;
  tets.reserve(n * n * n * 24);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) {
        for (const auto& path : kPaths) {
          std::size_t c[3] = {i, j, k};
          std::array<std::uint64_t, 4> t;
          t[0] = id(c[0], c[1], c[2]);
          for (int s = 0; s < 3; ++s) {
            ++c[path[s]];
            t[s + 1] = id(c[0], c[1], c[2]);
          }
          const auto p0 = point(t[0]), p1 = point(t[1]), p2 = point(t[2]), p3 = point(t[3]);
          const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
          const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
          const double d[3] = {p3[0] - p0[0], p3[1] - p0[1], p3[2] - p0[2]};
          const double det = a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                             a[2] * (b[0] * d[1] - b[1] * d[0]);
          if (det < 0) std::swap(t[1], t[2]);
          tets.insert(tets.end(), t.begin(), t.end());
        }
      }
    }
  }
  const std::size_t count = tets.size() / 4, nodes = xyz.size() / 3;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{nodes, 3}, std::move(xyz)));
  m.element_blocks.emplace(ElementType::TET4, mesh::ElementBlockBase::new_regular(
                                                  ElementType::TET4, mesh::ArrayU64(mesh::Shape{count, 4}, std::move(tets))));
  return m;
}

struct HexGridOptions {
  std::array<std::size_t, 3> n{5, 5, 5};  // cells along x, y and z
  std::array<double, 3> lo{0.0, 0.0, 0.0}, hi{1.0, 1.0, 1.0};
  double warp = 0.0;  // the inner nodes move by up to this along each axis
  std::uint64_t seed = 1;
};

// A grid of HEX8 over the box [lo, hi]. Inner nodes moved at random warp the faces inside while
// the box stays covered exactly (its boundary nodes stay put).
inline mesh::UMeshBase hex_grid(const HexGridOptions& o) {
  using mesh::ElementType;
  std::mt19937_64 rng(o.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto [nx, ny, nz] = o.n;
  mesh::ArrayBuffer<double> xyz;
  xyz.reserve((nx + 1) * (ny + 1) * (nz + 1) * 3);
  for (std::size_t k = 0; k <= nz; ++k) {
    for (std::size_t j = 0; j <= ny; ++j) {
      for (std::size_t i = 0; i <= nx; ++i) {
        const std::size_t ijk[3] = {i, j, k};
        const bool inner = i > 0 && i < nx && j > 0 && j < ny && k > 0 && k < nz;
        for (int a = 0; a < 3; ++a) {
          const double d = unit(rng) * o.warp;
          const double t = static_cast<double>(ijk[a]) / static_cast<double>(o.n[a]);
          xyz.push_back(o.lo[a] + t * (o.hi[a] - o.lo[a]) + (inner ? d : 0.0));
        }
      }
    }
  }
  const auto id = [&](std::size_t i, std::size_t j, std::size_t k) {
    return static_cast<std::uint64_t>((k * (ny + 1) + j) * (nx + 1) + i);
  };
  mesh::ArrayBuffer<std::uint64_t> hexes;
  hexes.reserve(nx * ny * nz * 8);
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i) {
        for (const auto n : {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                             id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)}) {
          hexes.push_back(n);
        }
      }
    }
  }
  const std::size_t count = hexes.size() / 8, nodes = xyz.size() / 3;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{nodes, 3}, std::move(xyz)));
  m.element_blocks.emplace(ElementType::HEX8, mesh::ElementBlockBase::new_regular(
                                                  ElementType::HEX8, mesh::ArrayU64(mesh::Shape{count, 8}, std::move(hexes))));
  return m;
}

using Outline = std::vector<std::array<double, 2>>;

// Adds the prism over the counter-clockwise polygon `base`, from z0 to z1, as one PHED with nodes
// of its own: the base face, the top face and one quadrangle per side, all outward (inward when
// `mirrored`). Corner i of the base gets the i-th new node counted from `rotate`, so `rotate`
// moves the smallest node number around the faces.
inline void add_prism(mesh::UMeshBase& m, const Outline& base, double z0, double z1, std::size_t rotate = 0,
                      bool mirrored = false) {
  const std::size_t n = base.size();
  const std::uint64_t first = m.num_nodes();
  const auto node = [&](std::size_t i, int level) { return first + level * n + (i + rotate) % n; };
  for (const double z : {z0, z1}) {
    for (std::size_t k = 0; k < n; ++k) {
      const auto& b = base[(k + n - rotate % n) % n];
      const double p[3] = {b[0], b[1], z};
      m.append_coord(p);
    }
  }
  std::vector<std::vector<std::uint64_t>> faces(2);
  for (std::size_t i = 0; i < n; ++i) {
    faces[0].push_back(node(n - 1 - i, 0));
    faces[1].push_back(node(i, 1));
    faces.push_back({node(i, 0), node((i + 1) % n, 0), node((i + 1) % n, 1), node(i, 1)});
  }
  std::vector<std::uint64_t> row;
  for (auto& f : faces) {
    if (mirrored) std::reverse(f.begin(), f.end());
    if (!row.empty()) row.push_back(mesh::kFaceSeparator);
    row.insert(row.end(), f.begin(), f.end());
  }
  m.add_element(mesh::ElementType::PHED, row);
}

// The L-shaped outline (2,0), (2,1), (1,1), (1,2), (0,2), (0,0) scaled by `s` and moved by (x, y).
inline Outline l_outline(double s = 1.0, double x = 0.0, double y = 0.0) {
  Outline o = {{2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}};
  for (auto& p : o) p = {x + s * p[0], y + s * p[1]};
  return o;
}

// L-shaped prisms covering [x0, x0 + 3 h bx] x [y0, y0 + 2 h by] x [0, h bz] exactly: blocks of
// 3 x 2 squares of side h, each cut into two L shapes (the second one turned half a turn), in
// layers of height h; every fourth prism is listed with inward faces.
inline mesh::UMeshBase l_prism_mesh(std::array<std::size_t, 3> blocks, double h, double x0 = 0.0, double y0 = 0.0) {
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{0, 3}, mesh::ArrayBuffer<double>{}));
  std::size_t count = 0;
  for (std::size_t k = 0; k < blocks[2]; ++k) {
    for (std::size_t j = 0; j < blocks[1]; ++j) {
      for (std::size_t i = 0; i < blocks[0]; ++i) {
        const double x = x0 + 3 * h * static_cast<double>(i), y = y0 + 2 * h * static_cast<double>(j);
        const double z0 = h * static_cast<double>(k), z1 = h * static_cast<double>(k + 1);
        Outline second = {{3, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}, {3, 0}};
        for (auto& p : second) p = {x + h * p[0], y + h * p[1]};
        add_prism(m, l_outline(h, x, y), z0, z1, count % 6, count % 4 == 3);
        ++count;
        add_prism(m, second, z0, z1, count % 6, count % 4 == 3);
        ++count;
      }
    }
  }
  return m;
}

}  // namespace velkran::testing
