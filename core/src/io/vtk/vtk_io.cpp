#include "io/vtk/vtk_io.h"

#include <array>
#include <cstring>

#include "mesh/element_appender.h"
#include "mesh/mesh_check.h"
#include "mesh/stop.h"

namespace velkran::io::vtk_io {

using mesh::ElementType;

std::optional<std::uint8_t> vtk_code(ElementType t) {
  for (const auto& c : vtk_cell_codes) {
    if (c.type == t) return c.code;
  }
  return std::nullopt;
}

std::optional<ElementType> element_type_of_code(std::uint64_t code) {
  for (const auto& c : vtk_cell_codes) {
    if (c.code == code) return c.type;
  }
  return std::nullopt;
}

namespace {

// The grid of a mesh, with the arrays the view does not hold as they must be written.
struct Grid {
  std::vector<double> padded_points;  // when the coordinates are not three contiguous columns
  vtk::GridView view;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint8_t> types;
};

// Builds the grid: points, then connectivity and offsets, then types; an element type without
// a VTK code is the only failure that is an error value.
std::optional<VelkranIOError> build_grid(const mesh::UMeshView& mesh, Grid& g) {
  const auto& coords = mesh.coords;
  const std::size_t d = coords.dim(1), n = coords.dim(0);
  if (d < 1 || d > 3) mesh::stop("Only 3D meshes are supported for VTK export");
  if (d == 3 && coords.is_standard_layout()) {
    g.view.points = std::span<const double>(coords.data(), 3 * n);
  } else {
    // Fewer columns get zeros; any other layout is written row by row.
    g.padded_points.assign(3 * n, 0.0);
    std::size_t i = 0;
    coords.for_each([&](double v) {
      g.padded_points[(i / d) * 3 + i % d] = v;
      ++i;
    });
    g.view.points = g.padded_points;
  }
  // The blocks' own arrays are the runs of the connectivity; only the offsets are new.
  for (const auto& [t, block] : mesh.element_blocks) {
    const auto& conn = block.connectivity;
    const std::uint64_t base = g.offsets.empty() ? 0 : g.offsets.back();
    if (conn.is_regular()) {
      const auto values = conn.regular().values();
      const std::size_t width = conn.regular().dim(1), rows = conn.regular().dim(0);
      g.view.connectivity.push_back(values);
      for (std::size_t r = 1; r <= rows; ++r) g.offsets.push_back(base + r * width);
    } else {
      const auto& poly = conn.poly();
      std::uint64_t used = 0;
      poly.for_each_row([&](std::span<const std::uint64_t> row) {
        used += row.size();
        g.offsets.push_back(base + used);
      });
      g.view.connectivity.push_back(poly.data.values().first(used));
    }
  }
  for (const auto& [t, block] : mesh.element_blocks) {
    if (block.len() == 0) continue;
    const auto code = vtk_code(t);
    if (!code) return encode_error("Unsupported element type for VTK: " + std::string(mesh::name(t)));
    g.types.insert(g.types.end(), block.len(), *code);
  }
  g.view.offsets = g.offsets;
  g.view.types = g.types;
  return std::nullopt;
}

// A legacy cell list holds 32-bit node numbers with no room for the face separators of
// polyhedra: a mesh with polyhedra is refused for that form before anything is written.
std::optional<VelkranIOError> check_form(vtk::Form form, const mesh::UMeshView& mesh) {
  if (form != vtk::Form::Legacy) return std::nullopt;
  for (const auto& [t, block] : mesh.element_blocks) {
    if (t == ElementType::PHED && block.len() > 0) {
      return encode_error("Legacy VTK files cannot hold polyhedra (PHED): write a .vtu or .vtkhdf file instead");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh) {
  Grid g;
  if (auto err = build_grid(mesh, g)) return err;
  // A path of no VTK form is left to the file layer, which refuses it.
  if (const auto form = vtk::form_of_path(path); std::holds_alternative<vtk::Form>(form)) {
    if (auto err = check_form(std::get<vtk::Form>(form), mesh)) return err;
  }
  if (auto failure = vtk::write_file(path, g.view)) return encode_error(std::move(*failure));
  return std::nullopt;
}

std::optional<VelkranIOError> write_to(TextSink& sink, vtk::Form form, const mesh::UMeshView& mesh) {
  Grid g;
  if (auto err = build_grid(mesh, g)) return err;
  if (auto err = check_form(form, mesh)) return err;
  vtk::write_to(sink, form, g.view);
  return std::nullopt;
}

namespace {

// The blocks of a piece whose cells all have one element type: the file's arrays become the
// block's arrays without a copy. Absent when the cells have several types or a cell of a
// regular type has another node count (the general path reports that).
std::optional<mesh::ElementBlockBase> single_block(vtk::Piece& piece, ElementType type) {
  const auto width = mesh::num_nodes(type);
  if (!width) {
    piece.connectivity.resize(piece.offsets.empty() ? 0 : piece.offsets.back());
    return mesh::block_from_buffers(type, std::move(piece.connectivity), std::move(piece.offsets));
  }
  for (std::size_t i = 0; i < piece.offsets.size(); ++i) {
    if (piece.offsets[i] != (i + 1) * *width) return std::nullopt;
  }
  if (piece.connectivity.size() != piece.offsets.size() * *width) return std::nullopt;
  return mesh::block_from_buffers(type, std::move(piece.connectivity), {});
}

// The end of cell i's node list, which starts at `start`; stops unless the list lies in the
// piece's connectivity.
std::uint64_t cell_end(const vtk::Piece& piece, std::size_t i, std::uint64_t start) {
  mesh::check_index(i, piece.offsets.size(), "cell offsets");
  const std::uint64_t end = piece.offsets[i];
  if (end < start || end > piece.connectivity.size()) {
    mesh::stop("index out of bounds: the nodes of cell " + std::to_string(i) + " run from " + std::to_string(start) + " to " +
               std::to_string(end) + " but the connectivity holds " + std::to_string(piece.connectivity.size()));
  }
  return end;
}

// The pieces of a grid as one: each piece's points after those of the pieces before it, its node
// numbers shifted by as many, its cells after theirs. A node number must lie among its own
// piece's points; the first that does not is the error.
std::optional<std::string> join_pieces(std::vector<vtk::Piece>& pieces) {
  vtk::Piece whole;
  std::size_t points = 0, nodes = 0, cells = 0;
  for (const auto& p : pieces) {
    points += p.points.size(), cells += p.types.size();
    nodes += p.offsets.empty() ? 0 : std::min<std::uint64_t>(p.offsets.back(), p.connectivity.size());
  }
  whole.points.reserve(points);
  whole.connectivity.reserve(nodes);
  whole.offsets.reserve(cells);
  whole.types.reserve(cells);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    auto& p = pieces[k];
    const std::uint64_t first_node = whole.points.size() / 3, count = p.points.size() / 3, base = whole.connectivity.size();
    std::uint64_t start = 0;
    for (std::size_t c = 0; c < p.types.size(); ++c) {
      const std::uint64_t end = cell_end(p, c, start);
      for (std::uint64_t i = start; i < end; ++i) {
        const std::uint64_t node = p.connectivity[i];
        if (node == vtk::kFaceSeparator && p.types[c] == vtk::kPolyhedronCode) {
          whole.connectivity.push_back(node);
        } else if (node < count) {
          whole.connectivity.push_back(first_node + node);
        } else {
          return "cell " + std::to_string(c) + " of piece " + std::to_string(k) + " refers to node " + std::to_string(node) +
                 " but its piece has " + std::to_string(count) + " points";
        }
      }
      whole.offsets.push_back(base + end);
      start = end;
    }
    whole.points.insert(whole.points.end(), p.points.begin(), p.points.end());
    whole.types.insert(whole.types.end(), p.types.begin(), p.types.end());
    p = vtk::Piece();
  }
  pieces.assign(1, std::move(whole));
  return std::nullopt;
}

}  // namespace

std::variant<mesh::UMeshBase, VelkranIOError> mesh_of_data_set(vtk::DataSet data) {
  if (data.kind != vtk::DataSetKind::UnstructuredGrid) mesh::stop("Wrong vtk data type");
  mesh::check_index(0, data.pieces.size(), "piece");
  for (const auto& p : data.pieces) {
    // VTK gives a piece without points a points array of its default type, Float32: with no
    // coordinate in it, nothing is lost.
    const bool no_points = p.points.empty() && vtk::is_float(p.point_type);
    if (p.point_type != vtk::ScalarType::Float64 && !no_points) return parse_error("Expected f64 point coordinates");
    if (p.points.size() % 3 != 0) return VelkranIOError::InvalidLayout{ShapeErrorKind::IncompatibleShape};
  }
  if (data.pieces.size() > 1) {
    if (auto bad = join_pieces(data.pieces)) return parse_error(std::move(*bad));
  }
  auto& piece = data.pieces[0];
  const std::size_t n = piece.points.size() / 3;
  // First the element type of every cell, then the nodes of every cell, each type's exactly
  // reserved.
  std::array<std::size_t, mesh::kAllElementTypes.size()> cells_of{}, nodes_of{};
  std::optional<ElementType> only;
  bool mixed = false;
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < piece.types.size(); ++i) {
    const std::uint64_t end = cell_end(piece, i, start);
    const auto type = element_type_of_code(piece.types[i]);
    if (!type) return VelkranIOError::MalformedFile{"Unsupported VTK element code " + std::to_string(piece.types[i])};
    mixed = mixed || (only && *only != *type);
    only = type;
    cells_of[static_cast<std::size_t>(*type)] += 1;
    nodes_of[static_cast<std::size_t>(*type)] += end - start;
    start = end;
  }
  mesh::ArrayF64 coords(mesh::Shape{n, 3}, std::move(piece.points));
  std::optional<mesh::UMeshBase> mesh;
  if (!only) {
    mesh.emplace(std::move(coords));
  } else if (!mixed && piece.offsets.size() == piece.types.size()) {
    if (auto block = single_block(piece, *only)) {
      mesh.emplace(std::move(coords));
      mesh->element_blocks.emplace(*only, std::move(*block));
    }
  }
  if (!mesh) {
    mesh::ElementAppender cells;
    for (const auto t : mesh::kAllElementTypes) {
      cells.reserve(t, nodes_of[static_cast<std::size_t>(t)], cells_of[static_cast<std::size_t>(t)]);
    }
    start = 0;
    for (std::size_t i = 0; i < piece.types.size(); ++i) {
      const std::uint64_t end = piece.offsets[i];
      cells.add(*element_type_of_code(piece.types[i]), std::span<const std::uint64_t>(piece.connectivity.data() + start, end - start));
      start = end;
    }
    mesh.emplace(std::move(cells).finish(std::move(coords)));
  }
  // Node numbers come from the file: none may lie outside the points.
  if (auto problem = mesh::check_mesh(*mesh)) return parse_error(std::move(*problem));
  return std::move(*mesh);
}

namespace {

std::variant<mesh::UMeshBase, VelkranIOError> mesh_of(vtk::ReadResult data) {
  if (auto* failure = std::get_if<std::string>(&data)) return parse_error(std::move(*failure));
  if (auto* oversized = std::get_if<vtk::Oversized>(&data)) return malformed_file(std::move(oversized->message));
  return mesh_of_data_set(std::move(std::get<vtk::DataSet>(data)));
}

}  // namespace

std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path) { return mesh_of(vtk::read_file(path)); }

std::variant<mesh::UMeshBase, VelkranIOError> read_bytes(std::string bytes, vtk::Form form) {
  return mesh_of(vtk::read_bytes(std::move(bytes), form));
}

}  // namespace velkran::io::vtk_io
