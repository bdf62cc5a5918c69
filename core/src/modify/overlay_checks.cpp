#include "modify/overlay_checks.h"

#include <cmath>
#include <string>

#include "element_traits/cut.h"
#include "element_traits/element_topo.h"
#include "geometry/frame.h"
#include "geometry/polygon.h"
#include "geometry/walk_crossing.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "modify/index_hits.h"
#include "tools/spatial_index.h"

namespace velkran::modify {

namespace {

using geometry::Point2;
using mesh::ElementType;

std::string cell_name(ElementType type, std::size_t row, const char* mesh_name) {
  return std::string(mesh::name(type)) + " cell " + std::to_string(row) + " of " + mesh_name;
}

bool straight(ElementType type) {
  return type == ElementType::TRI3 || type == ElementType::QUAD4 || type == ElementType::PGON;
}

// Working space of one chunk of cells.
struct Scratch {
  std::vector<std::uint64_t> ring;  // the cell's nodes, a node repeated in a row once
  std::vector<Point2> points;
};

// Checks one cell; appends it to `out` when it touches itself, or is too fine to cut.
void check_cell(const mesh::Coords& coords, ElementType type, std::size_t row, std::span<const std::uint64_t> nodes,
                const char* mesh_name, Scratch& s, CheckedCells& out) {
  for (const std::uint64_t n : nodes) {
    const auto p = coords.node(n);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
      mesh::stop("the overlay cannot use node " + std::to_string(n) + " of " + mesh_name + " (a node of its " +
                 std::string(mesh::name(type)) + " cell " + std::to_string(row) + "): its coordinates are not finite");
    }
  }
  if (!straight(type)) return;
  s.ring.clear();
  element_traits::for_each_polygon_edge(nodes, [&](std::uint64_t a, std::uint64_t) { s.ring.push_back(a); });
  s.points.clear();
  for (const std::uint64_t n : s.ring) {
    const auto p = coords.node(n);
    s.points.push_back({p[0], p[1]});
  }
  bool touches = false;
  if (const auto crossing = geometry::walk_crossing(s.points, &touches)) {
    mesh::stop("the overlay cannot cut " + cell_name(type, row, mesh_name) + ": it crosses itself" +
               geometry::crossing_place(*crossing, s.ring) + " so it bounds no region whose inside can be told");
  }
  if (touches) out.touching.push_back({type, row});
  // The rule of the cut: a cell without area gives no piece; one with an area must be wide
  // enough for the rounding of its coordinates.
  if (s.ring.size() < 3 || !(geometry::signed_area(s.points) != 0.0)) return;
  const geometry::Frame2 frame = geometry::Frame2::of(s.points);
  if (!(frame.extent() < geometry::kMinRoundingsAcross * frame.rounding())) return;
  const double reach = geometry::edge_reach(frame.extent(), frame.magnitude());
  TooFineCell cell{type, row, s.points[0], s.points[0]};
  for (const Point2& p : s.points) {
    for (int a = 0; a < 2; ++a) {
      cell.lo[a] = std::min(cell.lo[a], p[a]);
      cell.hi[a] = std::max(cell.hi[a], p[a]);
    }
  }
  for (int a = 0; a < 2; ++a) {
    cell.lo[a] -= reach;
    cell.hi[a] += reach;
  }
  out.too_fine.push_back(cell);
}

}  // namespace

CheckedCells check_overlay_cells(const mesh::UMeshBase& mesh, const char* name) {
  CheckedCells checked;
  if (mesh.space_dimension() != 2) return checked;
  const mesh::Coords coords = mesh.coords_view();
  for (const auto& [type, block] : mesh.element_blocks) {
    if (mesh::dimension(type) != mesh::Dimension::D2) continue;
    std::vector<CheckedCells> found(mesh::chunk_count(block.len(), mesh::kMinChunk));
    mesh::parallel_chunks(block.len(), mesh::kMinChunk, [&, type = type](std::size_t c, std::size_t b, std::size_t e) {
      Scratch s;
      for (std::size_t row = b; row < e; ++row) {
        check_cell(coords, type, row, block.connectivity.index(row), name, s, found[c]);
      }
    });
    for (const auto& chunk : found) {
      checked.touching.insert(checked.touching.end(), chunk.touching.begin(), chunk.touching.end());
      checked.too_fine.insert(checked.too_fine.end(), chunk.too_fine.begin(), chunk.too_fine.end());
    }
  }
  return checked;
}

void refuse_too_fine(const std::vector<TooFineCell>& cells, const mesh::UMeshBase& other, const char* name) {
  if (cells.empty() || other.space_dimension() != 2) return;
  const tools::SpatialIndex2 index = tools::bvh2(other.view());
  std::vector<mesh::ElementId> hits;
  for (const TooFineCell& cell : cells) {
    in_bounds_into(index, cell.lo, cell.hi, hits);
    for (const mesh::ElementId& id : hits) {
      if (mesh::dimension(id.type) != mesh::Dimension::D2) continue;
      mesh::stop("the overlay cannot cut " + cell_name(cell.type, cell.row, name) + ": " +
                 element_traits::describe(element_traits::CutFailure::TooFine));
    }
  }
}

}  // namespace velkran::modify
