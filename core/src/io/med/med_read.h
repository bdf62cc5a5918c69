// Reading a MED file holding one mesh with one time step (whatever their names): the node
// coordinates, one block per element-type group of `MAI` with a MED name (the first of "POG" and
// "POG2" wins), the groups of the family table and the fields. A block of a geometry the mesh
// model has no type for (wedges, pyramids, HEX20, ...) is skipped with a warning line on standard
// error: "warning: unsupported MED element type PE6, 1292 cells skipped".
//
// Nothing in the file is trusted: `COO` must hold exactly the `NBR` nodes it declares, node numbers
// must lie in 1..nodes, polygon and polyhedron indices (`INN`, `IFN`) must start at 1, stay inside
// their datasets, run forwards and end where what they index ends, family arrays must hold one
// number per element and no dataset may declare more values than the file holds; anything else is
// a `MalformedFile` (or `InvalidLayout` for arrays that do not shape), never a stop.
//
// Everything the read takes (coordinates, blocks, family names, fields) is found, and the extents
// of its datasets checked against each other, before any value is read: the whole read is planned
// in the file's inflation budget, and a dataset whose extent does not fit is refused unread. An
// index is read before what it indexes, and checked first.
#pragma once

#include <string>
#include <variant>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::med {

std::variant<mesh::UMeshBase, VelkranIOError> read_med(const std::string& path);

}  // namespace velkran::io::med
