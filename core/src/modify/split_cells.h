// Cell splitting: one uniform refinement of a mesh.
//
//   split(mesh) -> a new mesh in which every SEG2, TRI3, QUAD4, TET4 and HEX8 cell is replaced by
//                  smaller cells of its own type that fill it exactly
//
// Each cell creates its own new nodes (edge midpoints, face and cell centres), appended after a
// copy of all input nodes in the order the cells create them; neighbouring cells thus create
// their shared nodes twice, and a final `merge_nodes` with one machine epsilon unites the copies
// (the later copies stay behind, unused). Element e's pieces occupy rows e m .. e m + m - 1 of
// its block (m = 2, 3, 4, 4, 8); local numbering: the cell's nodes, then its new nodes.
//   SEG2  new 2 = mid(0, 1)                      pieces (0 2) (2 1)
//   TRI3  new 3 = centroid                       pieces (0 1 3) (1 2 3) (2 0 3)
//   QUAD4 new 4..7 = mid(01) mid(12) mid(23) mid(30), 8 = centre
//         pieces (0 4 8 7) (4 1 5 8) (8 5 2 6) (7 8 6 3)
//   TET4  new 4 = centroid; pieces: each face turned inwards, then the centroid, oriented like
//         the cell: (1 3 2 4) (0 2 3 4) (0 3 1 4) (0 1 2 4)
//   HEX8  new 8..11 lower edges, 12..15 upper edges, 16..19 vertical edges, 20..25 the face
//         centres (0123, 4567, 0154, 1265, 2376, 0374), 26 the cell centre; eight hexahedra, each
//         listing its lower face, then its upper face, in the orientation of the cell.
// A face centre is summed over the face's nodes in ascending node number, so the two cells
// sharing a face compute bitwise the same point and the merge unites them: the refined cells are
// conforming among themselves. Every other block (VERTEX, the quadratic types, SPLINE, PGON,
// PHED) is copied unchanged, its node numbers merged like everyone's: a copied polygon or
// polyhedron beside a refined cell does not get the new nodes of their shared edge or face, which
// hang there. Every result block has families 0, no
// fields and no groups.
// Cells are refined over the pool, each into the rows its position gives it, so the result is
// the same for every pool size.
#pragma once

#include "mesh/umesh.h"

namespace velkran::modify {

// Stops with "Could not find duplicates because of invalid dimension." unless the space
// dimension is 1, 2 or 3 (the final merge).
mesh::UMeshBase split(const mesh::UMeshView& mesh);

}  // namespace velkran::modify
