// Reading a mesh from a VTKHDF file: one unstructured grid, found in the group "VTKHDF" by its
// "Type" attribute:
//   "UnstructuredGrid"                 the group itself is the grid;
//   "PartitionedDataSetCollection",
//   "MultiBlockDataSet"                the first member group whose "Type" is "UnstructuredGrid"
//                                      (members without "Type" are passed over).
// Of a collection, each later member whose "Type" is "UnstructuredGrid" is skipped with a warning
// line on standard error, once the first grid is read: "warning: VTKHDF collection member Block1
// skipped: only the first grid is read" (a name holding characters that need escapes is quoted).
// A later member that is no group, or whose "Type" cannot be read, is passed over in silence.
// Only node coordinates and element connectivity are read: every family is 0, there are no
// fields and no groups. "Points" gives the nodes with as many coordinate columns as it has; the
// cells come from "Types", "Offsets" and "Connectivity", their codes looked up in
// `vtk_io::vtk_cell_codes`. A polyhedron's faces come from the face arrays when the grid has
// them ("FaceConnectivity" and "FaceOffsets" list the faces, "PolyhedronToFaces" and
// "PolyhedronOffsets" each cell's faces by number); otherwise they are its connectivity between
// -1 entries. Either way they become the row's faces between separators.
//
// A grid stored in several partitions ("NumberOfPoints", "NumberOfCells",
// "NumberOfConnectivityIds" and, with face arrays, "NumberOfFaces",
// "NumberOfFaceConnectivityIds" and "NumberOfPolyhedronToFaceIds", one entry per partition)
// becomes one mesh: each partition's offsets count from the start of its own connectivity (its
// "Offsets", "FaceOffsets" and "PolyhedronOffsets" begin at 0 and end at the number of entries
// they index), its node numbers from its first point and its face numbers from its first face.
// The counts must fit the arrays exactly, partition by partition and in total; a grid without any
// count is one partition whose counts are the array lengths; a grid of several time steps is
// refused. The counts and offsets are checked against the arrays' extents before the arrays they
// size are read.
//
// Failures: no "VTKHDF" group is `MalformedFile` "Not a VTKHDF file"; another "Type", or a
// collection without grid, is `MalformedFile` "Cannot read {path}: Group should be of attribute
// ..."; "Points" of other than two dimensions, or the other arrays of other than one, are `Hdf`
// "ndim mismatch: expected {}, got {}"; a missing array is `Hdf`; a cell code without element
// type is `MalformedFile` "Unsupported VTK element code {}". Every index array (the offsets, node
// and face numbers and counts) is read as signed 64-bit numbers, so a negative entry is never
// taken for 0. `MalformedFile` too: a negative entry of "Offsets", "FaceOffsets" or
// "PolyhedronOffsets" ("VTKHDF FaceOffsets entry 1 is negative: -1"), a node number outside the
// points (of its partition) or a face number outside the faces, named with its entry of its array,
// counts that do not fit the arrays, offsets that do not begin at 0 or do not end at their
// partition's entries, node and face ranges that run backwards or past their arrays, and
// polyhedra that repeat their faces far more often than the faces are stored. Stops: a cell whose
// node count differs from its type's.
#pragma once

#include <string>
#include <variant>

#include "io/error.h"
#include "io/hdf5/objects.h"
#include "mesh/umesh.h"

namespace velkran::io::hdfvtk_io {

std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path);

// The mesh of one grid group; failures are thrown as `hdf5::Failure`.
mesh::UMeshBase handle_unstructured(const hdf5::Group& group);

}  // namespace velkran::io::hdfvtk_io
