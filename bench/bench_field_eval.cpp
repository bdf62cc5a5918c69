// The expression evaluator at scale: (T - 300) * Measure + C[0] (the centroids' x) on the 2M
// triangles of a 1000 x 1000 grid, through `eval_field` (inferred dimension, copies out), against
// the same computation written with NumPy over the mesh's coordinates, connectivity and T
// (bench/fields_peer.py, timed in the same run). On a pool of one thread and on the whole pool
// (VELKRAN_NUM_THREADS or every processor). Goal: <= 1.0x NumPy's time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_numpy_peer.h"
#include "bench_timer.h"
#include "fields/mesh_eval.h"
#include "mesh/parallel.h"

using namespace velkran::mesh;
using namespace velkran::fields;
using velkran::bench::best_seconds;

namespace {

constexpr std::size_t kSide = 1000;

// The grid of fields_peer.py: nodes (i / side, j / side) row by row, two TRI3 (a, b, c) and
// (a, c, d) per square, T = 300 + (k % 1000) / 100 on triangle k.
UMeshBase grid() {
  const std::size_t ns = kSide + 1;
  ArrayBuffer<double> xy;
  xy.reserve(2 * ns * ns);
  for (std::size_t k = 0; k < ns * ns; ++k) {
    xy.push_back(static_cast<double>(k % ns) / static_cast<double>(kSide));
    xy.push_back(static_cast<double>(k / ns) / static_cast<double>(kSide));
  }
  ArrayBuffer<std::uint64_t> conn;
  conn.reserve(6 * kSide * kSide);
  for (std::size_t s = 0; s < kSide * kSide; ++s) {
    const std::uint64_t a = (s / kSide) * ns + s % kSide, b = a + 1, c = a + ns + 1, d = a + ns;
    conn.insert(conn.end(), {a, b, c, a, c, d});
  }
  const std::size_t n = conn.size() / 3;
  ArrayF64 t(Shape{n});
  const auto v = t.values_mut();
  for (std::size_t k = 0; k < n; ++k) v[k] = 300.0 + static_cast<double>(k % 1000) * 0.01;
  UMeshBase m(ArrayF64(Shape{ns * ns, 2}, std::move(xy)));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{n, 3}, std::move(conn)),
                                                                            std::nullopt, FieldMap{{"T", std::move(t)}}));
  return m;
}

FieldExpr expression() {
  return FieldExpr::add(FieldExpr::mul(FieldExpr::sub(FieldExpr::field("T"), FieldExpr::scalar(300.0)), FieldExpr::measure()),
                        FieldExpr::index(FieldExpr::centroid(), {0}));
}

}  // namespace

int main() {
  std::size_t threads = std::thread::hardware_concurrency();
  if (const char* env = std::getenv("VELKRAN_NUM_THREADS")) threads = std::max(1L, std::strtol(env, nullptr, 10));
  const UMeshBase m = grid();
  double one = 0, pool = 0;
  with_pool_size(1, [&] { one = best_seconds(5, [&] { eval_field(m, std::nullopt, expression()); }); });
  with_pool_size(threads, [&] { pool = best_seconds(5, [&] { eval_field(m, std::nullopt, expression()); }); });
  const auto peer = velkran::bench::numpy_peer_seconds("eval " + std::to_string(kSide));
  const char* what = "eval (T - 300) * M + C[0], 2M TRI3";
  if (peer.size() == 1) {
    std::printf("fields %s: %.1f ms on 1 thread (%.2fx NumPy), %.1f ms on %zu threads (%.2fx); NumPy %.1f ms (goal: <= 1)\n",
                what, one * 1e3, one / peer[0], pool * 1e3, threads, pool / peer[0], peer[0] * 1e3);
  } else {
    std::printf("fields %s: %.1f ms on 1 thread, %.1f ms on %zu threads; NumPy peer unavailable\n", what, one * 1e3,
                pool * 1e3, threads);
  }
  return 0;
}
