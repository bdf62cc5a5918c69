// Field kernels at scale against NumPy and numexpr doing the same on arrays built from the same
// formulas (bench/fields_peer.py, timed in the same run): a*b + c and sqrt(a) evaluated on a mesh
// whose block carries fields a, b and c of 10M values (through `eval_field`, as UMesh.eval does),
// and the 3 x 3 per-element matrix product on 1M elements. Each on a pool of one thread and on the
// whole pool (VELKRAN_NUM_THREADS or every processor). Goals: <= 1.0x NumPy's time on one thread;
// on the pool, no slower than numexpr on as many threads (a*b + c and sqrt).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_numpy_peer.h"
#include "bench_timer.h"
#include "fields/matmul.h"
#include "fields/mesh_eval.h"
#include "fields/new_array.h"
#include "mesh/parallel.h"

using namespace velkran::mesh;
using namespace velkran::fields;
using velkran::bench::best_seconds;

namespace {

constexpr std::size_t kValues = 10'000'000;
constexpr std::size_t kElements = 1'000'000;

// The values of f(i) for every position i of `shape`, allocated as the kernels allocate their
// results (large buffers advised into huge pages, as NumPy advises its own), so both sides stream
// from the same kind of memory.
template <class F>
ArrayF64 by_formula(Shape shape, F f) {
  NewArray a(shape_size(shape));
  for (std::size_t i = 0; i < shape_size(shape); ++i) a.data()[i] = f(static_cast<double>(i));
  return std::move(a).finish(std::move(shape));
}

// One node and a VERTEX block of kValues elements carrying the fields a, b and c.
UMeshBase fields_mesh() {
  UMeshBase m(ArrayF64(Shape{1, 3}));
  FieldMap fields{{"a", by_formula({kValues}, [](double i) { return i * 0.5 + 1.0; })},
                  {"b", by_formula({kValues}, [](double i) { return i * 0.25; })},
                  {"c", by_formula({kValues}, [](double i) { return 1.0 / (i + 1.0); })}};
  m.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, ArrayU64(Shape{kValues, 1}),
                                                                              std::nullopt, std::move(fields)));
  return m;
}

FieldExpr a_times_b_plus_c() {
  return FieldExpr::add(FieldExpr::mul(FieldExpr::field("a"), FieldExpr::field("b")), FieldExpr::field("c"));
}

FieldExpr sqrt_of_a() { return FieldExpr::unary(UnaryOp::Sqrt, FieldExpr::field("a")); }

void line(const char* what, double one, double pool, std::size_t threads, double numpy, double numexpr) {
  std::printf("fields %-28s %7.1f ms on 1 thread, %7.1f ms on %zu threads", what, one * 1e3, pool * 1e3, threads);
  if (numpy > 0) std::printf("; %.2fx NumPy (%.1f ms) on 1 thread (goal: <= 1)", one / numpy, numpy * 1e3);
  if (numexpr > 0) {
    std::printf("; %.2fx numexpr (%.1f ms) on %zu threads (goal: <= 1)", pool / numexpr, numexpr * 1e3, threads);
  }
  if (numpy <= 0) std::printf("; NumPy peer unavailable");
  std::printf("\n");
}

}  // namespace

int main() {
  std::size_t threads = std::thread::hardware_concurrency();
  if (const char* env = std::getenv("VELKRAN_NUM_THREADS")) threads = std::max(1L, std::strtol(env, nullptr, 10));

  const UMeshBase m = fields_mesh();
  const FieldBase left =
      FieldBase::create({{ElementType::TRI3, by_formula({kElements, 3, 3}, [](double k) { return std::fmod(k, 97.0) * 0.01; })}});
  const FieldBase right = FieldBase::create(
      {{ElementType::TRI3, by_formula({kElements, 3, 3}, [](double k) { return std::fmod(k, 89.0) * 0.02 - 0.5; })}});

  double t[3][2];
  for (int p = 0; p < 2; ++p) {
    with_pool_size(p == 0 ? 1 : threads, [&] {
      t[0][p] = best_seconds(5, [&] { eval_field(m, std::nullopt, a_times_b_plus_c()); });
      t[1][p] = best_seconds(5, [&] { eval_field(m, std::nullopt, sqrt_of_a()); });
      t[2][p] = best_seconds(3, [&] { map_matmul(left, right); });
    });
  }
  // NumPy: a*b + c, sqrt(a), left @ right; then numexpr on `threads` threads: a*b + c, sqrt(a).
  auto peer = velkran::bench::numpy_peer_seconds("kernels " + std::to_string(kValues) + " " + std::to_string(kElements) +
                                                 " " + std::to_string(threads));
  if (peer.size() < 3) peer.assign(3, -1.0);
  if (peer.size() < 5) peer.resize(5, -1.0);
  line("eval a*b + c, 10M values", t[0][0], t[0][1], threads, peer[0], peer[3]);
  line("eval sqrt(a), 10M values", t[1][0], t[1][1], threads, peer[1], peer[4]);
  line("3x3 @ 3x3, 1M elements", t[2][0], t[2][1], threads, peer[2], -1.0);
  return 0;
}
