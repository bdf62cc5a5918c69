// Per-element centroids and coordinate means of a mesh, for the blocks of one dimension.
//
//   centroids::centroids(mesh, dim) -> {element type: n x s array}   (s coordinate columns)
//   centroids::x_center / y_center / z_center(mesh, dim) -> {element type: [mean of column]}
//
// A centroid is the plain mean of the element's nodes as the element geometry defines it
// (centroid2 / centroid3; in one-dimensional space the mean x of every node-list entry). The
// coordinate means average one column over every node-list entry, repeats counted, for any
// element type (not-a-number for an element without entries). Blocks of other dimensions are
// absent; an empty block of the dimension gives an empty array. Runs in parallel; results do not
// depend on the pool.
#pragma once

#include <map>

#include "mesh/umesh.h"

namespace velkran::tools::centroids {

using CentroidMap = std::map<mesh::ElementType, mesh::ArrayF64>;

// Stops on more than three coordinate columns (when a block takes part) and on element types
// without a centroid in that space.
CentroidMap centroids(const mesh::UMeshView& mesh, mesh::Dimension dim);

// Each stops at the first element with a node when the coordinates lack the column, and on a
// node-list entry that is not a coordinate row (so on any PHED with several faces).
CentroidMap x_center(const mesh::UMeshView& mesh, mesh::Dimension dim);
CentroidMap y_center(const mesh::UMeshView& mesh, mesh::Dimension dim);
CentroidMap z_center(const mesh::UMeshView& mesh, mesh::Dimension dim);

}  // namespace velkran::tools::centroids
