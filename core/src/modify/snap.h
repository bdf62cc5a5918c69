// Snapping: every used node of a mesh moves onto the closest used node of a reference mesh that
// lies strictly within a tolerance.
//
//   snap(mesh, reference, eps)   overwrites the coordinate rows of the mesh's used nodes
//
// Distances are squared coordinate differences added in the order x, y, z and compared with
// eps * eps: a reference node at exactly eps is no target. Among equally close reference nodes
// the first in lexicographic point order wins (x, then y, then z; equal points: the smaller id).
// Nothing else changes: connectivity, node count, fields, families and groups stay, and nodes
// snapped onto one reference node stay distinct (merging them is `merge_nodes`' work). The
// reference's unused nodes are never targets, nor are nodes with a NaN or infinite coordinate;
// the mesh's unused nodes never move. A negative or NaN eps moves nothing.
//
// Reference nodes are found through a hash grid of the tolerance's size, so each node costs a few
// cells rather than a scan of every reference node sharing its x.
#pragma once

#include "mesh/umesh.h"

namespace velkran::modify {

// The mesh's space dimension must be 2 or 3 ("Could not snap the mesh because of its
// dimension."); a reference with used nodes must have the same one. Both are checked before
// any node moves. The coordinate array is copied before it is written when it is shared.
void snap(mesh::UMeshBase& mesh, const mesh::UMeshView& reference, double eps);

}  // namespace velkran::modify
