// Conservative P0 transfer at scale: two non-matching 2-D meshes of about 1M triangles each (the
// unit square, nodes jittered, different grids), and two non-matching 3-D meshes of about 200k
// tetrahedra each (the unit cube). One line per scenario: the build time, the target cells per
// second and the conservation error (relative difference between the integral of a field over
// the source and the total of its extensive transfer). No peer is measured: there is no second
// implementation of exact overlaps at this scale to run alongside.
//
// Cells that are not convex with planar faces overlap through the signed tetrahedra of their fan
// surfaces, a slower road: two grids of about 100k HEX8 with warped faces, and two meshes of
// L-shaped prisms (about 50k and 40k PHED), each timed against the TET4 line of the same run.
//
// A large non-convex cell is prepared once, whichever role it has: a comb PGON of 100 teeth (402
// nodes) over a 100 x 100 QUAD4 grid, built with the comb as target and as source; the line gives
// both times and the ratio of the second to the first.
//
// Large cells among many small ones, built both ways: in 2-D, convex PGON of 256 to 10,000 nodes,
// one QUAD4 and a fan of slivers, each over a QUAD4 grid; in 3-D, a PHED prism of 3,002 faces with
// 20^3 HEX8, and 1e5 HEX8 or TET4 into one star-shaped (not convex) PHED of 64 nodes. With the
// argument "large" only those lines run.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../core/tests/overlap_fixtures.h"
#include "bench_timer.h"
#include "element_traits/fan_surface.h"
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

using Volumes = std::vector<std::pair<ElementType, std::vector<double>>>;

// The volume of every source cell, block by block: its measure, or with `fan` the volume its fan
// surface bounds (the transfer's volume of a warped cell, which its measure is not).
Volumes source_volumes(const UMeshBase& source, Dimension d, bool fan) {
  Volumes out;
  if (!fan) {
    for (const auto& [t, m] : velkran::tools::measure::measure(source, d)) {
      auto& v = out.emplace_back(t, std::vector<double>()).second;
      for (std::size_t i = 0; i < m.len(); ++i) v.push_back(std::abs(m[i]));
    }
    return out;
  }
  std::vector<velkran::geometry::SignedTetrahedron> scratch;
  const Coords coords = source.coords_view();
  for (const auto& [t, b] : source.element_blocks) {
    if (dimension(t) != d) continue;
    auto& v = out.emplace_back(t, std::vector<double>()).second;
    for (std::size_t i = 0; i < b.len(); ++i) {
      scratch.clear();
      v.push_back(velkran::element_traits::fan_tetrahedra(b.element(coords, i), scratch));
    }
  }
  return out;
}

