/*
 * Describes the ten scalar types by width, float-ness and XML name, tells whether a number is a
 * VTK cell code, and checks the cell arrays of a piece that has been read. cell_types_from turns
 * validated codes into bytes, and check_cells confirms that offsets and types agree before a piece
 * goes on to the mesh side. connectivity_size and cell_outside_runs serve the writer's view of a
 * grid whose connectivity comes in runs.
 */
#include "io/vtk/data_set.h"

#include "mesh/stop.h"

namespace velkran::io::vtk {

std::size_t size_of(ScalarType t) {
  switch (t) {
    case ScalarType::Int8:
    case ScalarType::UInt8: return 1;
    case ScalarType::Int16:
    case ScalarType::UInt16: return 2;
    case ScalarType::Int32:
    case ScalarType::UInt32:
    case ScalarType::Float32: return 4;
    case ScalarType::Int64:
    case ScalarType::UInt64:
    case ScalarType::Float64: return 8;
  }
  // Reached only when t holds a value outside the listed enumerators, since every one of the ten
  // returns above.
  return 1;
}

bool is_float(ScalarType t) { return t == ScalarType::Float32 || t == ScalarType::Float64; }

namespace {

struct Named {
  ScalarType type;
  std::string_view name;
};

// One table serves both directions, so xml_name and scalar_type_from_xml cannot disagree about a
// name.
constexpr Named kXmlNames[] = {
    {ScalarType::Int8, "Int8"},       {ScalarType::UInt8, "UInt8"},     {ScalarType::Int16, "Int16"},
    {ScalarType::UInt16, "UInt16"},   {ScalarType::Int32, "Int32"},     {ScalarType::UInt32, "UInt32"},
    {ScalarType::Int64, "Int64"},     {ScalarType::UInt64, "UInt64"},   {ScalarType::Float32, "Float32"},
    {ScalarType::Float64, "Float64"},
};

}  // namespace

std::string_view xml_name(ScalarType t) {
  for (const auto& n : kXmlNames) {
    if (n.type == t) return n.name;
  }
  return "";
}

std::optional<ScalarType> scalar_type_from_xml(std::string_view name) {
  for (const auto& n : kXmlNames) {
    if (n.name == name) return n.type;
  }
  return std::nullopt;
}

bool is_vtk_cell_code(std::uint64_t code) {
  // 0-16 linear cells, 21-37 quadratic and cubic cells, 41-42 point set and polyhedron,
  // 51-56 parametric cells, 60-81 higher-order, Lagrange and Bezier cells.
  return code <= 16 || (code >= 21 && code <= 37) || code == 41 || code == 42 || (code >= 51 && code <= 56) ||
         (code >= 60 && code <= 81);
}

// The total node count over all runs, which the last offset of a well-formed view equals.
std::size_t GridView::connectivity_size() const {
  std::size_t n = 0;
  for (const auto& run : connectivity) n += run.size();
  return n;
}

void cell_outside_runs(std::size_t cell) {
  mesh::stop("the nodes of cell " + std::to_string(cell) + " do not lie in one run of the connectivity");
}

std::optional<std::string> cell_types_from(std::span<const std::uint64_t> codes, std::vector<std::uint8_t>& out) {
  out.resize(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // The check comes before the narrowing cast, so a code such as 298 is refused rather than
    // wrapping to 42, the polyhedron code.
    if (!is_vtk_cell_code(codes[i])) {
      return "cell " + std::to_string(i) + " has the type " + std::to_string(codes[i]) + ", which is no VTK cell type";
    }
    out[i] = static_cast<std::uint8_t>(codes[i]);
  }
  return std::nullopt;
}

std::optional<std::string> check_cells(const Piece& piece) {
  if (piece.offsets.size() != piece.types.size()) {
    return "the cells have " + std::to_string(piece.offsets.size()) + " offsets but " + std::to_string(piece.types.size()) +
           " types";
  }
  // Offsets are end positions with no leading zero, so the first cell starts at 0; e.g. offsets 3,
  // 3, 7 give cells of 3, 0 and 4 nodes, and a following 5 is refused as running backwards.
  std::uint64_t prev = 0;
  for (std::size_t i = 0; i < piece.offsets.size(); ++i) {
    const auto end = piece.offsets[i];
    if (end < prev || end > piece.connectivity.size()) {
      return "the offset " + std::to_string(end) + " of cell " + std::to_string(i) + " lies outside the connectivity of " +
             std::to_string(piece.connectivity.size()) + " values (after " + std::to_string(prev) + ")";
    }
    prev = end;
  }
  for (std::size_t i = 0; i < piece.types.size(); ++i) {
    if (!is_vtk_cell_code(piece.types[i])) {
      return "cell " + std::to_string(i) + " has the type " + std::to_string(piece.types[i]) + ", which is no VTK cell type";
    }
  }
  return std::nullopt;
}

}  // namespace velkran::io::vtk
