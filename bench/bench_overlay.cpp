// Two-dimensional overlay (intersection) of two n x n QUAD4 grids over the unit square, the second
// shifted up by a third of a cell: equal x columns, so every vertical edge overlaps one of the
// other mesh on the same line and every other meeting is a T-junction. Timed at 150 x 150 and
// 300 x 300; the time ratio between the two shows how the cost grows with the cell count (4 is
// linear). The peer, shapely's intersection of every candidate pair from an STRtree on the same
// grids, runs in bench_overlay.py, which calls this program with "seconds N" to get our time.
// The 300 x 300 overlay is also timed in processes of 1 and 8 threads (VELKRAN_NUM_THREADS): the
// speed-up from the pool (goal: >= 3).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../core/tests/overlay_fixtures.h"
#include "bench_timer.h"
#include "modify/overlay.h"

using namespace velkran;
using velkran::bench::best_seconds;

namespace {

struct Run {
  double seconds;
  std::size_t pieces;
};

Run run(std::size_t n) {
  const auto mesh1 = testing::polygonal_grid({.n = n});
  const auto mesh2 = testing::polygonal_grid({.n = n, .origin = {0.0, 1.0 / (3.0 * static_cast<double>(n))}});
  std::size_t pieces = 0;
  const double t = best_seconds(3, [&] {
    const auto result = modify::overlay(mesh1, mesh2, modify::OverlayOperation::Intersection);
    pieces = result.num_elements_of_dim(mesh::Dimension::D2);
  });
  return {t, pieces};
}

// The seconds of "seconds n" in a process of `threads` threads, or 0 when it fails.
double seconds_on(std::size_t threads, std::size_t n) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 0;
  const std::string cmd = "VELKRAN_NUM_THREADS=" + std::to_string(threads) + " " + self + " seconds " + std::to_string(n);
  double t = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &t) != 1) t = 0;
    pclose(p);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "seconds") == 0) {
    std::printf("%.6f\n", run(std::strtoull(argv[2], nullptr, 10)).seconds);
    return 0;
  }
  const Run small = run(150), large = run(300);
  std::printf("overlay intersection, 2 x 300^2 QUAD4 shifted by a third of a cell: %.3f s, %zu pieces; "
              "150^2: %.3f s; growth 150 -> 300: %.2f (linear: 4) (peer: bench_overlay.py)\n",
              large.seconds, large.pieces, small.seconds, large.seconds / small.seconds);
  const double one = seconds_on(1, 300), eight = seconds_on(8, 300);
  std::printf("overlay intersection, 2 x 300^2 QUAD4: 1 thread %.3f s, 8 threads %.3f s, speed-up %.2f (goal: >= 3)\n", one,
              eight, eight > 0 ? one / eight : 0.0);
  return 0;
}
