// Field statistics at scale: mean, std and integral of one scalar block of 10M elements, on the
// calling thread. bench_statistics.py builds the same arrays in NumPy and prints the ratios to
// NumPy's mean, std and (values * measures).sum() measured in the same run.
//
// Each figure is taken twice: over input arrays in plain pages (reserved here without advice),
// and over input arrays advised into transparent huge pages, as the library advises its own
// large buffers (mesh/array_buffer.h) and NumPy its large arrays. A streaming reduction is bound
// by memory, and the page size alone moves it by more than half; the second figure compares the
// kernels on equal memory, the first shows what plain pages cost.
//
//   bench_statistics          one line per statistic and allocation
//   bench_statistics peer     the six timings (plain, then huge pages: mean, std, integral), then
//                             the mean, std and integral values (for the driver)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_timer.h"
#include "fields/statistics.h"
#include "mesh/array_buffer.h"
#include "mesh/ndarray.h"

using namespace velkran::mesh;
using namespace velkran::fields;
using velkran::bench::best_seconds;

namespace {

constexpr std::size_t kElements = 10'000'000;

// A buffer of n values; with `huge`, advised into huge pages before its first touch.
ArrayBuffer<double> buffer(std::size_t n, bool huge) {
  return huge ? zeroed_buffer<double>(n) : ArrayBuffer<double>(n, 0.0);
}

// Values in [0, 1) from a multiplicative hash, and measures 1 + (i mod 7) / 8: both exact in
// float64, so the NumPy driver rebuilds the same bits.
ArrayF64 field_values(bool huge) {
  ArrayBuffer<double> v = buffer(kElements, huge);
  for (std::uint64_t i = 0; i < kElements; ++i) v[i] = static_cast<double>((i * 2654435761u) % 4294967296u) / 4294967296.0;
  return ArrayF64::from_vec(std::move(v));
}

ArrayF64 measures(bool huge) {
  ArrayBuffer<double> v = buffer(kElements, huge);
  for (std::uint64_t i = 0; i < kElements; ++i) v[i] = 1.0 + static_cast<double>(i % 7) / 8.0;
  return ArrayF64::from_vec(std::move(v));
}

double scalar(const ReduceVal& r) { return std::get<double>(r.value); }

struct Figures {
  double t_mean, t_std, t_integral, mean, std_dev, integral;
};

Figures run(bool huge) {
  const std::vector<ArrayF64> blocks = {field_values(huge)};
  const ArrayF64 m = measures(huge);
  Figures f{};
  f.t_mean = best_seconds(7, [&] { f.mean = scalar(reduce_blocks(blocks, ReduceOp::Mean, 0)); });
  f.t_std = best_seconds(7, [&] { f.std_dev = scalar(reduce_blocks(blocks, ReduceOp::Std, 0)); });
  // The measures are handed over a range at a time, as the integral of a mesh field gets them.
  const std::size_t lengths[] = {m.len()};
  const auto measures = [&](std::size_t, std::size_t begin, std::size_t end, std::span<double> out) {
    std::copy(m.data() + begin, m.data() + end, out.begin());
  };
  f.t_integral = best_seconds(7, [&] { f.integral = scalar(integrate_blocks(blocks, lengths, measures)); });
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const bool peer = argc > 1 && std::strcmp(argv[1], "peer") == 0;
  const Figures plain = run(false);
  const Figures huge = run(true);
  if (peer) {
    std::printf("%.9f %.9f %.9f %.9f %.9f %.9f %.17g %.17g %.17g\n", plain.t_mean, plain.t_std, plain.t_integral,
                huge.t_mean, huge.t_std, huge.t_integral, plain.mean, plain.std_dev, plain.integral);
    return 0;
  }
  for (const auto& [label, f] : {std::pair{"plain pages", plain}, std::pair{"huge pages", huge}}) {
    std::printf("statistics of 10M values (%s): mean %.4f s, std %.4f s, integral %.4f s (peer: bench_statistics.py)\n",
                label, f.t_mean, f.t_std, f.t_integral);
  }
  return 0;
}
