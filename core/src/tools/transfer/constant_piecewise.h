// Constant-piecewise transfer: every target cell takes the value of the one source cell that
// contains its centroid (weight 1.0); a centroid in no source cell leaves an empty row, which
// takes the default value at application. Among several containing source cells the smallest
// (element type, index) wins, so the choice does not depend on the spatial index's order; a
// centroid on an edge or a face that two cells share belongs to both and so goes to the smaller.
//
// The source must be full-dimensional (cells of the space dimension); the target may be of any
// dimension, and only its cells of its topological dimension get rows. Source cells are numbered
// over the source blocks of the space dimension, in element-type order.
#pragma once

#include <array>

#include "mesh/element_block.h"
#include "mesh/umesh.h"
#include "tools/transfer/operator.h"

namespace velkran::tools::transfer::constant_piecewise {

// The operator of the method ConstantPiecewise with this point location (only `Centroid` is
// supported). Stops on the dimension checks and on target cells without a centroid.
TransferOperator prepare(const mesh::UMeshView& source, const mesh::UMeshView& target, PointLocation location);

// Whether the source cell contains the point. TRI3, QUAD4, PGON, TET4, HEX8 and PHED cells hold
// their closed region, decided exactly for cells between about 1e-100 and 1e100 across (1e-150
// and 1e150 in 2-D; beyond, the exact predicates overflow or underflow): the point may lie inside
// or on the boundary (an edge or a vertex of the polygon through the nodes; a face, each face
// split into a fan from its smallest node number so that neighbours agree on it, the point on the
// face itself rather than on a fan triangle that reaches over a notch). Quadratic cells hold only
// their interior: in 2-D the polygon walked along their boundary nodes (exact), in 3-D the
// parity of the +x ray's crossings with their faces. `point` holds the space dimension's
// coordinates.
bool contains_point(const mesh::Element& cell, std::span<const double> point);

}  // namespace velkran::tools::transfer::constant_piecewise
