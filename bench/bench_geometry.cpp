// Mesh-wide measures and centroids on 1M TRI3 + 1M QUAD4 in a plane, the same cells as a surface
// in space (heights jittered too; normals timed as well) and 1M HEX8 + 1M TET4 in space, against
// the memory-traffic floor of the same work: gathering the node coordinates of every element,
// `coords[conn]` in NumPy (fancy indexing, one thread), timed in the same run by the venv's
// Python on the very same arrays. A plain single-threaded C++ gather is printed too,
// and serves as the floor when no NumPy is at hand. Goal: within 2x of the NumPy floor with
// VELKRAN_NUM_THREADS=2.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_timer.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "tools/centroids.h"
#include "tools/measure.h"
#include "tools/normals.h"

using namespace velkran::mesh;
using velkran::bench::best_seconds;
namespace fs = std::filesystem;

namespace {

ArrayBuffer<double> jittered_grid(std::size_t nx, std::size_t ny, std::size_t nz) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  ArrayBuffer<double> xyz;
  for (std::size_t k = 0; k <= nz; ++k) {
    for (std::size_t j = 0; j <= ny; ++j) {
      for (std::size_t i = 0; i <= nx; ++i) {
        xyz.push_back(double(i) + jitter(rng));
        xyz.push_back(double(j) + jitter(rng));
        if (nz > 0) xyz.push_back(double(k) + jitter(rng));
      }
    }
  }
  return xyz;
}

// 1000 x 1000 QUAD4 cells, and the cells of the lower 500 rows split into two TRI3 each.
UMeshBase plane_mesh() {
  const std::size_t n = 1000;
  const auto id = [&](std::size_t i, std::size_t j) { return j * (n + 1) + i; };
  ArrayBuffer<std::uint64_t> quads, tris;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      quads.insert(quads.end(), {a, b, c, d});
      if (j < n / 2) tris.insert(tris.end(), {a, b, c, a, c, d});
    }
  }
  UMeshBase m(ArrayF64(Shape{(n + 1) * (n + 1), 2}, jittered_grid(n, n, 0)));
  const std::size_t nq = quads.size() / 4, nt = tris.size() / 3;
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, ArrayU64(Shape{nq, 4}, std::move(quads))));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{nt, 3}, std::move(tris))));
  return m;
}

// The cells of plane_mesh() as a surface in space: z jittered by up to 0.2 around 0.
UMeshBase surface_mesh() {
  const UMeshBase plane = plane_mesh();
  const auto xy = plane.coords.values();
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  const std::size_t n = xy.size() / 2;
  ArrayBuffer<double> xyz;
  xyz.reserve(3 * n);
  for (std::size_t i = 0; i < n; ++i) xyz.insert(xyz.end(), {xy[2 * i], xy[2 * i + 1], jitter(rng)});
  UMeshBase m(ArrayF64(Shape{n, 3}, std::move(xyz)));
  for (const auto& [t, b] : plane.element_blocks) m.element_blocks.emplace(t, b);
  return m;
}

// 100^3 HEX8 cells, and the cells of the lowest 40 layers split into five TET4 each.
UMeshBase space_mesh() {
  const std::size_t n = 100;
  const auto id = [&](std::size_t i, std::size_t j, std::size_t k) { return (k * (n + 1) + j) * (n + 1) + i; };
  ArrayBuffer<std::uint64_t> hexes, tets;
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t p[8] = {id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                                    id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        hexes.insert(hexes.end(), p, p + 8);
        if (k < 40) {
          tets.insert(tets.end(), {p[0], p[1], p[3], p[4], p[1], p[2], p[3], p[6], p[1], p[4], p[5], p[6],
                                   p[3], p[6], p[7], p[4], p[1], p[3], p[4], p[6]});
        }
      }
    }
  }
  UMeshBase m(ArrayF64(Shape{(n + 1) * (n + 1) * (n + 1), 3}, jittered_grid(n, n, n)));
  const std::size_t nh = hexes.size() / 8, nt = tets.size() / 4;
  m.element_blocks.emplace(ElementType::HEX8, ElementBlockBase::new_regular(ElementType::HEX8, ArrayU64(Shape{nh, 8}, std::move(hexes))));
  m.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, ArrayU64(Shape{nt, 4}, std::move(tets))));
  return m;
}

std::size_t element_count(const UMeshBase& m) {
  std::size_t n = 0;
  for (const auto& [t, b] : m.element_blocks) n += b.len();
  return n;
}

