// Node merging: the nodes of one mesh that lie within a tolerance of each other become one.
//
//   duplicates_dim_n<D>(mesh, eps)  -> the groups of coincident used nodes, one row per group
//   merge_nodes(mesh, eps)          rewrites the connectivity so that every group member is
//                                   replaced by its group's smallest node id
//
// Grouping follows a sweep over the used nodes in lexicographic point order (x, then y, then z,
// ties in ascending id): each node not yet grouped is a seed, and the later nodes not yet grouped
// whose x lies at most eps beyond the seed's and whose squared distance to the seed (differences
// added in the order x, y, z) is at most eps * eps join it. Members are tested against the seed
// only, so grouping is not transitive: on a line with eps = 1, nodes at 0, 0.6 and 1.2 give the
// group {0, 0.6} and leave 1.2 alone. A node with a NaN or infinite coordinate is never within any
// tolerance of another. A negative or NaN eps groups nothing.
//
// The groups are found through a hash grid of the tolerance's size, so the cost stays linear on
// structured meshes, where a plain sweep would compare every pair of nodes sharing an x value.
// The work runs over the pool: only nodes whose neighbourhoods overlap without all touching one
// another are swept in order on the calling thread. Groups and merged meshes are the same for
// every pool size.
// Coordinates, node count, fields, families and groups stay as they are: merged-away nodes
// become unused, and an element whose nodes coincide after merging is kept.
#pragma once

#include <cstddef>

#include "mesh/indirect_index.h"
#include "mesh/umesh.h"

namespace velkran::modify {

// Rows ascending in node id, each of two or more nodes, in the order their seeds come in the
// sweep; a node is in at most one row. D is the mesh's space dimension (1, 2 or 3).
template <std::size_t D>
mesh::IndirectIndex duplicates_dim_n(const mesh::UMeshView& mesh, double eps);

// Stops with "Could not find duplicates because of invalid dimension." unless the space
// dimension is 1, 2 or 3. Only the connectivity arrays that change are written (copy-on-write),
// so a mesh sharing its arrays with this one is not touched.
void merge_nodes(mesh::UMeshBase& mesh, double eps);

}  // namespace velkran::modify
