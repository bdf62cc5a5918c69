// Descending mesh, boundary, neighbour graph, connected components and poly conversion (polyze,
// and unpolyze of the polyzed mesh) of 1M QUAD4, 1M TET4 and 1M HEX8 meshes, at 1 and 8 threads. Each scenario runs in a process of its
// own, so that its peak memory is its own, and prints the median of five runs; the speed-up from
// 1 to 8 threads is the ratio of the medians (goal: >= 4). The cost must grow linearly with the
// mesh, so every scenario also runs on a mesh twice as large and prints the ratio of the costs per
// element (linear: ~1).
//
// `bench_topology peer quad|hex [components|boundary]` prints the median seconds of the connected
// components (or the boundary) at 1 thread and the number of components (or boundary elements),
// for bench_topology.py, which measures scipy and VTK on the same mesh in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "../core/tests/topology_fixtures.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "tools/boundaries.h"
#include "tools/connected_components.h"
#include "tools/descending_mesh.h"
#include "tools/neighbour_graph.h"
#include "tools/poly_conversion.h"

using namespace velkran::mesh;
using namespace velkran::tools;
using velkran::testing::tet_grid;

namespace {

// An n x m grid of QUAD4, nodes x fastest.
UMeshBase quad_grid(std::size_t n, std::size_t m) {
  const std::size_t p = n + 1;
  ArrayBuffer<double> xy;
  xy.reserve(p * (m + 1) * 2);
  for (std::size_t j = 0; j <= m; ++j)
    for (std::size_t i = 0; i < p; ++i) xy.insert(xy.end(), {double(i), double(j)});
  ArrayBuffer<std::uint64_t> conn;
  conn.reserve(n * m * 4);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t a = i + p * j;
      conn.insert(conn.end(), {a, a + 1, a + 1 + p, a + p});
    }
  UMeshBase mesh(ArrayF64(Shape{p * (m + 1), 2}, std::move(xy)));
  mesh.element_blocks.emplace(ElementType::QUAD4,
                              ElementBlockBase::new_regular(ElementType::QUAD4, ArrayU64(Shape{n * m, 4}, std::move(conn))));
  return mesh;
}

// An n x n x m grid of HEX8, nodes x fastest, cells in the same order.
UMeshBase hex_grid(std::size_t n, std::size_t m) {
  const std::size_t p = n + 1;
  ArrayBuffer<double> xyz;
  xyz.reserve(p * p * (m + 1) * 3);
  for (std::size_t k = 0; k <= m; ++k)
    for (std::size_t j = 0; j < p; ++j)
      for (std::size_t i = 0; i < p; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
  const auto at = [&](std::size_t i, std::size_t j, std::size_t k) { return std::uint64_t(i + p * (j + p * k)); };
  ArrayBuffer<std::uint64_t> conn;
  conn.reserve(n * n * m * 8);
  for (std::size_t k = 0; k < m; ++k)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i)
        conn.insert(conn.end(), {at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k), at(i, j, k + 1),
                                 at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)});
  UMeshBase mesh(ArrayF64(Shape{p * p * (m + 1), 3}, std::move(xyz)));
  mesh.element_blocks.emplace(ElementType::HEX8,
                              ElementBlockBase::new_regular(ElementType::HEX8, ArrayU64(Shape{n * n * m, 8}, std::move(conn))));
  return mesh;
}

UMeshBase make_mesh(const std::string& kind, bool doubled) {
  if (kind == "tet") return doubled ? tet_grid(55, 110) : tet_grid(55, 55);
  if (kind == "hex") return doubled ? hex_grid(100, 200) : hex_grid(100, 100);
  return doubled ? quad_grid(1000, 2000) : quad_grid(1000, 1000);
}

template <class F>
double median_seconds(int runs, F&& f) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

void run_op(const UMeshBase& mesh, const std::string& op) {
  if (op == "descending") {
    const auto r = compute_descending(mesh, std::nullopt, std::nullopt);
  } else if (op == "boundary") {
    const auto r = compute_submesh_with_n_neighbours(mesh, std::nullopt, std::nullopt);
  } else if (op == "graph") {
    const auto r = compute_neighbours_graph(mesh, std::nullopt, std::nullopt);
  } else if (op == "components") {
    const auto r = compute_connected_components(mesh, std::nullopt, std::nullopt, false);
  } else {
    const auto r = polyze(mesh);
  }
}

