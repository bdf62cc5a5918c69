// The two-dimensional overlay of two planar meshes.
//
//   overlay(mesh1, mesh2, operation) -> result mesh
//
// Each mesh is read as the planar subdivision it describes (overlay_planar.h): its cells are the
// regions their walks bound, walked either way round, with their keyholes and slits; copies of one
// node are one node and a node lying inside an edge of its own mesh is a vertex of that edge. Each
// mesh's edges are then imprinted on the other's two-dimensional cells (overlay_edges.h, the cut
// of element_traits/cut.h); every piece is classified as inside or outside the other mesh by one
// point strictly inside it, and the pieces the operation asks for are kept:
//
//   Imprint              every piece of mesh1's cells
//   Union                every piece of mesh1's cells, then mesh2's pieces outside mesh1
//   Intersection         mesh1's pieces inside mesh2
//   Difference           mesh1's pieces outside mesh2
//   SymmetricDifference  mesh1's pieces outside mesh2, then mesh2's pieces outside mesh1
//
// In: mesh1 (read only) and mesh2 (consumed), both with two coordinate columns; mesh2's nodes
// within the merge distance of mesh1's take their numbers (overlay_merge.h). Out: a new mesh whose
// coordinates are mesh1's rows, mesh2's rows, one row per crossing node, then one per copy of a
// node laid on a seam of one mesh (below). A cut cell becomes PGON pieces, counter-clockwise,
// numbered as the cell gives its nodes (mesh2's in the merged numbering; overlay_ids.h): the
// merges of the planar reading are for cutting, so cells keep the connections they were given:
// of the sides of a crack or of a seam given twice, which share no node, every side but one gets
// its own copy of each node laid on it. A cell that no edge of the other mesh cuts (none comes
// near, or its cut leaves it one piece that is the cell itself) is left whole and keeps its own
// type and its node list as given, and a clockwise cell stays clockwise. Every cell carries the
// family number of the cell it comes from; no fields, no groups, no node removed. Only
// two-dimensional cells are cut and kept; the other elements of the other mesh take part in the
// classification only (fewer than three nodes contain nothing).
//
// Refused before anything is read (overlay_checks.h), naming the cell or node: a cell that crosses
// itself, a node of a two-dimensional cell whose coordinates are not finite, and a cell less than
// 256 roundings of its coordinates across where it meets the other mesh. Cells of one mesh that
// overlap each other describe no subdivision, and the cut may stop on them, naming the cell.
//
// Runs over the pool: the edges are intersected and the cells cut and classified in chunks, whose
// results are joined in chunk order, so the result (its new nodes and cells in order) is the same
// for every pool size; the many pieces of one cell are classified in chunks too. Each cell meets
// the edges the index reports for its box, each piece the cells the index reports for one point;
// a cell of many nodes that many pieces meet is prepared once for those tests
// (geometry/walk_index.h), each test then reading the few edges near its point.
#pragma once

#include <cstdint>
#include <span>

#include "geometry/polygon.h"
#include "mesh/umesh.h"
#include "tools/spatial_index.h"

namespace velkran::modify {

enum class OverlayOperation : std::uint8_t {
  Imprint = 0,
  Union = 1,
  Intersection = 2,
  Difference = 3,
  SymmetricDifference = 4,
};

mesh::UMeshBase overlay(const mesh::UMeshBase& mesh1, mesh::UMeshBase mesh2, OverlayOperation operation);

// The element's node points in node order, reversed when their signed area (which holds wherever
// the cell lies) is negative; an area of exactly 0 keeps the order.
geometry::Polygon cell_points(const mesh::Element& element);

// True when the strict interior point of the polygon of `points` lies strictly inside some
// element of `other` (index: the spatial index over all of other's elements). A polygon without
// such a point is not inside.
bool point_inside(std::span<const geometry::Point2> points, const mesh::UMeshBase& other,
                  const tools::SpatialIndex2& index);

// point_inside with the cell's node points, read from the cell's own mesh.
bool cell_inside(const mesh::Element& cell, const mesh::UMeshBase& other, const tools::SpatialIndex2& index);

}  // namespace velkran::modify
