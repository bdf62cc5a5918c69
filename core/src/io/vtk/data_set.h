// The VTK data set as the file layer reads and writes it: the kind of data set and, for an
// unstructured grid, its pieces with point coordinates and cells (each piece numbering its
// nodes from 0). The mesh mapping (vtk_io) is the only client; point data, cell data and field
// data are not kept.
//
// Cells are one connectivity list with the end offset of every cell (no leading zero) and one
// VTK cell code per cell. A polyhedron's node list is its faces separated by the largest
// unsigned 64-bit value, whatever face form the file used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mesh/array_buffer.h"

namespace velkran::io::vtk {

enum class DataSetKind { UnstructuredGrid, PolyData, StructuredPoints, StructuredGrid, RectilinearGrid, FieldData };

// The scalar types of VTK arrays.
enum class ScalarType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float32, Float64 };

std::size_t size_of(ScalarType t);
bool is_float(ScalarType t);
// The XML type name ("Float64", "UInt8", ...).
std::string_view xml_name(ScalarType t);
std::optional<ScalarType> scalar_type_from_xml(std::string_view name);

// Separates the faces of a polyhedron's node list.
inline constexpr std::uint64_t kFaceSeparator = ~std::uint64_t{0};
inline constexpr std::uint8_t kPolyhedronCode = 42;

// Whether a number names a VTK cell type at all (empty cell, linear, quadratic, higher order...).
bool is_vtk_cell_code(std::uint64_t code);

struct Piece {
  // The type the file stored the coordinates in; the values are converted to double.
  ScalarType point_type = ScalarType::Float64;
  mesh::ArrayBuffer<double> points;  // x, y, z per point
  mesh::ArrayBuffer<std::uint64_t> connectivity;
  mesh::ArrayBuffer<std::uint64_t> offsets;  // end of each cell's node list
  std::vector<std::uint8_t> types;     // VTK cell code of each cell
};

// The cell codes as bytes; a number that is no VTK cell code is an error.
std::optional<std::string> cell_types_from(std::span<const std::uint64_t> codes, std::vector<std::uint8_t>& out);

// What makes a piece's cells unreadable: offsets and types of different lengths, offsets that run
// backwards or past the connectivity, or a number that is no VTK cell code.
std::optional<std::string> check_cells(const Piece& piece);

struct DataSet {
  DataSetKind kind = DataSetKind::UnstructuredGrid;
  std::vector<Piece> pieces;  // unstructured grids only
};

// A file with an array that holds more than its piece has room for, or with polyhedra whose
// rows repeat their faces beyond the face budget, told apart from the reader's other failures
// (its message text) because the mesh side reports it as a malformed file.
struct Oversized {
  std::string message;
};

using ReadResult = std::variant<DataSet, std::string, Oversized>;

// Stops: a cell's nodes do not lie in one run (a fault of the caller).
[[noreturn]] void cell_outside_runs(std::size_t cell);

// One unstructured grid to write, borrowed from the caller. The node numbers of all cells are
// runs that follow each other (one per block of the mesh, so no copy is needed); no cell spans
// two runs.
struct GridView {
  std::span<const double> points;  // x, y, z per point
  std::vector<std::span<const std::uint64_t>> connectivity;
  std::span<const std::uint64_t> offsets;  // end of each cell's node list over all runs
  std::span<const std::uint8_t> types;

  std::size_t connectivity_size() const;
  // f(cell, nodes) for every cell in order.
  template <class F>
  void for_each_cell(F&& f) const;
};

template <class F>
void GridView::for_each_cell(F&& f) const {
  std::size_t run = 0;
  std::uint64_t run_start = 0, start = 0;
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    const std::uint64_t end = offsets[c];
    while (run < connectivity.size() && end > run_start + connectivity[run].size()) run_start += connectivity[run++].size();
    if (run == connectivity.size() ? end != start : start < run_start || end < start) cell_outside_runs(c);
    const auto nodes = run == connectivity.size() ? std::span<const std::uint64_t>() : connectivity[run].subspan(start - run_start, end - start);
    f(c, nodes);
    start = end;
  }
}

}  // namespace velkran::io::vtk