// unpolyze runs on the polyzed mesh, which is built before the clock starts.
void run_unpolyze(const UMeshBase& polyzed) {
  const auto r = unpolyze(polyzed);
  if (std::holds_alternative<std::string>(r)) std::abort();
}

// One scenario in this process: prints "elements seconds peak_mib", the peak being the memory
// the operation needs on top of the mesh.
int run_scenario(const std::string& kind, const std::string& op, bool doubled) {
  UMeshBase mesh = make_mesh(kind, doubled);
  if (op == "unpolyze") mesh = polyze(mesh);
  std::size_t elements = 0;
  for (const auto& [t, b] : mesh.element_blocks) elements += b.len();
  const std::size_t before = status_kib("VmRSS:");
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // restart the high-water mark from the current size
  }
  const double seconds = median_seconds(5, [&] {
    if (op == "unpolyze") {
      run_unpolyze(mesh);
    } else {
      run_op(mesh, op);
    }
  });
  const std::size_t peak = status_kib("VmHWM:");
  std::printf("%zu %.6f %.1f\n", elements, seconds, (peak > before ? peak - before : 0) / 1024.0);
  return 0;
}

int run_peer(const std::string& kind, const std::string& op) {
  const UMeshBase mesh = make_mesh(kind, false);
  std::size_t count = 0;
  double seconds = 0;
  with_pool_size(1, [&] {
    count = op == "boundary" ? compute_submesh_with_n_neighbours(mesh, std::nullopt, std::nullopt).num_elements_of_dim(kind == "hex" ? Dimension::D2 : Dimension::D1)
                             : compute_connected_components(mesh, std::nullopt, std::nullopt, false).size();
    seconds = median_seconds(5, [&] { run_op(mesh, op); });
  });
  std::printf("%.6f %zu\n", seconds, count);
  return 0;
}

struct Figures {
  std::size_t elements = 0;
  double seconds = 0, peak_mib = 0;
};

Figures spawn(const char* self, const std::string& kind, const std::string& op, bool doubled, int threads) {
  const std::string cmd = "VELKRAN_NUM_THREADS=" + std::to_string(threads) + " " + self + " " + kind + " " + op +
                          (doubled ? " 2" : " 1");
  Figures f;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%zu %lf %lf", &f.elements, &f.seconds, &f.peak_mib) != 3) f = {};
    pclose(p);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "peer") == 0) return run_peer(argv[2], argc == 4 ? argv[3] : "components");
  if (argc == 4) return run_scenario(argv[1], argv[2], std::string(argv[3]) == "2");
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const std::pair<const char*, const char*> kinds[] = {{"quad", "QUAD4"}, {"tet", "TET4"}, {"hex", "HEX8"}};
  for (const auto& [kind, type] : kinds) {
    for (const char* op : {"descending", "boundary", "graph", "components", "polyze", "unpolyze"}) {
      const Figures one = spawn(self, kind, op, false, 1);
      const Figures eight = spawn(self, kind, op, false, 8);
      const Figures two = spawn(self, kind, op, true, 8);
      if (one.elements == 0 || eight.elements == 0 || two.elements == 0) {
        std::printf("topology %s %s: scenario failed\n", op, type);
        continue;
      }
      const double ratio = (two.seconds / two.elements) / (eight.seconds / eight.elements);
      std::printf("topology %s %zu %s: 1 thread %.3f s, 8 threads %.3f s, speed-up %.2f (goal: >= 4); "
                  "peak +%.0f MiB (%.0f MiB at 2x); 2x/1x cost per element %.2f (linear: ~1)\n",
                  op, one.elements, type, one.seconds, eight.seconds, one.seconds / eight.seconds, eight.peak_mib,
                  two.peak_mib, ratio);
      std::fflush(stdout);
    }
  }
  return 0;
}
