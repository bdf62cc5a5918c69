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

// The counts of a piece of the grid, and the arrays they size, in this order.
enum Count : std::size_t { kPoints, kCells, kIds };
enum Array : std::size_t { kPointRows, kTypes, kOffsets, kConnectivity };

// One piece (partition) of the grid: where it starts in each array and its counts. "Offsets" holds
// cells + 1 entries a piece.
struct Piece {
  std::array<std::size_t, 4> first{};
  std::array<std::size_t, 3> n{};
};

// What the cell arrays of the grid hold; node numbers as stored, -1 reading as the separator.
struct CellArrays {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> connectivity;
  std::vector<std::uint64_t> types;
};

// A one-dimensional dataset as unsigned numbers, the library converting what is stored.
std::vector<std::uint64_t> read_unsigned(const hdf5::Group& group, const char* name) {
  const auto dataset = group.open_dataset(name);
  auto out = mesh::zeroed_buffer<std::uint64_t>(dataset.count_1d<std::uint64_t>());
  dataset.read_into<std::uint64_t>(out);
  return out;
}

// Connectivity ids as signed 64-bit values, kept with their bits in unsigned storage (signed and
// unsigned integers of one width may alias): -1 is the face separator.
std::vector<std::uint64_t> read_ids(const hdf5::Group& group) {
  const auto dataset = group.open_dataset("Connectivity");
  auto out = mesh::zeroed_buffer<std::uint64_t>(dataset.count_1d<std::int64_t>());
  dataset.read_into<std::int64_t>(std::span<std::int64_t>(reinterpret_cast<std::int64_t*>(out.data()), out.size()));
  return out;
}

mesh::ArrayF64 read_points(const hdf5::Group& group) {
  const auto dataset = group.open_dataset("Points");
  const auto dims = dataset.dims();
  if (dims.size() != 2) hdf5::fail("ndim mismatch: expected 2, got " + std::to_string(dims.size()));
  auto xyz = mesh::zeroed_buffer<double>(dataset.count<double>());
  dataset.read_into<double>(xyz);
  return mesh::ArrayF64(mesh::Shape{dims[0], dims[1]}, std::move(xyz));
}

constexpr std::array<const char*, 3> kCountNames = {"NumberOfPoints", "NumberOfCells", "NumberOfConnectivityIds"};
constexpr std::array<const char*, 3> kCountUnits = {"points", "cells", "connectivity ids"};

struct SizedArray {
  const char* name;
  Count count;
  std::size_t extra;  // entries a piece holds beyond its count
  std::size_t size;
};

// The pieces of the grid, each checked against the arrays, which they must fill exactly. The
// counts are the datasets "NumberOf..." (one entry per piece); a grid without any of them is one
// piece whose counts are the array lengths.
std::vector<Piece> pieces_of(const hdf5::Group& group, std::size_t points, const CellArrays& a) {
  const std::size_t counts = kCountNames.size();
  // In the order of `Array`.
  const std::vector<SizedArray> arrays = {{"Points", kPoints, 0, points},
                                          {"Types", kCells, 0, a.types.size()},
                                          {"Offsets", kCells, 1, a.offsets.size()},
                                          {"Connectivity", kIds, 0, a.connectivity.size()}};

  std::vector<hdf5::Values<std::int64_t>> values(counts);
  bool stored = false;
  for (std::size_t k = 0; k < counts; ++k) {
    if (const auto dataset = group.try_open_dataset(kCountNames[k])) {
      values[k] = dataset->read<std::int64_t>();
      stored = true;
    }
  }
  if (stored) {
    const bool several = std::any_of(values.begin(), values.end(), [](const auto& v) { return v.size() > 1; });
    if (several && group.try_open_group("Steps")) hdf5::fail_malformed("VTKHDF grids of several time steps are not supported");
    if (std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.size() != values[0].size(); })) {
      std::string lengths;
      for (std::size_t k = 0; k < counts; ++k) {
        lengths += (k == 0 ? "" : k + 1 == counts ? " and " : ", ") + std::to_string(values[k].size());
      }
      hdf5::fail_malformed("VTKHDF partition counts differ in length: " + lengths + " entries");
    }
  } else {
    // One piece: each count is what the first array it sizes holds.
    for (std::size_t k = 0; k < counts; ++k) {
      const auto& array = *std::find_if(arrays.begin(), arrays.end(), [&](const auto& a) { return a.count == k; });
      values[k] = hdf5::Values<std::int64_t>(1);
      values[k].data()[0] = static_cast<std::int64_t>(array.size - std::min(array.size, array.extra));
    }
  }

  std::vector<std::size_t> used(arrays.size(), 0);
  std::vector<Piece> out;
  for (std::size_t p = 0; p < values[0].size(); ++p) {
    std::array<std::size_t, 3> n{};
    for (std::size_t k = 0; k < counts; ++k) {
      const std::int64_t v = values[k][p];
      if (v < 0) {
        hdf5::fail_malformed("VTKHDF " + std::string(kCountNames[k]) + " of partition " + std::to_string(p) +
                             " is negative: " + std::to_string(v));
      }
      n[k] = static_cast<std::size_t>(v);
    }
    Piece piece;
    piece.n = n;
    for (std::size_t j = 0; j < arrays.size(); ++j) {
      const auto& array = arrays[j];
      // Each count is below 2^63 and each array's entries are in memory: no sum overflows.
      const std::size_t need = n[array.count] + array.extra, left = array.size - used[j];
      if (need > left) {
        hdf5::fail_malformed("VTKHDF partition " + std::to_string(p) + " has " + std::to_string(n[array.count]) + " " +
                             kCountUnits[array.count] + ", which need " + std::to_string(need) + " entries of " +
                             array.name + ", but only " + std::to_string(left) + " remain");
      }
      piece.first[j] = used[j];
      used[j] += need;
    }
    out.push_back(piece);
  }
  for (std::size_t j = 0; j < arrays.size(); ++j) {
    if (used[j] != arrays[j].size) {
      hdf5::fail_malformed("VTKHDF partitions use " + std::to_string(used[j]) + " of the " +
                           std::to_string(arrays[j].size) + " entries of " + arrays[j].name);
    }
  }
  return out;
}

