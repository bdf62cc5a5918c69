// Prints the conservative P0 operator between two random planar meshes as JSON lines, for the
// Python test that checks every weight against an independent polygon library.
//
//   conservative_probe SEED N_SOURCE N_TARGET [OFFSET LOG2_SCALE]
//
// Source: an N_SOURCE x N_SOURCE grid over the unit square; target: an N_TARGET x N_TARGET grid
// over a square shifted and shrunk so that it sticks out of the source on two sides. Both mix
// TRI3 and QUAD4 cells, some listed clockwise, nodes jittered enough that some quadrangles are
// not convex (and a few may fold over, which the test leaves out). Each mesh also gets a PGON
// block of random star-shaped polygons (mostly not convex, some clockwise) laid over it. One line
// per cell:
//   {"mesh": "source", "type": "TRI3", "number": 7, "points": [[x, y], ...]}
//   {"mesh": "target", "type": "QUAD4", "index": 3, "points": [...], "measure": m,
//    "entries": [[source number, weight], ...]}
// Points are the cell's nodes in connectivity order; numbers print with 17 significant digits.
// With OFFSET and LOG2_SCALE both meshes are made as above, then stored at
// 2^LOG2_SCALE (OFFSET + x) and the operator built there; points are printed moved back
// (exactly) to where they were made, and measures and weights scaled back by 4^-LOG2_SCALE.
//
//   conservative_probe prisms SEED
//
// Three-dimensional cells that are prisms over polygons: random prisms over L, U and comb shapes
// (non-convex PHED, their node numbering turned around at random, some with inward faces) as the
// meshes "prisms" and "others", and a grid of HEX8 boxes around them as "boxes", its planes
// missing the prisms' corners. One line per cell, then one per row of the operators prisms ->
// boxes, boxes -> prisms and prisms -> others:
//   {"mesh": "prisms", "number": 3, "base": [[x, y], ...], "z": [z0, z1]}
//   {"operator": "boxes->prisms", "index": 3, "measure": m, "entries": [[source number, weight], ...]}
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../overlap_fixtures.h"
#include "../placement_fixtures.h"
#include "mesh/stop.h"
#include "tools/transfer/operator.h"

using namespace velkran;

namespace {

void print_points(const mesh::UMeshBase& m, const mesh::ElementBlockBase& b, std::size_t i,
                  const testing::Placement& placement) {
  const mesh::Element e = b.element(m.coords_view(), i);
  const auto back = [&](double v) { return std::ldexp(v, -placement.log2_scale) - placement.offset; };
  std::printf("\"points\": [");
  for (std::size_t k = 0; k < e.nodes.size(); ++k) {
    const auto p = e.coords.node(e.nodes[k]);
    std::printf("%s[%.17g, %.17g]", k ? ", " : "", back(p[0]), back(p[1]));
  }
  std::printf("]");
}

// Adds `count` star-shaped polygons inside [lo, hi]^2: 5 to 8 vertices at increasing angles
// around a centre, at random radii.
void add_stars(mesh::UMeshBase& m, std::uint64_t seed, std::size_t count, double lo, double hi) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t s = 0; s < count; ++s) {
    const double cx = lo + 0.15 + (hi - lo - 0.3) * unit(rng), cy = lo + 0.15 + (hi - lo - 0.3) * unit(rng);
    const std::size_t k = 5 + static_cast<std::size_t>(unit(rng) * 4);
    std::vector<std::uint64_t> nodes;
    for (std::size_t i = 0; i < k; ++i) {
      const double angle = 2 * std::numbers::pi * (static_cast<double>(i) + 0.8 * unit(rng)) / static_cast<double>(k);
      const double radius = 0.03 + 0.12 * unit(rng);
      nodes.push_back(m.num_nodes());
      const double xy[2] = {cx + radius * std::cos(angle), cy + radius * std::sin(angle)};
      m.append_coord(xy);
    }
    if (unit(rng) < 0.3) std::reverse(nodes.begin(), nodes.end());
    m.add_element(mesh::ElementType::PGON, nodes);
  }
}

void print_rows(const char* name, const tools::transfer::TransferOperator& op) {
  for (const auto& [t, r] : op.data) {
    for (std::size_t i = 0; i < r.rows(); ++i) {
      std::printf("{\"operator\": \"%s\", \"index\": %zu, \"measure\": %.17g, \"entries\": [", name, i, r.target_measure[i]);
      for (auto j = r.row_ptr[i]; j < r.row_ptr[i + 1]; ++j) {
        std::printf("%s[%llu, %.17g]", j > r.row_ptr[i] ? ", " : "", static_cast<unsigned long long>(r.src_idx[j]),
                    r.weights[j]);
      }
      std::printf("]}\n");
    }
  }
}

void print_prism(const char* mesh, std::size_t number, const testing::Outline& base, double z0, double z1) {
  std::printf("{\"mesh\": \"%s\", \"number\": %zu, \"base\": [", mesh, number);
  for (std::size_t k = 0; k < base.size(); ++k) std::printf("%s[%.17g, %.17g]", k ? ", " : "", base[k][0], base[k][1]);
  std::printf("], \"z\": [%.17g, %.17g]}\n", z0, z1);
}

