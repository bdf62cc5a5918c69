// What the file benchmarks share: their mesh, a side x side grid of QUAD4 cells with a scalar
// field "T" and a 2-vector field "V" (the peer scripts io_*_peer.py build the same mesh with the
// same formulas), the check of each timed call and the run of the peer script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::bench {

// Cells per side of the grid: 1M cells.
inline constexpr std::size_t kGridSide = 1000;

// Ends the benchmark when a file operation failed.
template <class R>
void must(const R& r, const char* what) {
  if constexpr (std::is_same_v<R, std::optional<io::VelkranIOError>>) {
    if (r) {
      std::fprintf(stderr, "%s failed: %s\n", what, mesh::debug_string(*r).c_str());
      std::exit(1);
    }
  } else if (auto* e = std::get_if<io::VelkranIOError>(&r)) {
    std::fprintf(stderr, "%s failed: %s\n", what, mesh::debug_string(*e).c_str());
    std::exit(1);
  }
}

// Runs a peer script with the grid side and a file path; it prints its seconds, one number per
// entry of `seconds`.
inline bool peer_seconds(const std::string& script, const std::string& path, std::span<double> seconds) {
  const char* py = std::getenv("VELKRAN_PYTHON");
  const std::string cmd =
      std::string(py ? py : ".venv/bin/python") + " " + script + " " + std::to_string(kGridSide) + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  std::size_t got = 0;
  while (got < seconds.size() && std::fscanf(p, "%lf", &seconds[got]) == 1) ++got;
  return pclose(p) == 0 && got == seconds.size();
}

inline mesh::UMeshBase quad_grid_with_fields(std::size_t side) {
  const std::size_t nodes_side = side + 1, nodes = nodes_side * nodes_side, cells = side * side;
  mesh::ArrayBuffer<double> xy(2 * nodes);
  for (std::size_t k = 0; k < nodes; ++k) {
    xy[2 * k] = static_cast<double>(k % nodes_side) / 3.0;
    xy[2 * k + 1] = static_cast<double>(k / nodes_side) / 7.0;
  }
  mesh::ArrayBuffer<std::uint64_t> conn(4 * cells);
  mesh::ArrayBuffer<double> t(cells), v(2 * cells);
  for (std::size_t c = 0; c < cells; ++c) {
    const std::size_t i = c % side, j = c / side, n0 = j * nodes_side + i;
    conn[4 * c] = n0, conn[4 * c + 1] = n0 + 1, conn[4 * c + 2] = n0 + nodes_side + 1, conn[4 * c + 3] = n0 + nodes_side;
    t[c] = static_cast<double>(c) / 9.0;
    v[2 * c] = static_cast<double>(c) * 0.001;
    v[2 * c + 1] = 1.0 / static_cast<double>(c + 1);
  }
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{nodes, 2}, std::move(xy)));
  m.element_blocks.emplace(
      mesh::ElementType::QUAD4,
      mesh::ElementBlockBase::new_regular(mesh::ElementType::QUAD4, mesh::ArrayU64(mesh::Shape{cells, 4}, std::move(conn)),
                                          std::nullopt,
                                          mesh::FieldMap{{"T", mesh::ArrayF64(mesh::Shape{cells}, std::move(t))},
                                                         {"V", mesh::ArrayF64(mesh::Shape{cells, 2}, std::move(v))}}));
  return m;
}

}  // namespace velkran::bench
