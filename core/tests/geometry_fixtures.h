// Meshes and comparisons shared by the geometry tests.
#pragma once

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "mesh_fixtures.h"
#include "topology_fixtures.h"  // stop_text

namespace velkran::testing {

// A jittered n x n grid in the plane: TRI3 on the lower half of the rows (two per cell, some
// listed clockwise), QUAD4 on the upper half (every other one clockwise), and the SEG2 edges of
// the bottom row.
inline UMeshBase jittered_mesh_2d(std::size_t n) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  ArrayBuffer<double> xy;
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) {
      xy.push_back(static_cast<double>(i) + jitter(rng));
      xy.push_back(static_cast<double>(j) + jitter(rng));
    }
  }
  UMeshBase m(ArrayF64(Shape{(n + 1) * (n + 1), 2}, xy));
  const auto id = [&](std::size_t i, std::size_t j) { return j * (n + 1) + i; };
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      if (j < n / 2) {
        const std::uint64_t t1[3] = {a, b, c};
        const std::uint64_t t2[3] = {a, (i % 3 == 0) ? d : c, (i % 3 == 0) ? c : d};
        m.add_element(ElementType::TRI3, t1);
        m.add_element(ElementType::TRI3, t2);
      } else {
        const std::uint64_t ccw[4] = {a, b, c, d}, cw[4] = {a, d, c, b};
        m.add_element(ElementType::QUAD4, i % 2 ? cw : ccw);
      }
      if (j == 0) {
        const std::uint64_t s[2] = {a, b};
        m.add_element(ElementType::SEG2, s);
      }
    }
  }
  return m;
}

// A jittered n x n x n grid in space: HEX8 cells (every other one reversed), five TET4 per cell of
// the first layer, and the QUAD4 and TRI3 faces of the bottom layer.
inline UMeshBase jittered_mesh_3d(std::size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  ArrayBuffer<double> xyz;
  for (std::size_t k = 0; k <= n; ++k) {
    for (std::size_t j = 0; j <= n; ++j) {
      for (std::size_t i = 0; i <= n; ++i) {
        for (double v : {double(i), double(j), double(k)}) xyz.push_back(v + jitter(rng));
      }
    }
  }
  UMeshBase m(ArrayF64(Shape{xyz.size() / 3, 3}, xyz));
  const auto id = [&](std::size_t i, std::size_t j, std::size_t k) { return (k * (n + 1) + j) * (n + 1) + i; };
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t p[8] = {id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                                    id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        const std::uint64_t rev[8] = {p[4], p[5], p[6], p[7], p[0], p[1], p[2], p[3]};
        m.add_element(ElementType::HEX8, (i + j + k) % 2 ? rev : p);
        if (k == 0) {
          const std::uint64_t tets[5][4] = {{p[0], p[1], p[3], p[4]}, {p[1], p[2], p[3], p[6]}, {p[1], p[4], p[5], p[6]},
                                            {p[3], p[6], p[7], p[4]}, {p[1], p[3], p[4], p[6]}};
          for (const auto& t : tets) m.add_element(ElementType::TET4, t);
          const std::uint64_t q[4] = {p[0], p[1], p[2], p[3]}, t[3] = {p[0], p[1], p[5]};
          m.add_element(ElementType::QUAD4, q);
          m.add_element(ElementType::TRI3, t);
        }
      }
    }
  }
  return m;
}

// Same keys, same shapes and the same bits in every value (tells -0.0 from 0.0, NaN equals NaN).
inline bool same_bits(const std::map<ElementType, ArrayF64>& a, const std::map<ElementType, ArrayF64>& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.shape() != ib->second.shape()) return false;
    const auto va = ia->second.to_vec(), vb = ib->second.to_vec();
    if (std::memcmp(va.data(), vb.data(), va.size() * sizeof(double)) != 0) return false;
  }
  return true;
}

// Runs f once on a pool of one thread and once on a pool of eight.
template <class F>
auto on_pools_1_and_8(F&& f) {
  decltype(f()) one, eight;
  with_pool_size(1, [&] { one = f(); });
  with_pool_size(8, [&] { eight = f(); });
  return std::pair{one, eight};
}

}  // namespace velkran::testing
