// Building a mesh: element by element through add_element, and as one block from a ready
// connectivity array. Adding elements must be linear: 2M elements take about twice as long as 1M.
#include <cstdio>
#include <vector>

#include "bench_timer.h"
#include "mesh/umesh.h"

using namespace velkran::mesh;
using velkran::bench::best_seconds;

namespace {

double add_elements(std::size_t n) {
  return best_seconds(3, [&] {
    UMeshBase m(ArrayF64(Shape{n + 2, 2}));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t tri[3] = {i, i + 1, i + 2};
      m.add_element(ElementType::TRI3, tri);
    }
  });
}

}  // namespace

int main() {
  const std::size_t n = 1'000'000;
  const double t1 = add_elements(n);
  const double t2 = add_elements(2 * n);
  std::printf("mesh_build add_element 1M TRI3: %.0f elements/s; 2M/1M time ratio %.2f (linear: ~2)\n", n / t1, t2 / t1);

  const double tb = best_seconds(3, [&] {
    ArrayBuffer<std::uint64_t> conn(3 * n);
    for (std::size_t i = 0; i < n; ++i) conn[3 * i] = i, conn[3 * i + 1] = i + 1, conn[3 * i + 2] = i + 2;
    UMeshBase m(ArrayF64(Shape{n + 2, 2}));
    m.element_blocks.emplace(ElementType::TRI3,
                             ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{n, 3}, std::move(conn))));
  });
  std::printf("mesh_build block construction 1M TRI3: %.0f elements/s; %.1fx add_element\n", n / tb, t1 / tb);
  return 0;
}
