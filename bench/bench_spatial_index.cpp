// The spatial index when one far-away cell stretches a mesh: 2-D conservative P0 from n x n QUAD4
// of 1 cm near (1e8, 1e8) onto the same grid shifted by (3 mm, 4 mm), with and without one 1 m
// cell at the origin added to the source (a common flaw of exported meshes). The stray cell
// spreads the source over 1.4e8, where a float spacing is 8 m; each line gives the time with it
// as a ratio to the time without it (goal: a few at most; without the double boxes of the cells
// that single precision would widen, every query met every cell).
#include <cstdio>

#include "bench_timer.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "tools/transfer/operator.h"

using namespace velkran::mesh;
using namespace velkran::tools::transfer;
using velkran::bench::best_seconds;

namespace {

// n x n squares of side h from (x0, y0), and maybe a unit square at the origin.
UMeshBase grid(std::size_t n, double x0, double y0, double h, bool stray) {
  ArrayBuffer<double> xy;
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) {
      xy.push_back(x0 + static_cast<double>(i) * h);
      xy.push_back(y0 + static_cast<double>(j) * h);
    }
  }
  ArrayBuffer<std::uint64_t> conn;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t a = j * (n + 1) + i;
      conn.insert(conn.end(), {a, a + 1, a + n + 2, a + n + 1});
    }
  }
  if (stray) {
    const std::uint64_t first = xy.size() / 2;
    xy.insert(xy.end(), {0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0});
    conn.insert(conn.end(), {first, first + 1, first + 2, first + 3});
  }
  const std::size_t nodes = xy.size() / 2, cells = conn.size() / 4;
  UMeshBase m(ArrayF64(Shape{nodes, 2}, std::move(xy)));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, ArrayU64(Shape{cells, 4}, std::move(conn))));
  return m;
}

}  // namespace

int main() {
  for (const std::size_t n : {120, 400}) {
    const UMeshBase target = grid(n, 1e8 + 0.003, 1e8 + 0.004, 0.01, false);
    const UMeshBase compact = grid(n, 1e8, 1e8, 0.01, false), stretched = grid(n, 1e8, 1e8, 0.01, true);
    const double t_compact = best_seconds(3, [&] { (void)TransferOperator::create(compact, target, ConservativeP0{}); });
    const double t_stretched = best_seconds(3, [&] { (void)TransferOperator::create(stretched, target, ConservativeP0{}); });
    std::printf("spatial index, conservative P0 of %zu^2 QUAD4 of 1 cm near 1e8 (%zu threads): %.4f s; with a 1 m cell at "
                "the origin %.4f s, %.2fx (goal: a few at most)\n",
                n, pool_size(), t_compact, t_stretched, t_stretched / t_compact);
  }
  return 0;
}
