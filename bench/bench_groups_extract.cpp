// Groups and extraction at scale: adding 1M ids of a 2M-element block to a group, and extracting
// 1M elements with two fields. Goal: each well under a second on one core.
#include <cstdio>
#include <vector>

#include "bench_timer.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"

using namespace velkran::mesh;
using velkran::bench::best_seconds;

int main() {
  const std::size_t n = 2'000'000;
  ArrayBuffer<std::uint64_t> conn(3 * n), fam(n);
  for (std::size_t i = 0; i < n; ++i) {
    conn[3 * i] = i, conn[3 * i + 1] = i + 1, conn[3 * i + 2] = i + 2;
    fam[i] = i % 7;
  }
  UMeshBase base(ArrayF64(Shape{n + 2, 2}));
  FieldMap fields{{"scalar", ArrayF64(Shape{n})}, {"vector", ArrayF64(Shape{n, 3})}};
  base.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{n, 3}, conn),
                                                                              ArrayU64::from_vec(fam), fields));
  ElementIds half;
  std::vector<std::uint64_t> every_other;
  for (std::size_t i = 0; i < n; i += 2) every_other.push_back(i);
  half.add_block(ElementType::TRI3, every_other);

  with_pool_size(1, [&] {
    const double tg = best_seconds(3, [&] {
      UMeshBase m = base;
      m.add_to_group("half", half);
    });
    std::printf("groups add_to_group 1M of 2M TRI3 (1 thread): %.3f s (goal: well under 1 s)\n", tg);
    const double te = best_seconds(3, [&] { (void)base.extract(half, true); });
    std::printf("extract 1M of 2M TRI3 with 2 fields (1 thread): %.3f s (goal: well under 1 s)\n", te);
  });
  const double tp = best_seconds(3, [&] { (void)base.extract(half, true); });
  std::printf("extract 1M of 2M TRI3 with 2 fields (%zu threads): %.3f s\n", pool_size(), tp);
  return 0;
}