// |sum of the extensive transfer - integral over the source| / integral, for a smooth field.
double conservation_error(const TransferOperator& op, const Volumes& volumes) {
  ArraysByType arrays;
  double integral = 0.0;
  std::size_t k = 0;
  for (const auto& [t, m] : volumes) {
    ArrayBuffer<double> v(m.size());
    for (std::size_t i = 0; i < m.size(); ++i, ++k) {
      v[i] = 2.0 + std::sin(0.001 * static_cast<double>(k));
      integral += m[i] * v[i];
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

// Returns the build time; `reference` > 0 adds the ratio to it.
double scenario(const char* name, const UMeshBase& source, const UMeshBase& target, Dimension d, double reference = 0.0) {
  TransferOperator op;
  const double t = best_seconds(2, [&] { op = TransferOperator::create(source, target, ConservativeP0{}); });
  std::size_t entries = 0;
  for (const auto& [type, r] : op.data) entries += r.src_idx.size();
  const std::size_t n = cells(target, d);
  const double error = conservation_error(op, source_volumes(source, d, reference > 0.0));
  std::printf("transfer conservative P0, %s, %zu -> %zu cells (%zu threads): %.3f s, %.3g target cells/s, %.1f entries/row, "
              "conservation error %.2e",
              name, cells(source, d), n, pool_size(), t, static_cast<double>(n) / t,
              static_cast<double>(entries) / static_cast<double>(n), error);
  if (reference > 0.0) std::printf("; %.2fx the time of the TET4 -> TET4 line", t / reference);
  std::printf("\n");
  return t;
}

// One PGON: a spine over [0, teeth] x [0, 1] and `teeth` teeth half a unit wide up to teeth - 1/2.
UMeshBase comb(std::size_t teeth) {
  const double n = static_cast<double>(teeth);
  ArrayBuffer<double> xy{0.0, 0.0, n, 0.0};
  for (std::size_t k = teeth; k-- > 0;) {
    const double i = static_cast<double>(k);
    for (const double v : {i + 1, n - 0.5, i + 0.5, n - 0.5, i + 0.5, 1.0, i, 1.0}) xy.push_back(v);
  }
  const std::size_t count = xy.size() / 2;
  UMeshBase m(ArrayF64(Shape{count, 2}, std::move(xy)));
  std::vector<std::uint64_t> nodes(count);
  for (std::size_t k = 0; k < count; ++k) nodes[k] = k;
  m.add_element(ElementType::PGON, nodes);
  return m;
}

void comb_both_ways(std::size_t teeth) {
  const UMeshBase c = comb(teeth);
  const UMeshBase grid =
      velkran::testing::square_mesh({.n = teeth, .jitter = 0.0, .triangle_share = 0.0, .size = static_cast<double>(teeth)});
  TransferOperator op;
  const double as_target = best_seconds(3, [&] { op = TransferOperator::create(grid, c, ConservativeP0{}); });
  const double as_source = best_seconds(3, [&] { op = TransferOperator::create(c, grid, ConservativeP0{}); });
  double total = 0.0;
  for (const auto& [type, r] : op.data) {
    for (const double w : r.weights) total += w;
  }
  const double n = static_cast<double>(teeth), area = n + 0.5 * n * (n - 1.5);
  std::printf("transfer conservative P0, 2-D comb PGON of %zu teeth and %zu x %zu QUAD4 (%zu threads): as target %.4f s, "
              "as source %.4f s, %.2fx; the source's weights add up to its area to %.1e\n",
              teeth, teeth, teeth, pool_size(), as_target, as_source, as_source / as_target, std::abs(total - area) / area);
}

// One PHED: the prism over a regular polygon of `sides` corners and radius 0.45 about the centre
// of the unit square, from z = 0.1 to z = 0.9, or over a star of `sides` corners (radii 0.45
// and 0.2 by turns), which is not convex.
UMeshBase prism(std::size_t sides, bool star) {
  UMeshBase m(ArrayF64(Shape{0, 3}, ArrayBuffer<double>{}));
  velkran::testing::Outline base;
  for (std::size_t k = 0; k < sides; ++k) {
    const double a = 2 * M_PI * static_cast<double>(k) / static_cast<double>(sides);
    const double r = star && k % 2 == 1 ? 0.2 : 0.45;
    base.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
  }
  velkran::testing::add_prism(m, base, 0.1, 0.9);
  return m;
}

// A large cell among many small ones costs what its neighbourhood costs: one prism of 3,002
// faces with a grid of 20^3 HEX8, both ways round, and 46^3 HEX8 or 26^3 x 6 TET4 into one star
// prism of 64 nodes.
void large_cell_among_small_ones() {
  using velkran::testing::cube_tets;
  using velkran::testing::hex_grid;
  const UMeshBase round = prism(3000, false), grid = hex_grid({.n = {20, 20, 20}});
  TransferOperator op;
  const double as_target = best_seconds(3, [&] { op = TransferOperator::create(grid, round, ConservativeP0{}); });
  const double as_source = best_seconds(3, [&] { op = TransferOperator::create(round, grid, ConservativeP0{}); });
  std::printf("transfer conservative P0, 3-D PHED prism of 3,002 faces and 20^3 HEX8 (%zu threads): as target %.3f s, "
              "as source %.3f s\n",
              pool_size(), as_target, as_source);
  const UMeshBase star = prism(32, true), hexes = hex_grid({.n = {46, 46, 46}}), tets = cube_tets(26, 1, 0.0);
  const double from_hexes = best_seconds(3, [&] { op = TransferOperator::create(hexes, star, ConservativeP0{}); });
  const double from_tets = best_seconds(3, [&] { op = TransferOperator::create(tets, star, ConservativeP0{}); });
  std::printf("transfer conservative P0, 3-D 97,336 HEX8 / 105,456 TET4 into one star PHED of 64 nodes (%zu threads): "
              "%.3f s / %.3f s\n",
              pool_size(), from_hexes, from_tets);
}

// One PGON through n points of a circle of radius r about (c, c), or with `fan` the n TRI3 from
// its centre to each side (slivers).
UMeshBase round_cell(std::size_t n, bool fan, double c = 0.5, double r = 0.45) {
  ArrayBuffer<double> xy;
  if (fan) xy.insert(xy.end(), {c, c});
  for (std::size_t k = 0; k < n; ++k) {
    const double t = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
    xy.insert(xy.end(), {c + r * std::cos(t), c + r * std::sin(t)});
  }
  const std::size_t count = xy.size() / 2;
  UMeshBase m(ArrayF64(Shape{count, 2}, std::move(xy)));
  if (!fan) {
    std::vector<std::uint64_t> nodes(n);
    for (std::size_t k = 0; k < n; ++k) nodes[k] = k;
    m.add_element(ElementType::PGON, nodes);
    return m;
  }
  for (std::size_t k = 0; k < n; ++k) m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1 + k, 1 + (k + 1) % n});
  return m;
}

// A large cell among many small ones, built with it as source and as target: its pairs cost the
// edges near the small cell, not its own length, and its edges far from a small cell are carried
// in twice the precision only where they cut it.
void large_among_small(const char* name, const UMeshBase& large, std::size_t k, double lo = 0.0, double size = 1.0) {
  const UMeshBase grid =
      velkran::testing::square_mesh({.n = k, .jitter = 0.0, .triangle_share = 0.0, .size = size, .origin = {lo, lo}});
  TransferOperator op;
  const double as_source = best_seconds(3, [&] { op = TransferOperator::create(large, grid, ConservativeP0{}); });
  const double as_target = best_seconds(3, [&] { op = TransferOperator::create(grid, large, ConservativeP0{}); });
  std::printf("transfer conservative P0, 2-D %s over a %zu x %zu QUAD4 grid (%zu threads): as source %.4f s, as target %.4f s\n",
              name, k, k, pool_size(), as_source, as_target);
}

void large_cells() {
  large_among_small("convex PGON of 1000 nodes", round_cell(1000, false), 100);
  large_among_small("convex PGON of 10000 nodes", round_cell(10000, false), 100);
  large_among_small("convex PGON of 256 nodes", round_cell(256, false), 316);
  UMeshBase quad(ArrayF64(Shape{4, 2}, ArrayBuffer<double>{0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9}));
  quad.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  large_among_small("QUAD4", quad, 600);
  large_among_small("fan of 2000 TRI3 slivers", round_cell(2000, true), 100);
}

}  // namespace

