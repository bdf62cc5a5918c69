// Conversions between the fixed-shape element types and the variable-size ones.
//
// polyze rewrites every element as the most general element of its dimension: segments as
// SPLINE, surface cells as PGON (node lists unchanged), volume cells as PHED with their faces
// listed explicitly (TET4, TET10, HEX8, HEX21; the HEX21 centre node is dropped). unpolyze turns
// SPLINE, PGON and PHED elements back into TRI3, QUAD4, TET4 and HEX8 where their shape allows;
// every other element is copied as it is.
//
// Both read the mesh element by element (blocks in element-type order, elements in index order)
// and append to a new mesh over a copy of the coordinates (nothing shared with the source), so a
// target block holds its elements grouped by source type in element-type order. The result has
// families 0, no fields and no groups; an empty source block leaves no block. Chunks of elements
// are converted over the pool and joined in element order, so the result, and the element that
// decides a failure, are those of a sequential walk.
#pragma once

#include <string>
#include <variant>

#include "mesh/umesh.h"

namespace velkran::tools {

mesh::UMeshBase polyze(const mesh::UMeshView& mesh);

// The new mesh, or the message of the first element (in visiting order) that cannot be made
// regular; the Python method raises it as ValueError. A node list shorter than the positions a
// conversion reads stops instead.
std::variant<mesh::UMeshBase, std::string> unpolyze(const mesh::UMeshView& mesh);

}  // namespace velkran::tools
