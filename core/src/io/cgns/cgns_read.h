// Reading a mesh from a CGNS file on HDF5 (the node convention of cgns_node.h): the first base
// (by label "CGNSBase_t", members in ascending name order), its first zone ("Zone_t"), which must
// be unstructured, its vertex count (the first value of its data), its coordinates and its
// element sections. Everything else is ignored: other bases and zones, the zone's other sizes,
// flow solutions, families, boundary conditions, section names. Elements get family 0; the mesh
// has no fields and no groups.
//
// The base's data gives (cell dimension, physical dimension); any pair with
// 1 <= cell <= physical <= 3 is accepted, and the physical dimension is the number of coordinate
// columns read ("CoordinateX", "CoordinateY", "CoordinateZ", found by name, each holding one
// value per vertex of the zone; "R4" data widened, anything else read as 64-bit floats).
// Sections ("Elements_t") are read in member order; a section of a code without element type is
// skipped with the line "warning: unsupported CGNS element type {code}, section skipped" on
// standard error. Polyhedra (NFACE_n) are built last, from the last NFACE_n section and the
// polygons of the last NGON_n section (its element numbers from its first number on), a negative
// face reversed; without both there are none.
//
// Every section is found, and its element range checked against the extents of its arrays,
// before any coordinate or connectivity is read, so the whole read is planned in the file's
// inflation budget and a section whose arrays do not fit its range is refused before they are
// read; a poly section's offsets are read before its connectivity. Of the base's data, the
// zone's data, the section's data and ElementRange only the values used are read.
//
// Failures: `Parse` for a missing base, zone, zone type or coordinates node ("no child with label
// '{}' in '{}'"), a dimension pair outside the accepted ones ("Unsupported dimension combo (1,
// 0)") and a zone type other than "Unstructured" ("unsupported zone type: {}"); `MalformedFile`
// for base data of fewer than two values, zone data without values, a coordinate column whose
// length is not the zone's vertex count, a section without data, an element range that does not
// number the elements its connectivity (or its "ElementStartOffset") holds, an NGON_n or NFACE_n
// section without "ElementStartOffset" or whose "ElementStartOffset" does not begin at 0 or ends
// before its connectivity, an index node of a type other than "I4" or "I8", a node number outside
// 1 .. the number of coordinate rows, and polyhedra whose faces would repeat the polygons' nodes
// far more often than the polygons hold them; `Hdf` for the library's failures. Stops: an element
// range of fewer than two values, offsets that run backwards or past their entries, a face number
// outside the NGON_n section.
#pragma once

#include <string>
#include <variant>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::cgns_io {

std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path);

}  // namespace velkran::io::cgns_io
