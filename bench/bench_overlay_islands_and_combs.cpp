// Two overlays whose cost lies in cutting one large cell, each timed against the same overlay
// with the meshes the other way round, where that cell is cut into by its neighbours' edges
// instead (the cheap way). Ratios in one run:
//   - islands: one unit square holding n x n disjoint small squares (buildings in one parcel),
//     IMPRINT and DIFFERENCE, the square first / the small squares first (goal: <= 10 at
//     n = 100, 10 000 islands);
//   - comb: a PGON of n teeth over an n x n QUAD4 grid whose nodes lie between the teeth, inside
//     the comb's box and outside the comb, INTERSECTION, the comb first / the grid first (goal:
//     <= 0.5 at n = 300).
// The big cell is walked on one thread (its darts are gathered and sorted, and its pieces
// classified, over the pool), the many small ones are cut over the pool: each ratio is also given
// in a process of one thread (VELKRAN_NUM_THREADS=1), where both ways do the same work on the
// same footing. "islands N" and "comb N" print the two times of one size (DIFFERENCE for the
// islands), for measuring how they grow.
#include <unistd.h>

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
using mesh::ElementType;
using modify::OverlayOperation;

namespace {

// n x n squares of half a step across, each in the middle of its step of the unit square.
mesh::UMeshBase islands(std::size_t n) {
  std::vector<double> xy;
  const double h = 1.0 / static_cast<double>(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      const double x = (static_cast<double>(i) + 0.25) * h, y = (static_cast<double>(j) + 0.25) * h;
      for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {0.5, 0.0}, {0.5, 0.5}, {0.0, 0.5}}) {
        xy.push_back(x + dx * h);
        xy.push_back(y + dy * h);
      }
    }
  }
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{xy.size() / 2, 2}, mesh::ArrayBuffer<double>(xy.begin(), xy.end())));
  for (std::uint64_t k = 0; k < n * n; ++k) {
    m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3});
  }
  return m;
}

// A comb over the unit square: a spine along the bottom and n teeth up to near the top, one in
// each column of an n x n grid, between its vertical lines; no corner on a line of the grid.
mesh::UMeshBase comb(std::size_t n) {
  const double h = 1.0 / static_cast<double>(n);
  const double bottom = 0.5 * h, spine = 10.5 * h, top = (static_cast<double>(n) - 9.5) * h;
  std::vector<double> xy{0.1 * h, bottom, 1.0 - 0.1 * h, bottom, 1.0 - 0.1 * h, spine};
  for (std::size_t k = n; k-- > 0;) {
    const double right = (static_cast<double>(k) + 0.7) * h, left = (static_cast<double>(k) + 0.3) * h;
    xy.insert(xy.end(), {right, spine, right, top, left, top, left, spine});
  }
  xy.insert(xy.end(), {0.1 * h, spine});
  const std::size_t nodes = xy.size() / 2;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{nodes, 2}, mesh::ArrayBuffer<double>(xy.begin(), xy.end())));
  std::vector<std::uint64_t> walk(nodes);
  for (std::size_t i = 0; i < nodes; ++i) walk[i] = i;
  m.add_element(ElementType::PGON, walk);
  return m;
}

double seconds(const mesh::UMeshBase& a, const mesh::UMeshBase& b, OverlayOperation op) {
  return best_seconds(3, [&] { modify::overlay(a, b, op); });
}

struct Pair {
  double first, other_way;
};

Pair islands_times(std::size_t n, OverlayOperation op) {
  const auto host = testing::square(0.0, 0.0), inside = islands(n);
  return {seconds(host, inside, op), seconds(inside, host, op)};
}

Pair comb_times(std::size_t n) {
  const auto teeth = comb(n), grid = testing::polygonal_grid({.n = n});
  return {seconds(teeth, grid, OverlayOperation::Intersection), seconds(grid, teeth, OverlayOperation::Intersection)};
}

// The two times of "what n" in a process of one thread, or zeros when it fails.
Pair one_thread(const char* what, std::size_t n) {
  char self[4096] = {};
  Pair t{0, 0};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return t;
  const std::string cmd = std::string("VELKRAN_NUM_THREADS=1 ") + self + " " + what + " " + std::to_string(n);
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf %lf", &t.first, &t.other_way) != 2) t = {0, 0};
    pclose(p);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "islands") == 0) {
    const auto t = islands_times(std::strtoull(argv[2], nullptr, 10), OverlayOperation::Difference);
    std::printf("%.6f %.6f\n", t.first, t.other_way);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "comb") == 0) {
    const auto t = comb_times(std::strtoull(argv[2], nullptr, 10));
    std::printf("%.6f %.6f\n", t.first, t.other_way);
    return 0;
  }
  for (const auto& [op, name] : {std::pair{OverlayOperation::Imprint, "IMPRINT"}, {OverlayOperation::Difference, "DIFFERENCE"}}) {
    const auto t = islands_times(100, op);
    std::printf("overlay %s, one square holding 100^2 small squares: square first %.3f s, small squares first %.3f s, "
                "ratio %.2f (goal: <= 10)\n",
                name, t.first, t.other_way, t.first / t.other_way);
  }
  const auto one = one_thread("islands", 100);
  std::printf("overlay DIFFERENCE, one square holding 100^2 small squares, 1 thread: square first %.3f s, small squares "
              "first %.3f s, ratio %.2f\n",
              one.first, one.other_way, one.other_way > 0 ? one.first / one.other_way : 0.0);
  const auto t = comb_times(300);
  std::printf("overlay INTERSECTION, a comb of 300 teeth over a 300^2 QUAD4 grid: comb first %.3f s, grid first %.3f s, "
              "ratio %.2f (goal: <= 0.5)\n",
              t.first, t.other_way, t.first / t.other_way);
  const auto c1 = one_thread("comb", 300);
  std::printf("overlay INTERSECTION, a comb of 300 teeth over a 300^2 QUAD4 grid, 1 thread: comb first %.3f s, grid first "
              "%.3f s, ratio %.2f\n",
              c1.first, c1.other_way, c1.other_way > 0 ? c1.first / c1.other_way : 0.0);
  return 0;
}
