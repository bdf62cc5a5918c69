// Conservative P0 transfer at scale: two non-matching 2-D meshes of about 1M triangles each (the
// unit square, nodes jittered, different grids), and two non-matching 3-D meshes of about 200k
// tetrahedra each (the unit cube). One line per scenario: the build time, the target cells per
// second and the conservation error (relative difference between the integral of a field over
// the source and the total of its extensive transfer). No peer is measured: there is no second
// implementation of exact overlaps at this scale to run alongside.
#include <cmath>
#include <cstdio>
#include <vector>

#include "../core/tests/overlap_fixtures.h"
#include "bench_timer.h"
#include "mesh/parallel.h"
#include "tools/measure.h"
#include "tools/transfer/operator.h"

using namespace velkran::mesh;
using namespace velkran::tools::transfer;
using velkran::bench::best_seconds;

namespace {

std::size_t cells(const UMeshBase& m, Dimension d) {
  std::size_t n = 0;
  for (const auto& [t, b] : m.element_blocks) n += dimension(t) == d ? b.len() : 0;
  return n;
}

// |sum of the extensive transfer - integral over the source| / integral, for a smooth field.
double conservation_error(const TransferOperator& op, const UMeshBase& source, Dimension d) {
  ArraysByType arrays;
  double integral = 0.0;
  std::size_t k = 0;
  for (const auto& [t, m] : velkran::tools::measure::measure(source, d)) {
    ArrayBuffer<double> v(m.len());
    for (std::size_t i = 0; i < m.len(); ++i, ++k) {
      v[i] = 2.0 + std::sin(0.001 * static_cast<double>(k));
      integral += std::abs(m[i]) * v[i];
    }
    arrays.emplace(t, ArrayF64::from_vec(std::move(v)));
  }
  const auto out = op.apply(FieldBase::create(std::move(arrays)), velkran::tools::transfer::FieldNature::Extensive, 0.0);
  double moved = 0.0;
  for (const auto& [t, a] : out.map) {
    for (std::size_t i = 0; i < a.len(); ++i) moved += a[i];
  }
  return std::abs(moved - integral) / integral;
}

void scenario(const char* name, const UMeshBase& source, const UMeshBase& target, Dimension d) {
  TransferOperator op;
  const double t = best_seconds(2, [&] { op = TransferOperator::create(source, target, ConservativeP0{}); });
  std::size_t entries = 0;
  for (const auto& [type, r] : op.data) entries += r.src_idx.size();
  const std::size_t n = cells(target, d);
  std::printf("transfer conservative P0, %s, %zu -> %zu cells (%zu threads): %.3f s, %.3g target cells/s, %.1f entries/row, "
              "conservation error %.2e\n",
              name, cells(source, d), n, pool_size(), t, static_cast<double>(n) / t,
              static_cast<double>(entries) / static_cast<double>(n), conservation_error(op, source, d));
}

}  // namespace

int main() {
  using velkran::testing::cube_tets;
  using velkran::testing::square_mesh;
  // 707^2 and 706^2 cells of two triangles: 999,698 and 996,872 TRI3.
  scenario("2-D TRI3 -> TRI3", square_mesh({.n = 707, .seed = 1, .jitter = 0.2}), square_mesh({.n = 706, .seed = 2, .jitter = 0.2}),
           Dimension::D2);
  // 32^3 cells of six tetrahedra, nodes jittered differently: 196,608 TET4 each.
  scenario("3-D TET4 -> TET4", cube_tets(32, 1, 0.15), cube_tets(32, 2, 0.15), Dimension::D3);
  return 0;
}
