// Writing the binary VTK legacy file of one unstructured grid:
//
//   # vtk DataFile Version 2.0 LF  Test VTK File LF  BINARY LF LF  DATASET UNSTRUCTURED_GRID LF
//   POINTS n double LF  <3n big-endian f64> LF
//   LF CELLS c s LF  <per cell: node count, nodes; big-endian u32> LF
//   LF CELL_TYPES c LF  <c big-endian i32> LF
//   LF POINT_DATA n LF  LF CELL_DATA c LF
//
// The cell list holds 32-bit integers: a node number or count beyond them (always the case for
// a polyhedron, whose node list holds face separators) cannot be written.
#pragma once

#include "io/file_access.h"
#include "io/vtk/data_set.h"

namespace velkran::io::vtk {

// Stops unless every node number and node count of the grid fits in 32 bits; writers call it
// before they create the file.
void check_legacy_fits(const GridView& grid);

// Writes a grid that `check_legacy_fits` accepted.
void write_legacy(TextSink& sink, const GridView& grid);

}  // namespace velkran::io::vtk
