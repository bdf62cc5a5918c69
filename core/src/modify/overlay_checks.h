// What the overlay refuses before it reads either mesh: input whose pieces it cannot make.
//
//   check_overlay_cells(mesh, name) -> the cells that touch themselves and those too fine to cut,
//                                        or a stop
//   refuse_too_fine(cells, other, name)  stops on the first of them that meets the other mesh
//
// Both read the two-dimensional cells as given, blocks in element-type order and rows in order,
// and name a cell by its type, its row in its block and its mesh ("mesh1" or "mesh2"), as the
// cut names a cell it cannot cut; node numbers are the mesh's own. A mesh without two coordinate
// columns is passed over (the overlay stops on it later, where it always has).
//
// check_overlay_cells stops on the first cell that
//   - uses a node whose coordinates are not finite: no frame, tolerance or predicate holds there,
//     and the cell's region is not defined;
//   - crosses itself (geometry::walk_crossing; cells of straight edges only): two of its edges
//     cross, or, through a node it passes twice, it winds round a region twice or round two
//     regions opposite ways (a figure eight whose loops turn opposite ways, a keyhole whose hole
//     runs the same way as its outside), so which side of it is inside cannot be told. A walk that
//     only touches itself (a slit, a keyhole's bridge, a node repeated, a node hanging in one of
//     its edges, loops that touch at a node and turn the same way), or crosses itself only where
//     it bounds nothing (slits through one node), is cut as the region it bounds.
// It returns the cells whose walks touch themselves (a node given twice, or lying inside one of
// their edges), for the planar reading to look for their own nodes in their own edges, and the
// cells of straight edges that have an area but are less than kMinRoundingsAcross
// units of rounding of their coordinates across (the rule of the cut): new nodes in them would be
// stored a sizeable part of them away, and the merges and the segment rule, whose tolerances
// include the rounding of the coordinates, take their nodes for one point or lay them on their
// own edges. refuse_too_fine stops on the first such cell that lies within that reach of a
// two-dimensional cell of the other mesh (boxes widened by the edge intersection's tolerance at
// twice the coordinates), whatever the operation: it would be cut, or cut the other mesh's cell,
// or be read wrong where the two meet. A cell far from the other mesh is left whole.
//
// One pass over each mesh's cells over the pool (the stop of the first cell in order wins);
// refuse_too_fine builds an index over the other mesh only when there is a cell to test.
#pragma once

#include <cstddef>
#include <vector>

#include "geometry/point.h"
#include "mesh/element_type.h"
#include "mesh/umesh.h"

namespace velkran::modify {

// A cell too fine to cut, with its box widened by the reach of the overlay's tolerances.
struct TooFineCell {
  mesh::ElementType type;
  std::size_t row;
  geometry::Point2 lo, hi;
};

struct CheckedCells {
  std::vector<mesh::ElementId> touching;  // blocks in element-type order, rows ascending
  std::vector<TooFineCell> too_fine;
};

CheckedCells check_overlay_cells(const mesh::UMeshBase& mesh, const char* name);

void refuse_too_fine(const std::vector<TooFineCell>& cells, const mesh::UMeshBase& other, const char* name);

}  // namespace velkran::modify
