#include "io/vtkhdf/hdfvtk_read.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/hdf5/hdf_utils.h"
#include "io/hdf5/library.h"
#include "io/vtk/vtk_io.h"
#include "mesh/array_buffer.h"
#include "mesh/element_appender.h"
#include "mesh/stop.h"

namespace velkran::io::hdfvtk_io {

using mesh::ElementType;

namespace {

// One piece of the grid: where its points, cells, offsets and connectivity ids start in the
// arrays, and how many it has. A grid read as one piece starts everything at 0.
struct Piece {
  std::size_t first_point = 0, points = 0;
  std::size_t first_cell = 0, cells = 0;
  std::size_t first_offset = 0;
  std::size_t first_id = 0, ids = 0;
};

// What the cell arrays of the grid hold; node numbers as stored, -1 reading as the separator.
struct CellArrays {
  mesh::ArrayBuffer<std::uint64_t> offsets;
  mesh::ArrayBuffer<std::uint64_t> connectivity;
  mesh::ArrayBuffer<std::uint64_t> types;
};

// A one-dimensional dataset as unsigned numbers, the library converting what is stored.
mesh::ArrayBuffer<std::uint64_t> read_unsigned(const hdf5::Group& group, const char* name) {
  const auto dataset = group.open_dataset(name);
  auto out = mesh::buffer_for_overwrite<std::uint64_t>(dataset.count_1d<std::uint64_t>());
  mesh::prefault_pages(out);
  dataset.read_into<std::uint64_t>(out);
  return out;
}

// Connectivity ids as signed 64-bit values, kept with their bits in unsigned storage (signed and
// unsigned integers of one width may alias): -1 is the face separator.
mesh::ArrayBuffer<std::uint64_t> read_ids(const hdf5::Group& group) {
  const auto dataset = group.open_dataset("Connectivity");
  auto out = mesh::buffer_for_overwrite<std::uint64_t>(dataset.count_1d<std::int64_t>());
  mesh::prefault_pages(out);
  dataset.read_into<std::int64_t>(std::span<std::int64_t>(reinterpret_cast<std::int64_t*>(out.data()), out.size()));
  return out;
}

mesh::ArrayF64 read_points(const hdf5::Group& group) {
  const auto dataset = group.open_dataset("Points");
  const auto dims = dataset.dims();
  if (dims.size() != 2) hdf5::fail("ndim mismatch: expected 2, got " + std::to_string(dims.size()));
  auto xyz = mesh::buffer_for_overwrite<double>(dataset.count<double>());
  mesh::prefault_pages(xyz);
  dataset.read_into<double>(xyz);
  return mesh::ArrayF64(mesh::Shape{dims[0], dims[1]}, std::move(xyz));
}

// The length of a one-dimensional count dataset; 0 when it is missing or has another shape, so
// that such counts leave the grid one piece.
std::size_t count_entries(const hdf5::Group& group, const char* name) {
  const auto dataset = group.try_open_dataset(name);
  if (!dataset) return 0;
  const auto dims = dataset->dims();
  return dims.size() == 1 ? dims[0] : 0;
}

// The partitions of the grid, each checked against the arrays; one piece spanning everything when
// the counts have at most one entry.
std::vector<Piece> pieces_of(const hdf5::Group& group, std::size_t points, const CellArrays& a) {
  const char* const names[] = {"NumberOfPoints", "NumberOfCells", "NumberOfConnectivityIds"};
  const std::size_t entries[] = {count_entries(group, names[0]), count_entries(group, names[1]),
                                 count_entries(group, names[2])};
  if (entries[0] <= 1 && entries[1] <= 1 && entries[2] <= 1) {
    return {Piece{0, points, 0, a.types.size(), 0, 0, a.connectivity.size()}};
  }
  if (group.try_open_group("Steps")) hdf5::fail_malformed("VTKHDF grids of several time steps are not supported");
  if (entries[0] != entries[1] || entries[0] != entries[2]) {
    hdf5::fail_malformed("VTKHDF partition counts differ in length: " + std::to_string(entries[0]) + ", " +
                         std::to_string(entries[1]) + " and " + std::to_string(entries[2]) + " entries");
  }
  std::array<hdf5::Values<std::int64_t>, 3> counts;
  for (std::size_t k = 0; k < 3; ++k) counts[k] = group.open_dataset(names[k]).read_1d<std::int64_t>();
  // Each sum stays within its array, so none can overflow.
  const std::size_t limits[] = {points, a.types.size(), a.connectivity.size()};
  std::vector<Piece> out;
  Piece next;
  for (std::size_t p = 0; p < entries[0]; ++p) {
    const std::size_t starts[] = {next.first_point, next.first_cell, next.first_id};
    std::size_t sizes[3];
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int64_t v = counts[k][p];
      if (v < 0 || static_cast<std::uint64_t>(v) > limits[k] - starts[k]) {
        hdf5::fail_malformed(std::string(names[k]) + " of partition " + std::to_string(p) + " is " + std::to_string(v) +
                             ", but only " + std::to_string(limits[k] - starts[k]) + " remain in the arrays");
      }
      sizes[k] = static_cast<std::size_t>(v);
    }
    next.points = sizes[0], next.cells = sizes[1], next.ids = sizes[2];
    out.push_back(next);
    next.first_point += sizes[0], next.first_cell += sizes[1], next.first_offset += sizes[1] + 1, next.first_id += sizes[2];
  }
  if (next.first_point != points || next.first_cell != a.types.size() || next.first_offset != a.offsets.size() ||
      next.first_id != a.connectivity.size()) {
    hdf5::fail_malformed("VTKHDF partitions hold " + std::to_string(next.first_point) + " points, " +
                         std::to_string(next.first_cell) + " cells, " + std::to_string(next.first_offset) +
                         " offsets and " + std::to_string(next.first_id) + " connectivity ids, the arrays " +
                         std::to_string(points) + ", " + std::to_string(a.types.size()) + ", " +
                         std::to_string(a.offsets.size()) + " and " + std::to_string(a.connectivity.size()));
  }
  return out;
}

// The node range of cell i of a piece, relative to the piece's first connectivity id.
std::pair<std::uint64_t, std::uint64_t> node_range(const Piece& piece, const CellArrays& a, std::size_t i) {
  mesh::check_index(piece.first_offset + i + 1, a.offsets.size(), "cell offsets");
  const std::uint64_t start = a.offsets[piece.first_offset + i], end = a.offsets[piece.first_offset + i + 1];
  if (end < start || end > piece.ids) {
    mesh::stop("index out of bounds: the nodes of cell " + std::to_string(piece.first_cell + i) + " run from " +
               std::to_string(start) + " to " + std::to_string(end) + " but the connectivity holds " +
               std::to_string(piece.ids));
  }
  return {start, end};
}

// The element type and node count of each cell code, looked up once per cell.
struct CellKind {
  bool known = false;
  ElementType type{};
  std::size_t width = 0;  // 0: any node count
};

class CellKinds {
 public:
  CellKinds() {
    for (const auto& c : vtk_io::vtk_cell_codes) kinds_[c.code] = {true, c.type, mesh::num_nodes(c.type).value_or(0)};
  }
  // The kind of a "Types" entry: its low 32 bits are the cell code.
  const CellKind& of(std::uint64_t entry) const {
    const std::uint64_t code = entry & 0xFFFFFFFFu;
    if (code >= kinds_.size() || !kinds_[code].known) hdf5::fail_malformed("Unsupported VTK element code " + std::to_string(code));
    return kinds_[code];
  }
  // The same without failure: nothing for an unknown code.
  const CellKind* find(std::uint64_t entry) const {
    const std::uint64_t code = entry & 0xFFFFFFFFu;
    return code < kinds_.size() && kinds_[code].known ? &kinds_[code] : nullptr;
  }

