// Prints two planar meshes and their overlay under every operation as JSON lines, for the
// Python test that checks the pieces against an independent polygon library.
//
//   overlay_probe SEED N1 N2 MODE [OFFSET LOG2_SCALE]
//
// MODE "random": mesh1 an N1 x N1 grid over the unit square, mesh2 an N2 x N2 grid over a smaller
// square shifted so that it sticks out on two sides and rotated; both jittered, mixing QUAD4, TRI3
// and six-node PGON cells, all counter-clockwise. MODE "aligned": two N1 x N1 grids over the unit
// square without jitter, mesh2 shifted up by a third of a cell, so that their vertical edges lie
// on the same lines (collinear overlaps and T-junctions everywhere); N2 is ignored. MODE
// "notched": mesh1 a tiling of the unit square by N1 x N1 blocks of a notched eight-node PGON (an
// L with one reflex corner) and the QUAD4 in its notch, jittered; mesh2 as in "random".
// Mesh1's cells carry family 1, mesh2's family 2. With OFFSET and LOG2_SCALE both meshes are
// made as above, then stored at 2^LOG2_SCALE (OFFSET + x) and overlaid there; every point is
// printed moved back (exactly) to where it was made, so that the results of every placement
// compare with the same polygons. One line per input cell and per result cell, and after each
// operation's cells the size of its result mesh:
//   {"mesh": 1, "type": "TRI3", "points": [[x, y], ...]}
//   {"operation": 2, "type": "PGON", "family": 1, "points": [...]}
//   {"operation": 2, "nodes": 130, "cells": 42}
// Points are the cell's nodes in connectivity order; numbers print with 17 significant digits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../overlay_fixtures.h"
#include "../placement_fixtures.h"
#include "mesh/stop.h"
#include "modify/overlay.h"

using namespace velkran;

namespace {

void print_cells(const mesh::UMeshBase& m, const std::string& head, const testing::Placement& placement) {
  m.elements_of_dim(mesh::Dimension::D2, [&](const mesh::Element& e) {
    std::printf("{%s, \"type\": \"%s\", \"family\": %llu, \"points\": [", head.c_str(),
                std::string(mesh::name(e.type)).c_str(), static_cast<unsigned long long>(e.family));
    for (std::size_t k = 0; k < e.nodes.size(); ++k) {
      const auto p = e.coords.node(e.nodes[k]);
      const auto back = [&](double v) { return std::ldexp(v, -placement.log2_scale) - placement.offset; };
      std::printf("%s[%.17g, %.17g]", k ? ", " : "", back(p[0]), back(p[1]));
    }
    std::printf("]}\n");
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: overlay_probe SEED N1 N2 random|aligned|notched [OFFSET LOG2_SCALE]\n");
    return 2;
  }
  testing::Placement placement;
  if (argc == 7) placement = {std::strtod(argv[5], nullptr), static_cast<int>(std::strtol(argv[6], nullptr, 10))};
  const auto seed = std::strtoull(argv[1], nullptr, 10);
  const auto n1 = std::strtoull(argv[2], nullptr, 10), n2 = std::strtoull(argv[3], nullptr, 10);
  const bool aligned = std::strcmp(argv[4], "aligned") == 0, notched = std::strcmp(argv[4], "notched") == 0;
  if (!aligned && !notched && std::strcmp(argv[4], "random") != 0) {
    std::fprintf(stderr, "overlay_probe: unknown mode %s\n", argv[4]);
    return 2;
  }
  testing::PolygonalGridOptions o1{.n = n1, .seed = seed, .family = 1}, o2{.n = n2, .seed = seed + 1000, .family = 2};
  if (aligned) {
    o2.n = n1;
    o2.origin = {0.0, 1.0 / (3.0 * static_cast<double>(n1))};
    o1.triangle_share = o2.triangle_share = 0.2;
  } else {
    o1.jitter = 0.22;
    o1.triangle_share = 0.3;
    o1.hexagon_share = 0.2;
    o2.jitter = 0.22;
    o2.triangle_share = 0.3;
    o2.hexagon_share = 0.2;
    o2.size = 0.85;
    o2.origin = {0.3, -0.2};
    o2.angle = 0.1 + 0.3 * static_cast<double>(seed % 5);
  }
  const auto mesh1 = testing::placed(notched ? testing::notched_tiling(n1, seed, 0.15, 1) : testing::polygonal_grid(o1),
                                     placement);
  const auto mesh2 = testing::placed(testing::polygonal_grid(o2), placement);
  try {
    print_cells(mesh1, "\"mesh\": 1", placement);
    print_cells(mesh2, "\"mesh\": 2", placement);
    for (int op = 0; op <= 4; ++op) {
      const auto result = modify::overlay(mesh1, mesh2, static_cast<modify::OverlayOperation>(op));
      const std::string head = "\"operation\": " + std::to_string(op);
      print_cells(result, head, placement);
      std::size_t cells = 0;
      result.elements([&](const mesh::Element&) { ++cells; });
      std::printf("{%s, \"nodes\": %zu, \"cells\": %zu}\n", head.c_str(), result.num_nodes(), cells);
    }
  } catch (const mesh::Stop& s) {
    std::fprintf(stderr, "overlay_probe: %s\n", s.what());
    return 1;
  }
  return 0;
}
