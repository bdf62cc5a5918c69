// Reading VTK legacy files ("# vtk DataFile Version x.y"), ASCII or BINARY (big-endian).
//
// Of an unstructured grid it keeps the points and the cells, in both layouts of the cell list:
// before version 5 each cell's node count followed by its nodes (CELLS n size), from version 5
// on the OFFSETS and CONNECTIVITY arrays. A polyhedron's entry there is its face stream, turned
// into our face-separated node list. METADATA and FIELD sections are skipped; reading ends at
// POINT_DATA or CELL_DATA, whose arrays the mesh does not carry. Other data set kinds are only
// named.
//
// Every count is checked against the bytes that remain before anything is allocated for it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "io/vtk/data_set.h"

namespace velkran::io::vtk {

class FileInput;

// The data set, or what is wrong with the file (a plain description).
std::variant<DataSet, std::string> read_legacy(FileInput& input);
std::variant<DataSet, std::string> read_legacy(std::string_view bytes);

}  // namespace velkran::io::vtk