 private:
  std::array<CellKind, 256> kinds_{};
};

// Checks every cell as the mesh will take it (node range, cell code, node count, node numbers)
// and counts the cells and nodes of each type.
struct Tally {
  std::array<std::size_t, mesh::kAllElementTypes.size()> cells{}, nodes{};
  std::optional<ElementType> only;
  bool mixed = false;
};

Tally check_cells(const std::vector<Piece>& pieces, const CellArrays& a, const CellKinds& kinds) {
  Tally tally;
  for (const auto& piece : pieces) {
    for (std::size_t i = 0; i < piece.cells; ++i) {
      const auto [start, end] = node_range(piece, a, i);
      const CellKind& kind = kinds.of(a.types[piece.first_cell + i]);
      const ElementType t = kind.type;
      if (kind.width != 0 && kind.width != end - start) mesh::wrong_node_count(t);
      const bool faces = t == ElementType::PHED;
      for (std::uint64_t j = piece.first_id + start; j < piece.first_id + end; ++j) {
        const std::uint64_t n = a.connectivity[j];
        if (n < piece.points || (faces && n == mesh::kFaceSeparator)) continue;
        hdf5::fail_malformed("VTKHDF cell " + std::to_string(piece.first_cell + i) + " uses point " +
                             std::to_string(static_cast<std::int64_t>(n)) + ", outside the " +
                             std::to_string(piece.points) + " points of " +
                             (pieces.size() == 1 ? std::string("the grid") : std::string("its partition")));
      }
      tally.mixed = tally.mixed || (tally.only && *tally.only != t);
      tally.only = t;
      tally.cells[static_cast<std::size_t>(t)] += 1;
      tally.nodes[static_cast<std::size_t>(t)] += end - start;
    }
  }
  return tally;
}

// The block of the common grid, one piece of cells of one fixed-size type back to back from the
// start of the connectivity, every node among the points; checked in whole-array passes. Absent
// for any other grid, which the cell-by-cell check takes on (and reports).
std::optional<mesh::ElementBlockBase> uniform_block(const std::vector<Piece>& pieces, const CellKinds& kinds,
                                                    std::size_t points, CellArrays& a) {
  if (pieces.size() != 1 || pieces.front().cells == 0) return std::nullopt;
  const std::size_t cells = pieces.front().cells;
  const CellKind* kind = kinds.find(a.types[0]);
  if (!kind || kind->width == 0 || a.offsets.size() < cells + 1) return std::nullopt;
  const std::uint64_t first = a.types[0], width = kind->width;
  bool same = true, laid = true;
  for (std::size_t i = 0; i < cells; ++i) same &= a.types[i] == first;
  for (std::size_t i = 0; i <= cells; ++i) laid &= a.offsets[i] == i * width;
  // Cells and width are small enough: the ids of `cells` cells lie inside the file.
  if (!same || !laid || a.connectivity.size() < cells * width) return std::nullopt;
  std::uint64_t top = 0;
  for (std::size_t j = 0; j < cells * width; ++j) top = std::max(top, a.connectivity[j]);
  if (top >= points) return std::nullopt;
  a.connectivity.resize(cells * width);
  return mesh::ElementBlockBase::new_regular(kind->type, mesh::ArrayU64(mesh::Shape{cells, width}, std::move(a.connectivity)));
}

// The one block of a grid that is one piece of one cell type, its nodes from the start of the
// connectivity: the arrays read become the block's own. Absent otherwise.
std::optional<mesh::ElementBlockBase> single_block(const std::vector<Piece>& pieces, const Tally& tally, CellArrays& a) {
  if (pieces.size() != 1 || !tally.only || tally.mixed || a.offsets.front() != 0) return std::nullopt;
  const ElementType t = *tally.only;
  const std::size_t cells = pieces.front().cells;
  // The cells' ranges follow each other from 0, so together they cover the first offsets[cells] ids.
  a.connectivity.resize(a.offsets[cells]);
  if (const auto k = mesh::num_nodes(t)) {
    return mesh::ElementBlockBase::new_regular(t, mesh::ArrayU64(mesh::Shape{cells, *k}, std::move(a.connectivity)));
  }
  mesh::ArrayBuffer<std::uint64_t> ends(a.offsets.begin() + 1, a.offsets.begin() + static_cast<std::ptrdiff_t>(cells) + 1);
  return mesh::ElementBlockBase::new_poly(t, mesh::ArrayU64::from_vec(std::move(a.connectivity)),
                                          mesh::ArrayU64::from_vec(std::move(ends)));
}

mesh::UMeshBase build_mesh(mesh::ArrayF64 coords, const std::vector<Piece>& pieces, const Tally& tally, CellArrays& a,
                           const CellKinds& kinds) {
  if (auto block = single_block(pieces, tally, a)) {
    mesh::UMeshBase mesh(std::move(coords));
    mesh.element_blocks.emplace(block->cell_type, std::move(*block));
    return mesh;
  }
  mesh::ElementAppender cells;
  for (const auto t : mesh::kAllElementTypes) {
    cells.reserve(t, tally.nodes[static_cast<std::size_t>(t)], tally.cells[static_cast<std::size_t>(t)]);
  }
  std::vector<std::uint64_t> shifted;
  for (const auto& piece : pieces) {
    for (std::size_t i = 0; i < piece.cells; ++i) {
      const std::uint64_t start = a.offsets[piece.first_offset + i], end = a.offsets[piece.first_offset + i + 1];
      std::span<const std::uint64_t> nodes(a.connectivity.data() + piece.first_id + start, end - start);
      if (piece.first_point != 0) {
        // A partition numbers its nodes from its own first point.
        shifted.assign(nodes.begin(), nodes.end());
        for (auto& n : shifted) {
          if (n != mesh::kFaceSeparator) n += piece.first_point;
        }
        nodes = shifted;
      }
      cells.add(kinds.of(a.types[piece.first_cell + i]).type, nodes);
    }
  }
  return std::move(cells).finish(std::move(coords));
}

[[noreturn]] void wrong_type(const std::string& path) {
  hdf5::fail_malformed("Cannot read " + path +
                       ": Group should be of attribute `UnstructuredGrid`,\n        `PartitionedDataSetCollection` or "
                       "`MultiblockDataSet`");
}

mesh::UMeshBase read_file(const hdf5::File& file, const std::string& path) {
  const auto top = file.try_open_group("VTKHDF");
  if (!top) hdf5::fail_malformed("Not a VTKHDF file");
  const auto type = hdf5::read_group_attr(*top, "Type");
  if (type == "UnstructuredGrid") return handle_unstructured(*top);
  if (type != "PartitionedDataSetCollection" && type != "MultiBlockDataSet") wrong_type(path);
  for (const auto& name : top->member_names()) {
    const auto member = top->open_group(name);
    if (!member.has_attr("Type")) continue;
    if (hdf5::read_group_attr(member, "Type") == "UnstructuredGrid") return handle_unstructured(member);
  }
  wrong_type(path);
}

}  // namespace

mesh::UMeshBase handle_unstructured(const hdf5::Group& group) {
  auto coords = read_points(group);
  CellArrays a;
  a.offsets = read_unsigned(group, "Offsets");
  a.connectivity = read_ids(group);
  a.types = read_unsigned(group, "Types");
  const auto pieces = pieces_of(group, coords.dim(0), a);
  const CellKinds kinds;
  if (auto block = uniform_block(pieces, kinds, coords.dim(0), a)) {
    mesh::UMeshBase mesh(std::move(coords));
    mesh.element_blocks.emplace(block->cell_type, std::move(*block));
    return mesh;
  }
  const auto tally = check_cells(pieces, a, kinds);
  return build_mesh(std::move(coords), pieces, tally, a, kinds);
}

std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path) {
  try {
    const auto file = hdf5::File::open(path);
    return read_file(file, path);
  } catch (const hdf5::Failure& f) {
    return f.error;
  }
}

}  // namespace velkran::io::hdfvtk_io
