// Descending mesh, boundary and connected components of a 1M-TET4 and a 1M-QUAD4 mesh. Each
// scenario runs in a process of its own so that its peak memory is its own; the cost must grow
// linearly with the mesh, so every scenario also runs on a mesh twice as large and prints the
// ratio of the costs per element (linear: ~1).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../core/tests/topology_fixtures.h"
#include "bench_timer.h"
#include "mesh/umesh.h"
#include "tools/boundaries.h"
#include "tools/connected_components.h"
#include "tools/descending_mesh.h"

using namespace velkran::mesh;
using namespace velkran::tools;
using velkran::bench::best_seconds;
using velkran::testing::tet_grid;

namespace {

// An n x m grid of QUAD4.
UMeshBase quad_grid(std::size_t n, std::size_t m) {
  const std::size_t p = n + 1;
  std::vector<double> xy;
  xy.reserve(p * (m + 1) * 2);
  for (std::size_t j = 0; j <= m; ++j)
    for (std::size_t i = 0; i < p; ++i) xy.insert(xy.end(), {double(i), double(j)});
  std::vector<std::uint64_t> conn;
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

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// One scenario in this process: prints "elements seconds peak_mib", the peak being the memory
// the operation needs on top of the mesh.
int run_scenario(const std::string& mesh_kind, const std::string& op, bool doubled) {
  const UMeshBase mesh = mesh_kind == "tet" ? (doubled ? tet_grid(55, 110) : tet_grid(55, 55))
                                            : (doubled ? quad_grid(1000, 2000) : quad_grid(1000, 1000));
  std::size_t elements = 0;
  for (const auto& [t, b] : mesh.element_blocks) elements += b.len();
  const std::size_t before = status_kib("VmRSS:");
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // restart the high-water mark from the current size
  }
  const double seconds = best_seconds(3, [&] {
    if (op == "descending") {
      const auto r = compute_descending(mesh, std::nullopt, std::nullopt);
    } else if (op == "boundary") {
      const auto r = compute_submesh_with_n_neighbours(mesh, std::nullopt, std::nullopt);
    } else {
      const auto r = compute_connected_components(mesh, std::nullopt, std::nullopt, false);
    }
  });
  const std::size_t peak = status_kib("VmHWM:");
  std::printf("%zu %.6f %.1f\n", elements, seconds, (peak > before ? peak - before : 0) / 1024.0);
  return 0;
}

struct Figures {
  std::size_t elements = 0;
  double seconds = 0, peak_mib = 0;
};

Figures spawn(const char* self, const std::string& mesh_kind, const std::string& op, bool doubled) {
  const std::string cmd = std::string(self) + " " + mesh_kind + " " + op + (doubled ? " 2" : " 1");
  Figures f;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%zu %lf %lf", &f.elements, &f.seconds, &f.peak_mib) != 3) f = {};
    pclose(p);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return run_scenario(argv[1], argv[2], std::string(argv[3]) == "2");
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  for (const char* kind : {"tet", "quad"}) {
    for (const char* op : {"descending", "boundary", "components"}) {
      const Figures one = spawn(self, kind, op, false);
      const Figures two = spawn(self, kind, op, true);
      if (one.elements == 0 || two.elements == 0) {
        std::printf("topology %s %s: scenario failed\n", op, kind);
        continue;
      }
      const double ratio = (two.seconds / two.elements) / (one.seconds / one.elements);
      std::printf("topology %s %zu %s: %.3f s, %.0f elements/s, peak +%.0f MiB (%.0f MiB at 2x); "
                  "2x/1x cost per element %.2f (linear: ~1)\n",
                  op, one.elements, std::strcmp(kind, "tet") == 0 ? "TET4" : "QUAD4", one.seconds,
                  one.elements / one.seconds, one.peak_mib, two.peak_mib, ratio);
    }
  }
  return 0;
}
