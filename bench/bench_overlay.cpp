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
//
// Thin slanted cells (boundary-layer cells along a slanted wall): n QUAD4 strips side by side over
// [0, 1], each 1 / n wide and 1 high, leaning by half their height, in an intersection with 8
// columns (or 8 rows) spanning them, each way round. A strip's box covers its neighbours', and a
// point in one lies in the boxes of half of them. Timed in processes of one thread at 300 and 3 000
// strips: the growth must stay near linear (goal: <= 15), and the same strips upright give the
// time of cells whose boxes do not overlap.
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

// n strips over [0, 1] x [0, 1], leaning by `lean`, neighbours sharing their sides.
mesh::UMeshBase slanted_strips(std::size_t n, double lean) {
  mesh::ArrayBuffer<double> xy;
  for (const double y : {0.0, 1.0}) {
    for (std::size_t i = 0; i <= n; ++i) {
      xy.push_back(static_cast<double>(i) / static_cast<double>(n) + lean * y);
      xy.push_back(y);
    }
  }
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{2 * (n + 1), 2}, std::move(xy)));
  for (std::uint64_t i = 0; i < n; ++i) {
    m.add_element(mesh::ElementType::QUAD4, std::vector<std::uint64_t>{i, i + 1, n + 2 + i, n + 1 + i});
  }
  return m;
}

// k columns (or rows) over [0, 1.5] x [0, 1].
mesh::UMeshBase bands(std::size_t k, bool rows) {
  mesh::ArrayBuffer<double> xy;
  for (std::size_t i = 0; i <= k; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(k);
    for (const double s : {0.0, 1.0}) {
      xy.push_back(rows ? 1.5 * s : 1.5 * t);
      xy.push_back(rows ? t : s);
    }
  }
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{2 * (k + 1), 2}, std::move(xy)));
  for (std::uint64_t i = 0; i < k; ++i) {
    const std::uint64_t a = 2 * i;
    // Counter-clockwise either way: node 2i + s lies at the band line i, side s.
    m.add_element(mesh::ElementType::QUAD4, rows ? std::vector<std::uint64_t>{a, a + 1, a + 3, a + 2}
                                                 : std::vector<std::uint64_t>{a, a + 2, a + 3, a + 1});
  }
  return m;
}

// The intersection of n strips leaning by `lean` with 8 columns or rows, strips first or not.
double strips_and_bands_seconds(std::size_t n, double lean, bool rows, bool strips_first) {
  const auto strips = slanted_strips(n, lean), other = bands(8, rows);
  return best_seconds(3, [&] {
    (void)modify::overlay(strips_first ? strips : other, strips_first ? other : strips,
                          modify::OverlayOperation::Intersection);
  });
}

// The seconds printed by this program run with `args` in a process of `threads` threads, or 0 when
// it fails.
double seconds_on(std::size_t threads, const std::string& args) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 0;
  const std::string cmd = "VELKRAN_NUM_THREADS=" + std::to_string(threads) + " " + self + " " + args;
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
  if (argc == 6 && std::strcmp(argv[1], "strips") == 0) {
    std::printf("%.6f\n", strips_and_bands_seconds(std::strtoull(argv[2], nullptr, 10), std::strtod(argv[3], nullptr),
                                                    std::strcmp(argv[4], "rows") == 0, std::strcmp(argv[5], "first") == 0));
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
  const double one = seconds_on(1, "seconds 300"), eight = seconds_on(8, "seconds 300");
  std::printf("overlay intersection, 2 x 300^2 QUAD4: 1 thread %.3f s, 8 threads %.3f s, speed-up %.2f (goal: >= 3)\n", one,
              eight, eight > 0 ? one / eight : 0.0);
  for (const char* bands : {"columns", "rows"}) {
    for (const char* order : {"first", "second"}) {
      const auto strips = [&](std::size_t n, const char* lean) {
        return seconds_on(1, "strips " + std::to_string(n) + " " + lean + " " + bands + " " + order);
      };
      const double few = strips(300, "0.5"), many = strips(3000, "0.5"), upright = strips(3000, "0");
      std::printf("overlay intersection, thin QUAD4 strips slanted by half their height and 8 %s, strips %s, 1 thread: "
                  "300 strips %.3f s, 3000 strips %.3f s, growth %.1f (goal: <= 15); 3000 upright strips %.3f s\n",
                  bands, order, few, many, few > 0 ? many / few : 0.0, upright);
    }
  }
  return 0;
}
