// Writing a mesh as a CGNS file on HDF5 (the node convention of cgns_node.h): one base, one
// unstructured zone, the node coordinates and one element section per element block. Families,
// fields and groups are not written. In creation order:
//
//   /                         label "Root Node of HDF5 File", name "HDF5 MotherNode", type "MT";
//                             datasets " format" ("IEEE_LITTLE_32") and " hdf5version"
//   /CGNSLibraryVersion       R4 [1] 4.0
//   /Base                     CGNSBase_t, I4 [2]: cell dimension, physical dimension
//   /Base/Zone1               Zone_t, I8 [3, 1]: node count, cell count, 0
//     ZoneType                ZoneType_t, C1 "Unstructured"
//     GridCoordinates         GridCoordinates_t, MT
//       CoordinateX, Y, Z     DataArray_t, R8 [node count], one per coordinate column
//     TRI3, PGON, ...         Elements_t, I4 [2]: CGNS element code, 0; one per block in
//                             element-type order, named after its type
//       ElementRange          IndexRange_t, I8 [2]: first and last element number
//       ElementConnectivity   DataArray_t, I8: node numbers + 1 (NFACE_n: signed face numbers)
//       ElementStartOffset    DataArray_t, I8: PGON and PHED only, 0 then each element's end
//
// The cell dimension is the mesh's topological dimension, raised to 1 for a mesh of vertices;
// without blocks it is the physical dimension (at most 3). The cell count counts the elements of
// the cell dimension. Elements are numbered from 1 across the blocks; a polyhedron's faces are the
// polygons of the PGON block with the same nodes, positive where the face runs the polygon's way.
//
// Failures: more than three coordinate columns, a block of a type without CGNS code ("unsupported
// ElementType for CGNS export: {:?}") and a polyhedron face without polygon ("PHED face is not
// present in the PGON block") are `InvalidMesh`; the library's failures `Hdf`. The file is written
// as a new file that replaces the target only on success; coordinate columns and connectivity
// are converted and written a slice at a time (io/slices.h).
#pragma once

#include <optional>
#include <string>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::cgns_io {

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh);

}  // namespace velkran::io::cgns_io