// With the argument "large", only the lines of a large cell among many small ones.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "large") {
    large_cells();
    large_cell_among_small_ones();
    return 0;
  }
  using velkran::testing::cube_tets;
  using velkran::testing::square_mesh;
  // 707^2 and 706^2 cells of two triangles: 999,698 and 996,872 TRI3.
  scenario("2-D TRI3 -> TRI3", square_mesh({.n = 707, .seed = 1, .jitter = 0.2}), square_mesh({.n = 706, .seed = 2, .jitter = 0.2}),
           Dimension::D2);
  // 32^3 cells of six tetrahedra, nodes jittered differently: 196,608 TET4 each.
  const double tets = scenario("3-D TET4 -> TET4", cube_tets(32, 1, 0.15), cube_tets(32, 2, 0.15), Dimension::D3);
  // 46^3 = 97,336 and 47 x 46 x 45 = 97,290 HEX8, inner nodes moved by up to a tenth of a cell.
  using velkran::testing::hex_grid;
  scenario("3-D warped HEX8 -> HEX8", hex_grid({.n = {46, 46, 46}, .warp = 0.1 / 46, .seed = 1}),
           hex_grid({.n = {47, 46, 45}, .warp = 0.1 / 46, .seed = 2}), Dimension::D3, tets);
  // L-shaped prisms in blocks of two: 48,600 over [0, 1]^2 x [0, 0.93], and 41,548 over a box
  // a little larger, so that the source is covered.
  using velkran::testing::l_prism_mesh;
  scenario("3-D L-prism PHED -> PHED", l_prism_mesh({18, 27, 50}, 1.0 / 54),
           l_prism_mesh({17, 26, 47}, 1.0 / 50, -0.01, -0.02), Dimension::D3, tets);
  comb_both_ways(100);
  large_cells();
  large_cell_among_small_ones();
  return 0;
}
