// Writing the VTK XML file of one unstructured grid: one inline piece, every array in the
// "binary" format (base64 of a big-endian UInt64 byte count followed by the big-endian values),
// no compression.
//
//   <VTKFile type="UnstructuredGrid" version="1.0" byte_order="BigEndian" header_type="UInt64">
//     <UnstructuredGrid>
//       <Piece NumberOfPoints="n" NumberOfCells="c">
//         <Points> Float64, three components </Points>
//         <Cells> connectivity (UInt64), offsets (UInt64), types (UInt8) </Cells>
//
// Polyhedra are written the way VTK's readers expect them: the cell's distinct nodes in
// "connectivity", its faces as a face stream in "faces" (Int64) and the end of each cell's stream
// in "faceoffsets" (Int64, -1 for the other cells); both arrays appear only when there is a
// polyhedron. A cell's faces are the non-empty pieces of its row between separators: a stray
// separator (leading, trailing or doubled) makes no face. These arrays are counted first, for
// their byte counts, then made and encoded a slice at a time (io/slices.h).
#pragma once

#include "io/file_access.h"
#include "io/vtk/data_set.h"

namespace velkran::io::vtk {

void write_xml(TextSink& sink, const GridView& grid);

}  // namespace velkran::io::vtk
