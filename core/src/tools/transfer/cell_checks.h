// What the conservative transfer refuses before it weighs any overlap: cells whose overlaps are not
// defined.
//
//   check_cells(mesh, which, space_dim)   stops on the first such cell of `mesh`, or returns
//
// Reads the cells the transfer weighs, those of the space dimension (2 or 3), blocks in
// element-type order and rows in order, and names a cell by its type, its row in its block and its
// mesh (`which`: "source" or "target"), node numbers being the mesh's own. It stops on the first
// cell that
//   - uses a node whose coordinates are not finite: the cell has no region, and no frame,
//     tolerance or predicate holds there (in 2-D the nodes of its boundary walk, in 3-D all of its
//     nodes);
//   - in 2-D, crosses itself (geometry::walk_crossing on its boundary walk, quadratic cells
//     corner, mid-side, corner, ...): two of its edges cross, or it winds round a region more
//     than once or round two regions opposite ways through a place it passes twice (a figure
//     eight, a keyhole whose hole runs the same way as its outside), so which side of it is
//     inside cannot be told. A walk that only touches itself (a slit, a keyhole's bridge, a node
//     repeated, a node lying on one of its edges) bounds a region and is weighed as that region.
// One pass over each block's cells on the pool; the stop of the first cell in order wins.
#pragma once

#include <cstddef>

#include "mesh/element_type.h"
#include "mesh/umesh.h"

namespace velkran::tools::transfer {

void check_cells(const mesh::UMeshView& mesh, const char* which, std::size_t space_dim);

}  // namespace velkran::tools::transfer
