/*
 * Checks every cell of the space's dimension in one mesh before a conservative transfer. In 2-D
 * each cell's nodes must have finite coordinates and its boundary must not cross itself; in 3-D
 * each node must be finite. Blocks are checked chunk by chunk in parallel, and each chunk reuses
 * one Scratch from cell to cell. The first failure stops with a message naming the cell or node
 * and `which`, the mesh's role in the transfer.
 */
#include "tools/transfer/cell_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "element_traits/element_geo.h"
#include "geometry/point.h"
#include "geometry/walk_crossing.h"
#include "mesh/element_type.h"
#include "mesh/indirect_index.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"

namespace velkran::tools::transfer {

namespace {

using mesh::ElementType;

// Names a cell by its type, its row in its block and `which`, for the stop messages.
std::string cell_name(ElementType type, std::size_t row, const char* which) {
  return std::string(mesh::name(type)) + " cell " + std::to_string(row) + " of the " + which;
}

struct Scratch {
  std::vector<std::uint64_t> ring;  // the walk's nodes, a node repeated in a row once
  std::vector<geometry::Point2> points;
};

[[noreturn]] void stop_not_finite(std::uint64_t n, ElementType type, std::size_t row, const char* which) {
  mesh::stop("the conservative transfer cannot use node " + std::to_string(n) + " of the " + which + " (a node of its " +
             std::string(mesh::name(type)) + " cell " + std::to_string(row) + "): its coordinates are not finite");
}

void check_node(const mesh::Coords& coords, std::uint64_t n, ElementType type, std::size_t row, const char* which) {
  for (const double c : coords.node(n)) {
    if (!std::isfinite(c)) stop_not_finite(n, type, row, which);
  }
}

// Whether the boxes of the segments a-b and c-d meet: where they do not, the segments cannot cross.
bool boxes_meet(const geometry::Point2& a, const geometry::Point2& b, const geometry::Point2& c, const geometry::Point2& d) {
  for (int k = 0; k < 2; ++k) {
    if (std::max(a[k], b[k]) < std::min(c[k], d[k]) || std::max(c[k], d[k]) < std::min(a[k], b[k])) return false;
  }
  return true;
}

void check_cell_2d(const mesh::Coords& coords, ElementType type, std::size_t row, std::span<const std::uint64_t> nodes,
                   const char* which, Scratch& s) {
  // Triangles and quadrangles are read straight into v. A triangle passes once its nodes are
  // finite, and so does a quadrangle whose two pairs of opposite edges have boxes that stay apart;
  // the other quadrangles fall through to the general ring.
  if (type == ElementType::TRI3 || type == ElementType::QUAD4) {
    std::array<geometry::Point2, 4> v;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const auto p = coords.node(nodes[k]);
      if (!std::isfinite(p[0]) || !std::isfinite(p[1])) stop_not_finite(nodes[k], type, row, which);
      v[k] = {p[0], p[1]};
    }
    // Three edges cannot cross, and four only where two opposite ones do, which needs their
    // boxes to meet: most quadrangles are told at once.
    if (type == ElementType::TRI3 || (!boxes_meet(v[0], v[1], v[2], v[3]) && !boxes_meet(v[1], v[2], v[3], v[0]))) return;
  }
  s.ring.clear();
  s.points.clear();
  // The boundary walk gives the local order of the ring's nodes; an empty walk means the node list
  // itself is taken in order.
  const auto walk = element_traits::boundary_walk(type);
  const std::size_t k = walk.empty() ? nodes.size() : walk.size();
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t n = walk.empty() ? nodes[i] : nodes[walk[i]];
    const auto p = coords.node(n);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) stop_not_finite(n, type, row, which);
    // Consecutive repeats of a node become one ring node, and a ring ending on its first node
    // drops the repeat, so zero-length edges never reach the crossing test. For example, 5, 7, 7,
    // 9, 5 becomes 5, 7, 9 and passes.
    if (s.ring.empty() || s.ring.back() != n) {
      s.ring.push_back(n);
      s.points.push_back({p[0], p[1]});
    }
  }
  while (s.ring.size() > 1 && s.ring.back() == s.ring.front()) {
    s.ring.pop_back();
    s.points.pop_back();
  }
  if (s.ring.size() < 4) return;  // three edges cannot cross
  // walk_crossing reports a crossing of the ring's edges, if any, and crossing_place describes
  // where it is using the ring's node numbers.
  if (const auto crossing = geometry::walk_crossing(s.points)) {
    mesh::stop("the conservative transfer cannot weigh " + cell_name(type, row, which) + ": it crosses itself" +
               geometry::crossing_place(*crossing, s.ring) + " so which side of it is inside cannot be told");
  }
}

}  // namespace

void check_cells(const mesh::UMeshView& mesh, const char* which, std::size_t space_dim) {
  const mesh::Coords coords = mesh.coords_view();
  // space_dim 2 checks the 2-D cells and any other value the 3-D cells; blocks of other dimensions
  // are skipped.
  const mesh::Dimension dim = space_dim == 2 ? mesh::Dimension::D2 : mesh::Dimension::D3;
  for (const auto& [type, block] : mesh.element_blocks) {
    if (mesh::dimension(type) != dim) continue;
    mesh::parallel_chunks(block.len(), mesh::kMinChunk, [&, type = type](std::size_t, std::size_t b, std::size_t e) {
      Scratch s;
      for (std::size_t row = b; row < e; ++row) {
        const auto nodes = block.connectivity.index(row);
        if (dim == mesh::Dimension::D2) {
          check_cell_2d(coords, type, row, nodes, which, s);
          continue;
        }
        // 3-D cells are only checked node by node for finite coordinates, and the face separators
        // in polyhedron node lists are skipped.
        for (const std::uint64_t n : nodes) {
          if (n != mesh::kFaceSeparator) check_node(coords, n, type, row, which);
        }
      }
    });
  }
}

}  // namespace velkran::tools::transfer
