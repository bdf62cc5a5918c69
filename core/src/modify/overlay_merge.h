// The first stage of the overlay: the second mesh brought into the first mesh's node numbering.
//
//   merge_on_reference_coords(mesh2, reference) -> merged mesh
//
// The merged mesh's coordinates are the reference's rows (all of them, used or not) followed by
// mesh2's rows, so mesh2's node i becomes node N1 + i (N1 the reference's node count); then every
// used mesh2 node whose closest used reference node lies strictly within its merge distance is
// replaced by that reference node in mesh2's connectivity (ties: the first in the reference's
// point order). Shared corners and boundaries of the two meshes thereby share node ids. Mesh2
// nodes are never merged with each other, and merged-away rows stay in the array, unused. Mesh2's
// blocks keep their fields, families and groups; the polyhedron face separator stays as it is.
//
// The merge distance of a mesh2 node follows the size of its cells, so that meshes merge alike in
// any unit: 1e-12 times the length of the shortest step from the node to a node next to it in the
// node list of an element holding it (cyclically, face separators passed over; for the cells of
// the overlay, their edges), steps of zero length left out. Two nodes that are one point to
// rounding merge whatever their edges: the distance is at least twice the coincidence of the
// node's coordinates (eight roundings of its largest coordinate), but never half its shortest
// step. Twice, because the edge intersection puts an end on the other mesh's edge within that
// edge's eps plus one coincidence: a node closer than that to an end of the other mesh's edge
// would lie on both of that end's edges, at no place the intersection can tell from the end. So
// merging never collapses an edge (two ends of an edge cannot both come within half of it of one
// node). A node without such a step (one only in VERTEX elements, or only in elements whose
// other nodes coincide with it or are not finite) is not merged.
//
// Mesh2 may have one, two or three coordinate columns, and the reference must have as many.
// One sort of the reference's used nodes, then one window search per used node of mesh2, the
// searches and the renumbering over the pool.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::modify {

mesh::UMeshBase merge_on_reference_coords(mesh::UMeshBase mesh2, const mesh::UMeshView& reference);

// The same merge with the numbers mesh2's cells give kept apart where it would join them: a
// reference node that several mesh2 nodes merge onto (copies of a node on the two sides of a
// crack, or of a seam where parts meshed apart meet) is taken by the smallest of them, and the
// others keep their own numbers (N1 + i), listed in `one_point` as (that node, the reference
// node), ascending: nodes of one point, for the overlay's reading of mesh2 to cut as one.
struct MergedApart {
  mesh::UMeshBase mesh;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> one_point;
};
MergedApart merge_on_reference_apart(mesh::UMeshBase mesh2, const mesh::UMeshView& reference);

// The merge distance of a node whose shortest edge is `step` long and whose coordinates reach
// `magnitude` (their largest absolute value): a fraction of that edge, or twice the coincidence
// of its coordinates when that is more (a point computed twice may differ by a few roundings
// however short its edges, and the edge intersection takes an end within one coincidence beyond
// the eps of an edge as on it), but never half the edge.
double merge_distance(double step, double magnitude);

}  // namespace velkran::modify