// `count` random prisms over L, U and comb shapes inside [0, 1]^3, printed as they are made.
mesh::UMeshBase random_prisms(const char* name, std::uint64_t seed, std::size_t count) {
  static const testing::Outline kShapes[3] = {
      {{2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}},
      {{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
      {{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{0, 3}, mesh::ArrayBuffer<double>{}));
  for (std::size_t c = 0; c < count; ++c) {
    testing::Outline base = kShapes[c % 3];
    const double scale = 0.06 + 0.1 * unit(rng), x = 0.5 * unit(rng), y = 0.6 * unit(rng);
    for (auto& p : base) p = {x + scale * p[0], y + scale * p[1]};
    const double z0 = 0.5 * unit(rng), z1 = z0 + 0.1 + 0.4 * unit(rng);
    testing::add_prism(m, base, z0, z1, static_cast<std::size_t>(unit(rng) * 12), unit(rng) < 0.3);
    print_prism(name, c, base, z0, z1);
  }
  return m;
}

int probe_prisms(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto prisms = random_prisms("prisms", seed + 1, 12), others = random_prisms("others", seed + 2, 12);
  const testing::HexGridOptions grid{.n = {9, 7, 5},
                                     .lo = {-0.1 * unit(rng), -0.1 * unit(rng), -0.1 * unit(rng)},
                                     .hi = {1.1 + 0.1 * unit(rng), 1.1 + 0.1 * unit(rng), 1.1 + 0.1 * unit(rng)}};
  const auto boxes = testing::hex_grid(grid);
  std::size_t number = 0;
  for (std::size_t k = 0; k < grid.n[2]; ++k) {
    for (std::size_t j = 0; j < grid.n[1]; ++j) {
      for (std::size_t i = 0; i < grid.n[0]; ++i, ++number) {
        const auto at = [&](int a, std::size_t step) {
          return grid.lo[a] + static_cast<double>(step) / static_cast<double>(grid.n[a]) * (grid.hi[a] - grid.lo[a]);
        };
        const double x0 = at(0, i), x1 = at(0, i + 1), y0 = at(1, j), y1 = at(1, j + 1);
        print_prism("boxes", number, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, at(2, k), at(2, k + 1));
      }
    }
  }
  using tools::transfer::ConservativeP0;
  using tools::transfer::TransferOperator;
  print_rows("prisms->boxes", TransferOperator::create(prisms, boxes, ConservativeP0{}));
  print_rows("boxes->prisms", TransferOperator::create(boxes, prisms, ConservativeP0{}));
  print_rows("prisms->others", TransferOperator::create(prisms, others, ConservativeP0{}));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "prisms") {
    try {
      return probe_prisms(std::strtoull(argv[2], nullptr, 10));
    } catch (const mesh::Stop& s) {
      std::fprintf(stderr, "conservative_probe: %s\n", s.what());
      return 1;
    }
  }
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr,
                 "usage: conservative_probe SEED N_SOURCE N_TARGET [OFFSET LOG2_SCALE] | conservative_probe prisms SEED\n");
    return 2;
  }
  testing::Placement placement;
  if (argc == 6) placement = {std::strtod(argv[4], nullptr), static_cast<int>(std::strtol(argv[5], nullptr, 10))};
  const double area_back = std::ldexp(1.0, -2 * placement.log2_scale);
  const auto seed = std::strtoull(argv[1], nullptr, 10);
  const auto n_source = std::strtoull(argv[2], nullptr, 10), n_target = std::strtoull(argv[3], nullptr, 10);
  auto source = testing::square_mesh(
      {.n = n_source, .seed = seed, .jitter = 0.35, .triangle_share = 0.5, .clockwise_share = 0.3});
  auto target = testing::square_mesh({.n = n_target,
                                            .seed = seed + 1000,
                                            .jitter = 0.45,
                                            .triangle_share = 0.3,
                                            .clockwise_share = 0.3,
                                            .size = 0.9,
                                            .origin = {0.17, -0.06}});
  add_stars(source, seed + 2000, 10, 0.0, 1.0);
  add_stars(target, seed + 3000, 10, 0.17, 1.07);
  source = testing::placed(source, placement);
  target = testing::placed(target, placement);
  try {
    const auto op = tools::transfer::TransferOperator::create(source, target, tools::transfer::ConservativeP0{});
    std::uint64_t number = 0;
    for (const auto& [t, b] : source.element_blocks) {
      for (std::size_t i = 0; i < b.len(); ++i, ++number) {
        std::printf("{\"mesh\": \"source\", \"type\": \"%s\", \"number\": %llu, ", std::string(mesh::name(t)).c_str(),
                    static_cast<unsigned long long>(number));
        print_points(source, b, i, placement);
        std::printf("}\n");
      }
    }
    for (const auto& [t, r] : op.data) {
      const auto& b = *target.block(t);
      for (std::size_t i = 0; i < r.rows(); ++i) {
        std::printf("{\"mesh\": \"target\", \"type\": \"%s\", \"index\": %zu, ", std::string(mesh::name(t)).c_str(), i);
        print_points(target, b, i, placement);
        std::printf(", \"measure\": %.17g, \"entries\": [", r.target_measure[i] * area_back);
        for (auto j = r.row_ptr[i]; j < r.row_ptr[i + 1]; ++j) {
          std::printf("%s[%llu, %.17g]", j > r.row_ptr[i] ? ", " : "", static_cast<unsigned long long>(r.src_idx[j]),
                      r.weights[j] * area_back);
        }
        std::printf("]}\n");
      }
    }
  } catch (const mesh::Stop& s) {
    std::fprintf(stderr, "conservative_probe: %s\n", s.what());
    return 1;
  }
  return 0;
}
