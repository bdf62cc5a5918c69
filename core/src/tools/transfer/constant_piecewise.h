// Constant-piecewise transfer: every target cell takes the value of the one source cell that
// contains its centroid (weight 1.0); a centroid in no source cell leaves an empty row, which
// takes the default value at application. Among several containing source cells the smallest
// (element type, index) wins, so the choice does not depend on the spatial index's order.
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

// Whether the source cell contains the point, strictly: in 2-D by the exact point-in-polygon
// test of the cell's boundary polygon (turned counter-clockwise when needed); in 3-D by the parity
// of the +x ray's crossings with the cell's faces. `point` holds the space dimension's coordinates.
bool contains_point(const mesh::Element& cell, std::span<const double> point);

}  // namespace velkran::tools::transfer::constant_piecewise
