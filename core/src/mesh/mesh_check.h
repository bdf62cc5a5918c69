// Consistency checks for meshes built from outside data (files, Python arrays). The mesh
// container itself accepts anything; these checks run before any algorithm reads such data, so a
// bad node number or offset becomes a clear error instead of an out-of-bounds read.
//
// A mesh remembers the checks it passed until anything in it changes (watched.h), so checking an
// unchanged mesh again costs nothing; a failed check is not remembered. The scans of node
// numbers and offsets run on the pool, and the problem reported is always the first one in
// sequential order (blocks in element-type order, each block's entries in order), whatever the
// pool size.
#pragma once

#include <optional>
#include <string>

#include "mesh/umesh.h"

namespace velkran::mesh {

// The first problem of one block stored under `key` in a mesh of `num_nodes` nodes, or nothing:
// the block's type differs from its key; a regular type with poly connectivity or the reverse; a
// regular width other than the type's node count; a node number not below `num_nodes` (the face
// separator is allowed in PHED rows only); offsets that decrease or do not end at the data
// length; families or field first axes whose length differs from the element count (a field
// array without axes, one value for the whole block, has no element axis and passes).
std::optional<std::string> check_block(ElementType key, const ElementBlockBase& block, std::size_t num_nodes);

// The first problem of a whole mesh: coordinates with other than two axes, or a bad block.
// Passing it is remembered as the full pass.
std::optional<std::string> check_mesh(const UMeshBase& mesh);

// The same without looking at field arrays, for operations that follow node numbers and offsets
// and leave field arrays alone or check the rows they read themselves (a field integral weighs
// each row by its element's measure and names a row count that differs from the element count).
// Passing it is remembered as the topology pass; a remembered full pass covers it.
std::optional<std::string> check_mesh_topology(const UMeshBase& mesh);

// Whether the mesh remembers passing `pass` (a full pass covers the topology pass).
bool remembers_pass(const UMeshBase& mesh, CheckPass pass);

}  // namespace velkran::mesh
