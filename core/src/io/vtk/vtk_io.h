// Meshes in VTK files ("vtk": legacy, "vtu": XML unstructured grid). Only node coordinates and
// element connectivity travel: fields, families and groups are neither written nor read.
//
// Eight element types have a VTK cell code (`vtk_cell_codes`); node order inside an element is
// copied as it is. Points are always written with three coordinates (z = 0, and y = 0, for
// meshes of fewer space dimensions) and read back with three.
//
// Failures: a write of an element type without a code, or of polyhedra to a legacy file, is
// `Encode` before any file is touched; any failure of the file layer is `Encode` when writing and
// `Parse` when reading; points that are not 64-bit floats are `Parse` ("Expected f64 point
// coordinates"), unless a piece holds none, when any float type will do; a point list that is no
// multiple of three is `InvalidLayout`, a VTK cell without element type is `MalformedFile`
// ("Unsupported VTK element code 13"), and node numbers outside the points are `Parse`.
// Stops (exceptions, as every precondition): a space dimension other than 1, 2 or 3; another
// data set than an unstructured grid ("Wrong vtk data type"); a grid without piece; a cell whose
// node count differs from its type's; a node number or node count beyond 32 bits in the legacy
// form.
//
// A grid of several pieces (XML) reads as one mesh: each piece's nodes numbered after those of
// the pieces before it, its cells after theirs. A node number outside its own piece's points is
// `Parse`; an array holding more values than its piece has room for, or polyhedra repeating
// their faces beyond the face budget (io/face_budget.h), is `MalformedFile`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "io/error.h"
#include "io/file_access.h"
#include "io/vtk/data_set.h"
#include "io/vtk/vtk_file.h"
#include "mesh/umesh.h"

namespace velkran::io::vtk_io {

struct CellCode {
  std::uint8_t code;
  mesh::ElementType type;
};

inline constexpr std::array<CellCode, 8> vtk_cell_codes = {{
    {1, mesh::ElementType::VERTEX},
    {3, mesh::ElementType::SEG2},
    {5, mesh::ElementType::TRI3},
    {7, mesh::ElementType::PGON},
    {9, mesh::ElementType::QUAD4},
    {10, mesh::ElementType::TET4},
    {12, mesh::ElementType::HEX8},
    {42, mesh::ElementType::PHED},
}};

std::optional<std::uint8_t> vtk_code(mesh::ElementType t);
std::optional<mesh::ElementType> element_type_of_code(std::uint64_t code);

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh);
std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path);

// The same over a stream and over bytes in memory.
std::optional<VelkranIOError> write_to(TextSink& sink, vtk::Form form, const mesh::UMeshView& mesh);
std::variant<mesh::UMeshBase, VelkranIOError> read_bytes(std::string bytes, vtk::Form form);

// The mesh of a data set the file layer read.
std::variant<mesh::UMeshBase, VelkranIOError> mesh_of_data_set(vtk::DataSet data);

}  // namespace velkran::io::vtk_io
