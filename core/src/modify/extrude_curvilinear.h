// The node layers of the curvilinear extrusion: a planar mesh lifted to the height of a
// polyline's first point, then carried from point to point, each layer the previous one turned
// about its own centroid by the minimal rotation from the previous tangent to the next, then
// moved by the step between the two points.
//
//   extrude_coords_curvilinear(coords, polyline) -> M N rows of 3 values, layer i at rows i N ..
//   cross(a, b)                                  -> a x b of the first three entries
//
// Tangents: T_0 = (0, 0, 1), the flat mesh's normal; T_1 = p_1 - p_0; T_{i+1} = p_{i+1} - p_{i-1}
// inside; T_M = p_{M-1} - p_{M-2}. Layer i turns the previous layer (the lifted mesh for i = 0)
// from T_i to T_{i+1}, normalised, with c their dot product: no turn when c > 0.999999; a half
// turn about an axis normal to T_i when c < -0.999999; otherwise
// p' = center + v + k x v + k x (k x v) / (1 + c) with v = p - center and k = t0 x t1. The layer
// then moves by p_i - p_{i-1} (nothing for i = 0). The centroid of layer i thus lies at the
// lifted centroid plus p_i - p_0, and layer 0 keeps the mesh's place in x and y.
#pragma once

#include <array>
#include <span>

#include "mesh/ndarray.h"

namespace velkran::modify {

// Checks, in this order, each a stop: the polyline must have one column more than the mesh; at
// least one point; exactly three columns; at least two points; the mesh at least one node; and
// no tangent of zero length (two equal consecutive points, or equal neighbours of an inner
// point), which has no direction to turn to.
mesh::ArrayF64 extrude_coords_curvilinear(const mesh::ArrayF64& coords, const mesh::ArrayF64& polyline);

// Entries beyond the third are ignored; fewer than three stop with an out-of-range index failure.
std::array<double, 3> cross(std::span<const double> a, std::span<const double> b);

}  // namespace velkran::modify
