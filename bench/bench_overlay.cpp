// Two-dimensional overlay (intersection) of two n x n QUAD4 grids over the unit square, the second
// shifted up by a third of a cell: equal x columns, so every vertical edge overlaps one of the
// other mesh on the same line and every other meeting is a T-junction. Timed at 150 x 150 and
// 300 x 300; the time ratio between the two shows how the cost grows with the cell count (4 is
// linear). The peer, shapely's intersection of every candidate pair from an STRtree on the same
// grids, runs in bench_overlay.py, which calls this program with "seconds N" to get our time.
// The 300 x 300 overlay is also timed in processes of 1 and 8 threads (VELKRAN_NUM_THREADS): the
// speed-up from the pool (goal: >= 3).
//
// Long boundaries along one abscissa: two strips of 80 000 QUAD4 each, one cell wide, side by side
// in projected coordinates (5e5, 4e6), the nodes of their common side given twice (once per
// strip), in a union with a far triangle. Each mesh is read as the subdivision it describes, so
// the copies are merged: the strips laid along y, where the whole common side shares one x, must
// cost no more than 3 times the same strips laid along x (goal: <= 3), and so must the strips
// along y with one copy of the side one rounding to the right of the other.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Two strips of n unit QUAD4 side by side, along y (or along x), from (5e5, 4e6); each strip has
// its own nodes, so the common side is given twice, its second copy `nudge` roundings further out.
mesh::UMeshBase strips(std::size_t n, bool along_x, int nudge) {
  const double x0 = 5e5, y0 = 4e6;
  mesh::ArrayBuffer<double> xy;
  // Node (across, along) of strip s: across 0 or 1 within the strip, along 0..n.
  const auto put = [&](double across, double along) {
    xy.push_back(along_x ? x0 + along : x0 + across);
    xy.push_back(along_x ? y0 + across : y0 + along);
  };
  for (int s = 0; s < 2; ++s) {
    for (std::size_t j = 0; j <= n; ++j) {
      for (int a = 0; a < 2; ++a) {
        double across = s + a;
        if (s == 1 && a == 0) {
          const double origin = along_x ? y0 : x0;
          double at = origin + 1.0;
          for (int k = 0; k < nudge; ++k) at = std::nextafter(at, 1e300);
          across = at - origin;
        }
        put(across, static_cast<double>(j));
      }
    }
  }
  const std::size_t rows = xy.size() / 2;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{rows, 2}, std::move(xy)));
  for (std::uint64_t s = 0; s < 2; ++s) {
    const std::uint64_t base = s * 2 * (n + 1);
    for (std::uint64_t j = 0; j < n; ++j) {
      const std::uint64_t a = base + 2 * j, b = a + 1, c = a + 3, d = a + 2;
      // Counter-clockwise either way: along x the strip's "across" axis is y.
      if (along_x) {
        m.add_element(mesh::ElementType::QUAD4, std::vector<std::uint64_t>{a, d, c, b});
      } else {
        m.add_element(mesh::ElementType::QUAD4, std::vector<std::uint64_t>{a, b, c, d});
      }
    }
  }
  return m;
}

double strips_seconds(bool along_x, int nudge) {
  const auto mesh1 = strips(80000, along_x, nudge);
  const auto triangle = testing::planar_mesh({4e5, 3e6, 4e5 + 1, 3e6, 4e5, 3e6 + 1}, {{mesh::ElementType::TRI3, {0, 1, 2}}});
  return best_seconds(3, [&] { (void)modify::overlay(mesh1, triangle, modify::OverlayOperation::Union); });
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
  const double along_y = strips_seconds(false, 0), along_x = strips_seconds(true, 0), nudged = strips_seconds(false, 1);
  std::printf("overlay union, 2 x 80000 QUAD4 strips at (5e5, 4e6), common side given twice, with a far triangle: along y "
              "%.3f s, along x %.3f s, ratio %.2f (goal: <= 3); along y, copies a rounding apart %.3f s, ratio %.2f "
              "(goal: <= 3)\n",
              along_y, along_x, along_y / along_x, nudged, nudged / along_x);
  const double one = seconds_on(1, 300), eight = seconds_on(8, 300);
  std::printf("overlay intersection, 2 x 300^2 QUAD4: 1 thread %.3f s, 8 threads %.3f s, speed-up %.2f (goal: >= 3)\n", one,
              eight, eight > 0 ? one / eight : 0.0);
  return 0;
}
