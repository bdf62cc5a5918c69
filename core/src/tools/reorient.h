// Reorientation: every cell gets the positive orientation. Surface cells of a plane mesh run
// counter-clockwise, TET4 and HEX8 cells have positive volume, and every face of a polyhedron
// points outwards. Only node orders change.
//
//   reorient::reorient(mesh) -> a new mesh sharing the coordinates, fields, families and groups
//                               of `mesh` (copy-on-write keeps both meshes independent later)
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::tools::reorient {

// The node list of one element, reordered when its signed measure is strictly negative:
//   TRI3, QUAD4, PGON in a plane (space_dim 2): reversed;
//   TET4 in space (space_dim 3): positions 0, 1, 3, 2;
//   HEX8 in space: positions 0, 3, 2, 1, 4, 7, 6, 5.
// Every other element, and these types in any other space, come back unchanged (a copy); so does
// a PHED, whose faces `reoriented_phed_row` turns.
std::vector<std::uint64_t> reoriented_row(const mesh::Element& e, std::uint64_t space_dim);

// The row of a PHED in three-dimensional space with its faces turned outwards, a turned face's
// node list reversed, faces joined by single separators (none at the end, an empty row for a PHED
// without faces). When the faces close (each edge used by exactly two faces), every shell of
// faces linked through shared edges is oriented alike and then turned as a whole so that it faces
// outward, as a body of its own, or, when it lies inside an odd number of the cell's other shells
// (a cavity), inward; this holds for cells that are not convex, and for cavities whose corners
// all touch another shell (judged then at a point inside one of the cavity's faces). Otherwise
// each face that points towards the centre of the distinct nodes is turned on its own, which is
// right for convex cells only.
std::vector<std::uint64_t> reoriented_phed_row(const mesh::Element& e);

// Runs on the calling thread; stops on a node number beyond the coordinates or a row shorter
// than its type needs.
mesh::UMeshBase reorient(const mesh::UMeshView& mesh);

}  // namespace velkran::tools::reorient
