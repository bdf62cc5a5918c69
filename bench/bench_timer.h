// Wall-clock timing for the benchmarks: the best of a few runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace velkran::bench {

template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace velkran::bench
