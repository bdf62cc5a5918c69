// The integral of a field over the elements of one dimension of a mesh.
//
//   integral(mesh, arrays) -> per component, the sum over every element of its value times its
//                             measure (a float for a scalar field, else the component shape)
//
// `arrays` holds one block of values per element type, keyed by the types of the mesh's blocks
// of one dimension (a field as the mesh stores it). The numbers and failures are those of
// reduce_blocks(Sum) over measure_weighted(measure(mesh, dim)[t], arrays[t]), block after block
// in element-type order (statistics.h), but the measures are made a range of elements at a time
// as the sum reaches them, so that no array of every measure is ever made.
#pragma once

#include "fields/statistics.h"
#include "mesh/field_base.h"
#include "mesh/umesh.h"

namespace velkran::fields {

// Stops when a type of `arrays` has no block in the mesh; otherwise fails as the measures
// (measure.h) and the weighted sum do.
ReduceVal integral(const mesh::UMeshView& mesh, const mesh::ArraysByType& arrays);

}  // namespace velkran::fields