// The single-threaded C++ equivalent of coords[conn] for every block.
double cpp_gather_seconds(const UMeshBase& m) {
  const auto xyz = m.coords.values();
  const std::size_t s = m.space_dimension();
  return best_seconds(3, [&] {
    for (const auto& [t, b] : m.element_blocks) {
      const auto conn = b.connectivity.regular().values();
      std::vector<double> out(conn.size() * s);
      for (std::size_t k = 0; k < conn.size(); ++k) {
        for (std::size_t c = 0; c < s; ++c) out[k * s + c] = xyz[conn[k] * s + c];
      }
      volatile double sink = out[out.size() / 2];
      (void)sink;
    }
  });
}

template <class T>
void write_raw(const fs::path& path, std::span<const T> values) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size_bytes()));
}

// Best-of-three seconds NumPy needs for coords[conn] over every block, or a negative value when
// no Python with NumPy is available.
double numpy_gather_seconds(const UMeshBase& m) {
  const char* env = std::getenv("VELKRAN_PYTHON");
  const std::string python = env ? env : ".venv/bin/python";
  if (!fs::exists(python)) return -1.0;
  const fs::path dir = fs::temp_directory_path() / ("velkran_bench_geometry_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  write_raw(dir / "coords.bin", m.coords.values());
  std::ostringstream shapes;
  std::size_t k = 0;
  for (const auto& [t, b] : m.element_blocks) {
    const auto& conn = b.connectivity.regular();
    write_raw(dir / ("conn" + std::to_string(k++) + ".bin"), conn.values());
    shapes << '(' << conn.dim(0) << ',' << conn.dim(1) << "),";
  }
  std::ostringstream script;
  script << "import numpy as np, time, sys\n"
         << "d = sys.argv[1]\n"
         << "c = np.fromfile(d + '/coords.bin', dtype=np.float64).reshape(-1, " << m.space_dimension() << ")\n"
         << "conns = [np.fromfile(d + f'/conn{i}.bin', dtype=np.uint64).reshape(s) for i, s in enumerate(["
         << shapes.str() << "])]\n"
         << "best = 1e300\n"
         << "for _ in range(3):\n"
         << "    t0 = time.perf_counter()\n"
         << "    for k in conns: g = c[k]\n"
         << "    best = min(best, time.perf_counter() - t0)\n"
         << "print(best)\n";
  std::ofstream(dir / "gather.py") << script.str();
  std::string cmd = python;
  for (const std::string& arg : {(dir / "gather.py").string(), dir.string()}) cmd.append(" ").append(arg);
  cmd.append(" 2>/dev/null");
  double seconds = -1.0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1.0;
    pclose(p);
  }
  fs::remove_all(dir);
  return seconds;
}

void report(const char* what, const UMeshBase& m, Dimension dim) {
  const std::size_t n = element_count(m);
  const double t_measure = best_seconds(5, [&] { velkran::tools::measure::measure(m, dim); });
  const double t_centroids = best_seconds(5, [&] { velkran::tools::centroids::centroids(m, dim); });
  const double t_cpp = cpp_gather_seconds(m);
  const double t_numpy = numpy_gather_seconds(m);
  const double floor = t_numpy > 0 ? t_numpy : t_cpp;
  const char* floor_name = t_numpy > 0 ? "NumPy coords[conn]" : "C++ gather (no NumPy found)";
  std::printf("geometry measure   %s: %.3g elements/s, %.2fx the %s floor\n", what, n / t_measure, t_measure / floor, floor_name);
  std::printf("geometry centroids %s: %.3g elements/s, %.2fx the %s floor\n", what, n / t_centroids, t_centroids / floor, floor_name);
  std::printf("geometry floor     %s: NumPy coords[conn] %.1f ms, C++ gather %.1f ms (%zu threads)\n", what, t_numpy * 1e3,
              t_cpp * 1e3, pool_size());
}

}  // namespace

int main() {
  // The pool size asked for through VELKRAN_NUM_THREADS, applied to every timed loop.
  std::size_t threads = std::thread::hardware_concurrency();
  if (const char* env = std::getenv("VELKRAN_NUM_THREADS")) threads = std::max(1L, std::strtol(env, nullptr, 10));
  const UMeshBase plane = plane_mesh(), surface = surface_mesh(), space = space_mesh();
  with_pool_size(threads, [&] {
    report("2D 1M TRI3 + 1M QUAD4", plane, Dimension::D2);
    report("3D surface 1M TRI3 + 1M QUAD4", surface, Dimension::D2);
    const double t_normals = best_seconds(5, [&] { velkran::tools::normals::normals(surface, Dimension::D2); });
    std::printf("geometry normals   3D surface 1M TRI3 + 1M QUAD4: %.3g elements/s (%zu threads)\n",
                static_cast<double>(element_count(surface)) / t_normals, pool_size());
    report("3D 1M HEX8 + 1M TET4", space, Dimension::D3);
  });
  return 0;
}
