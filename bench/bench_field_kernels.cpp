// Field kernels at scale against NumPy doing the same on arrays built from the same formulas
// (bench/fields_peer.py, timed in the same run): a*b + c and sqrt(a) on fields of 10M values, and
// the 3 x 3 per-element matrix product on 1M elements. Each on a pool of one thread and on the
// whole pool (VELKRAN_NUM_THREADS or every processor). Goal: <= 1.0x NumPy's time on one thread,
// and faster with the pool.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_numpy_peer.h"
#include "bench_timer.h"
#include "fields/arithmetic.h"
#include "fields/matmul.h"
#include "fields/new_array.h"
#include "fields/unary.h"
#include "mesh/parallel.h"

using namespace velkran::mesh;
using namespace velkran::fields;
using velkran::bench::best_seconds;

namespace {

constexpr std::size_t kValues = 10'000'000;
constexpr std::size_t kElements = 1'000'000;

// The operands are allocated as the kernels allocate their results (large buffers advised into
// huge pages, as NumPy advises its own), so both sides stream from the same kind of memory.
template <class F>
FieldBase by_formula(Shape shape, F f) {
  NewArray a(shape_size(shape));
  for (std::size_t i = 0; i < shape_size(shape); ++i) a.data()[i] = f(static_cast<double>(i));
  return FieldBase::create({{ElementType::TRI3, std::move(a).finish(std::move(shape))}});
}

void line(const char* what, double one, double pool, std::size_t threads, double peer) {
  if (peer > 0) {
    std::printf("fields %-28s %7.1f ms on 1 thread (%.2fx NumPy), %7.1f ms on %zu threads (%.2fx); NumPy %.1f ms (goal: <= 1)\n",
                what, one * 1e3, one / peer, pool * 1e3, threads, pool / peer, peer * 1e3);
  } else {
    std::printf("fields %-28s %7.1f ms on 1 thread, %7.1f ms on %zu threads; NumPy peer unavailable\n", what, one * 1e3,
                pool * 1e3, threads);
  }
}

}  // namespace

int main() {
  std::size_t threads = std::thread::hardware_concurrency();
  if (const char* env = std::getenv("VELKRAN_NUM_THREADS")) threads = std::max(1L, std::strtol(env, nullptr, 10));

  const FieldBase a = by_formula({kValues}, [](double i) { return i * 0.5 + 1.0; });
  const FieldBase b = by_formula({kValues}, [](double i) { return i * 0.25; });
  const FieldBase c = by_formula({kValues}, [](double i) { return 1.0 / (i + 1.0); });
  const FieldBase left = by_formula({kElements, 3, 3}, [](double k) { return std::fmod(k, 97.0) * 0.01; });
  const FieldBase right = by_formula({kElements, 3, 3}, [](double k) { return std::fmod(k, 89.0) * 0.02 - 0.5; });

  double t[3][2];
  for (int p = 0; p < 2; ++p) {
    with_pool_size(p == 0 ? 1 : threads, [&] {
      t[0][p] = best_seconds(5, [&] { add(mul(a, b), c); });
      t[1][p] = best_seconds(5, [&] { mapv(a, UnaryOp::Sqrt); });
      t[2][p] = best_seconds(3, [&] { map_matmul(left, right); });
    });
  }
  auto peer = velkran::bench::numpy_peer_seconds("kernels " + std::to_string(kValues) + " " + std::to_string(kElements));
  if (peer.size() != 3) peer.assign(3, -1.0);
  line("a*b + c, 10M values", t[0][0], t[0][1], threads, peer[0]);
  line("sqrt(a), 10M values", t[1][0], t[1][1], threads, peer[1]);
  line("3x3 @ 3x3, 1M elements", t[2][0], t[2][1], threads, peer[2]);
  return 0;
}