// The node range of cell i of a piece, relative to the piece's first connectivity id.
std::pair<std::uint64_t, std::uint64_t> node_range(const Piece& piece, const CellArrays& a, std::size_t i) {
  const std::uint64_t start = a.offsets[piece.first[kOffsets] + i], end = a.offsets[piece.first[kOffsets] + i + 1];
  if (end < start || end > piece.n[kIds]) {
    mesh::stop("index out of bounds: the nodes of cell " + std::to_string(piece.first[kTypes] + i) + " run from " +
               std::to_string(start) + " to " + std::to_string(end) + " but the connectivity holds " +
               std::to_string(piece.n[kIds]));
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
    for (std::size_t i = 0; i < piece.n[kCells]; ++i) {
      const std::size_t cell = piece.first[kTypes] + i;
      const auto [start, end] = node_range(piece, a, i);
      const CellKind& kind = kinds.of(a.types[cell]);
      const ElementType t = kind.type;
      if (kind.width != 0 && kind.width != end - start) mesh::wrong_node_count(t);
      const bool faces = t == ElementType::PHED;
      for (std::uint64_t j = piece.first[kConnectivity] + start; j < piece.first[kConnectivity] + end; ++j) {
        const std::uint64_t n = a.connectivity[j];
        if (n < piece.n[kPoints] || (faces && n == mesh::kFaceSeparator)) continue;
        hdf5::fail_malformed("VTKHDF cell " + std::to_string(cell) + " uses point " +
                             std::to_string(static_cast<std::int64_t>(n)) + ", outside the " +
                             std::to_string(piece.n[kPoints]) + " points of " +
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
  if (pieces.size() != 1 || pieces.front().n[kCells] == 0) return std::nullopt;
  const std::size_t cells = pieces.front().n[kCells];
  const CellKind* kind = kinds.find(a.types[0]);
  if (!kind || kind->width == 0) return std::nullopt;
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
  const std::size_t cells = pieces.front().n[kCells];
  // The cells' ranges follow each other from 0, so together they cover the first offsets[cells] ids.
  a.connectivity.resize(a.offsets[cells]);
  if (const auto k = mesh::num_nodes(t)) {
    return mesh::ElementBlockBase::new_regular(t, mesh::ArrayU64(mesh::Shape{cells, *k}, std::move(a.connectivity)));
  }
  std::vector<std::uint64_t> ends(a.offsets.begin() + 1, a.offsets.begin() + static_cast<std::ptrdiff_t>(cells) + 1);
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
    for (std::size_t i = 0; i < piece.n[kCells]; ++i) {
      const std::uint64_t start = a.offsets[piece.first[kOffsets] + i], end = a.offsets[piece.first[kOffsets] + i + 1];
      std::span<const std::uint64_t> nodes(a.connectivity.data() + piece.first[kConnectivity] + start, end - start);
      if (piece.first[kPointRows] != 0) {
        // A partition numbers its nodes from its own first point.
        shifted.assign(nodes.begin(), nodes.end());
        for (auto& n : shifted) {
          if (n != mesh::kFaceSeparator) n += piece.first[kPointRows];
        }
        nodes = shifted;
      }
      cells.add(kinds.of(a.types[piece.first[kTypes] + i]).type, nodes);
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
