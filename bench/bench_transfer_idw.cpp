// Field transfer at scale, 2-D: inverse distance (k = 4, exponent 2) from 1M source triangles to
// 1M target quadrangles, and constant-piecewise location of the same 1M target centroids in the
// 1M source triangles. bench_transfer_idw.py runs the first scenario against scipy's cKDTree on
// the same meshes and prints the ratio; bench_transfer_py.py compares the whole road from Python
// (operator build, then one application) with the core's own.
//
//   bench_transfer_idw          both scenarios, one line each
//   bench_transfer_idw idw      the inverse-distance seconds alone (for the Python driver)
//   bench_transfer_idw road     the seconds of build + apply of a scalar field, for inverse
//                               distance and for conservative P0, one per line
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_timer.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "tools/transfer/operator.h"

using namespace velkran::mesh;
using namespace velkran::tools::transfer;
using velkran::bench::best_seconds;

namespace {

// The unit square cut into n x n squares; nodes (i / n, j / n) row by row. Each square gives two
// TRI3 (a, b, c) and (a, c, d), or one QUAD4 (a, b, c, d), with a = j (n + 1) + i.
UMeshBase unit_square(std::size_t n, bool triangles) {
  ArrayBuffer<double> xy;
  xy.reserve(2 * (n + 1) * (n + 1));
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) {
      xy.push_back(static_cast<double>(i) / static_cast<double>(n));
      xy.push_back(static_cast<double>(j) / static_cast<double>(n));
    }
  }
  ArrayBuffer<std::uint64_t> conn;
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      if (triangles) {
        conn.insert(conn.end(), {a, b, c, a, c, d});
      } else {
        conn.insert(conn.end(), {a, b, c, d});
      }
    }
  }
  const std::size_t width = triangles ? 3 : 4;
  const ElementType t = triangles ? ElementType::TRI3 : ElementType::QUAD4;
  UMeshBase m(ArrayF64(Shape{(n + 1) * (n + 1), 2}, std::move(xy)));
  const std::size_t rows = conn.size() / width;
  m.element_blocks.emplace(t, ElementBlockBase::new_regular(t, ArrayU64(Shape{rows, width}, std::move(conn))));
  return m;
}

// sin(0.001 i) on source cell i: the field bench_transfer_py.py stores on the same mesh.
FieldBase source_field(const UMeshBase& source) {
  const auto& [t, block] = *source.element_blocks.begin();
  ArrayBuffer<double> v(block.len());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.001 * static_cast<double>(i));
  return FieldBase::create({{t, ArrayF64::from_vec(std::move(v))}});
}

// Operator build, then one application of a stored scalar field, as one call from Python does.
double road_seconds(const UMeshBase& source, const UMeshBase& target, const TransferMethod& method) {
  const FieldBase values = source_field(source);
  return best_seconds(3, [&] {
    const auto op = TransferOperator::create(source, target, method);
    (void)op.apply(values, FieldNature::Intensive, 0.0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool idw_only = argc > 1 && std::strcmp(argv[1], "idw") == 0;
  const UMeshBase source = unit_square(708, true);   // 1,002,528 TRI3
  const UMeshBase target = unit_square(1000, false);  // 1,000,000 QUAD4
  if (argc > 1 && std::strcmp(argv[1], "road") == 0) {
    std::printf("%.6f\n%.6f\n", road_seconds(source, target, InverseDistance{4, 2.0}),
                road_seconds(source, target, ConservativeP0{}));
    return 0;
  }
  const double t_idw = best_seconds(3, [&] { (void)TransferOperator::create(source, target, InverseDistance{4, 2.0}); });
  if (idw_only) {
    std::printf("%.6f\n", t_idw);
    return 0;
  }
  std::printf("transfer inverse distance k=4, 1M TRI3 -> 1M QUAD4 (%zu threads): %.3f s (peer: bench_transfer_idw.py)\n",
              pool_size(), t_idw);
  const double t_cp = best_seconds(3, [&] { (void)TransferOperator::create(source, target, ConstantPiecewise{}); });
  std::printf("transfer constant piecewise, 1M QUAD4 centroids located in 1M TRI3 (%zu threads): %.3f s\n", pool_size(), t_cp);
  return 0;
}
