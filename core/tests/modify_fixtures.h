// Meshes and point sets shared by the tests of the node merge, snapping, splitting and extrusion.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"
#include "modify/node_search.h"

namespace velkran::testing {

// A mesh of `dim` coordinates per node whose nodes are all used, each by one VERTEX.
inline UMeshBase vertex_mesh(std::size_t dim, const std::vector<double>& xyz) {
  const std::size_t n = dim == 0 ? 0 : xyz.size() / dim;
  std::vector<std::uint64_t> conn(n);
  for (std::size_t i = 0; i < n; ++i) conn[i] = i;
  UMeshBase m(f64s({n, dim}, xyz));
  m.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({n, 1}, conn)));
  return m;
}

// The point list of the listed nodes, for the plain window searches the tests compare with.
template <std::size_t D>
std::vector<velkran::modify::Point<D>> points_of(const UMeshBase& m, const std::vector<std::uint64_t>& nodes) {
  std::vector<velkran::modify::Point<D>> pts(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    for (std::size_t c = 0; c < D; ++c) pts[k][c] = m.coords.at(nodes[k], c);
  }
  return pts;
}

// The points in random order, their coordinates laid end to end.
inline std::vector<double> shuffled_flat(std::vector<std::vector<double>> pts, std::mt19937_64& rng) {
  std::shuffle(pts.begin(), pts.end(), rng);
  std::vector<double> flat;
  for (const auto& p : pts) flat.insert(flat.end(), p.begin(), p.end());
  return flat;
}

// Point sets that a tolerance search must get right, in `dim` coordinates, as flat lists:
//   grid:     a structured lattice of spacing `step` (many nodes share each x), each node copied
//             exactly or moved by up to 2 eps with some probability, in shuffled order;
//   clusters: tight random clouds of a few eps, so that groups overlap and the sweep's order
//             decides;
//   chains:   points along x spaced by 0.6 eps (non-transitive chains).
inline std::vector<double> lattice_with_copies(std::size_t dim, std::size_t per_axis, double origin, double step,
                                               double eps, std::mt19937_64& rng) {
  std::vector<std::vector<double>> pts;
  std::uniform_real_distribution<double> jitter(-2.0 * eps, 2.0 * eps);
  std::uniform_int_distribution<int> coin(0, 3);
  std::size_t total = 1;
  for (std::size_t c = 0; c < dim; ++c) total *= per_axis;
  for (std::size_t i = 0; i < total; ++i) {
    std::vector<double> p(dim);
    std::size_t r = i;
    for (std::size_t c = 0; c < dim; ++c) {
      p[c] = origin + step * static_cast<double>(r % per_axis);
      r /= per_axis;
    }
    pts.push_back(p);
    const int kind = coin(rng);
    if (kind == 1) pts.push_back(p);
    if (kind == 2) {
      auto q = p;
      for (auto& v : q) v += jitter(rng);
      pts.push_back(q);
    }
  }
  return shuffled_flat(std::move(pts), rng);
}

inline std::vector<double> clusters(std::size_t dim, std::size_t count, double eps, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> centre(0.0, 40.0 * eps);
  std::uniform_real_distribution<double> spread(-1.5 * eps, 1.5 * eps);
  std::vector<double> flat;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < dim; ++c) flat.push_back(c == 0 ? centre(rng) : centre(rng) / 8.0 + spread(rng));
  }
  return flat;
}

inline std::vector<double> chain(std::size_t dim, std::size_t count, double eps) {
  std::vector<double> flat;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < dim; ++c) flat.push_back(c == 0 ? 0.6 * eps * static_cast<double>(i) : 0.0);
  }
  return flat;
}

}  // namespace velkran::testing
