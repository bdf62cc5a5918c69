// Extrusion: a mesh one dimension higher, made of layers of the input's nodes, each layer with
// one more coordinate than the input. Between consecutive layers every VERTEX becomes a SEG2,
// every SEG2 a QUAD4 and every QUAD4 a HEX8.
//
//   extrude(mesh, along)            layer l is the mesh with the new coordinate along[l]
//   extrude_parallel(mesh, along)   layer l is the mesh moved in its first one or two coordinates
//                                   by the offset of point l from point 0, with the new
//                                   coordinate taken from point l (along: M points by k > d
//                                   columns; column d gives the new coordinate)
//   extrude_curv(mesh, along)       layers carried along a polyline (extrude_curvilinear.h)
//
// With N input nodes and L layers the result has L N nodes, node i of layer l at l N + i, and
// for each input block of n elements one block of n (L - 1) elements, element j between layers l
// and l + 1 at l n + j. With x' = x + (l + 1) N and x = x + l N:
//   VERTEX (a)          -> SEG2  a, a'
//   SEG2   (a, b)       -> QUAD4 a, b, b', a'            (back along the top, reversed)
//   QUAD4  (a, b, c, d) -> HEX8  a, b, c, d, a', b', c', d'
// Any other block stops the extrusion with "not yet implemented: Extrusion of TRI3 is not
// implemented yet" (its type named) once the walk reaches it. One layer keeps the input's blocks
// on the new coordinates; no layer returns a plain copy. Every block of the result has families
// 0, no fields and no groups.
#pragma once

#include <cstddef>
#include <span>

#include "mesh/umesh.h"

namespace velkran::modify {

mesh::UMeshBase extrude(const mesh::UMeshView& mesh, std::span<const double> along);
// Fewer than d + 1 columns in a non-empty `along` stop with an out-of-range index failure.
mesh::UMeshBase extrude_parallel(const mesh::UMeshView& mesh, const mesh::ArrayF64& along);
// The conditions of `extrude_coords_curvilinear`; an empty `along` gives the plain copy.
mesh::UMeshBase extrude_curv(const mesh::UMeshView& mesh, const mesh::ArrayF64& along);

// The extruded blocks between `element_layers` (>= 1) pairs of layers, on `coords`.
mesh::UMeshBase extrude_connectivity(const mesh::UMeshView& mesh, std::size_t element_layers, mesh::ArrayF64 coords);
// The rows of the VERTEX or QUAD4 block extruded: n * element_layers rows of the k bottom nodes
// followed by the k top nodes in the same order.
mesh::ArrayU64 extrude_dup_connectivity(const mesh::UMeshView& mesh, mesh::ElementType t, std::size_t element_layers);

}  // namespace velkran::modify
