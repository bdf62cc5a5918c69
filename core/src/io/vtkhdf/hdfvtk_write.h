// Writing a mesh as a VTKHDF file: the VTK unstructured grid stored in the group "VTKHDF" of an
// HDF5 file, with the cell codes of `vtk_io::vtk_cell_codes`. Only node coordinates and element
// connectivity travel; fields, families and groups are not written. Arrays the mesh does not hold
// in the file's form (padded points, joined or signed connectivity, offsets, types, the
// polyhedra's face arrays) are made and written a slice at a time (io/slices.h).
//
//   /VTKHDF                    attributes "Type" = "UnstructuredGrid" (16 ASCII bytes, NUL-padded)
//                              and "Version" = [2, 0], or [2, 5] with face arrays (64-bit
//                              integers)
//     NumberOfPoints           [1] n
//     NumberOfCells            [1] c
//     NumberOfConnectivityIds  [1] m
//     Points                   [n, 3] 64-bit floats: the first three coordinate columns, missing
//                              ones 0
//     Types                    [c] unsigned bytes: the cell code of each element
//     Offsets                  [c + 1] 0, then the end of each element's nodes in Connectivity
//     Connectivity             [m] 64-bit integers: the node lists of all elements, blocks in
//                              element-type order; a polyhedron's list is its distinct nodes in
//                              ascending order
//
// and, when the mesh has a polyhedron, its faces as VTK reads them (64-bit integers): each face of
// a row (the non-empty pieces between its separators) is a face of its own; a stray separator
// (leading, trailing or doubled) makes no face.
//     NumberOfFaces                [1] f
//     NumberOfFaceConnectivityIds  [1] k
//     NumberOfPolyhedronToFaceIds  [1] f
//     FaceConnectivity             [k] the node lists of all faces
//     FaceOffsets                  [f + 1] 0, then the end of each face
//     PolyhedronToFaces            [f] 0 .. f - 1
//     PolyhedronOffsets            [c + 1] 0, then the end of each element's faces (no faces for
//                                  any other element)
//
// An element of a type without cell code fails with `Encode` "Unsupported ElementType for
// VTKHDF: {:?}" (an empty block of such a type writes no cell and is no failure). The file is
// written as a new file that replaces the target only on success: a failed write leaves the
// target as it was.
#pragma once

#include <optional>
#include <string>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::hdfvtk_io {

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh);

}  // namespace velkran::io::hdfvtk_io
