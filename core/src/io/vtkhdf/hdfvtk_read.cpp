#include "io/vtkhdf/hdfvtk_read.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/face_budget.h"
#include "io/hdf5/hdf_utils.h"
#include "io/hdf5/library.h"
#include "io/vtk/vtk_io.h"
#include "io/warning.h"
#include "mesh/array_buffer.h"
#include "mesh/debug_text.h"
#include "mesh/element_appender.h"
#include "mesh/stop.h"

namespace velkran::io::hdfvtk_io {

using mesh::ElementType;

namespace {

// The counts of a piece of the grid, and the arrays they size, in this order.
enum Count : std::size_t { kPoints, kCells, kIds, kFaces, kFaceIds, kFaceUses };
enum Array : std::size_t {
  kPointRows, kTypes, kOffsets, kConnectivity, kFaceOffsets, kFaceConnectivity, kPolyhedronToFaces, kPolyhedronOffsets
};

// One piece (partition) of the grid: where it starts in each array and its counts. "Offsets" and
// "PolyhedronOffsets" hold cells + 1 entries a piece, "FaceOffsets" faces + 1.
struct Piece {
  std::array<std::size_t, 8> first{};
  std::array<std::size_t, 6> n{};
};

// The polyhedra as VTK stores them: the node lists of all faces ("FaceConnectivity", ends in
// "FaceOffsets"), and for each cell its run of face numbers ("PolyhedronToFaces", as stored,
// ends in "PolyhedronOffsets").
struct FaceArrays {
  mesh::ArrayBuffer<std::uint64_t> offsets, connectivity, uses, cell_offsets;
};

// What the cell arrays of the grid hold; node numbers as stored, -1 reading as the separator.
struct CellArrays {
  mesh::ArrayBuffer<std::uint64_t> offsets;
  mesh::ArrayBuffer<std::uint64_t> connectivity;
  mesh::ArrayBuffer<std::uint64_t> types;
  std::optional<FaceArrays> faces;  // absent: a polyhedron's faces are in its connectivity
};

// The datasets of one grid, opened and their shapes checked before any value is read: "Points"
// of two dimensions, the other arrays of one.
struct GridDatasets {
  hdf5::Dataset points, offsets, connectivity, types;
  std::vector<hdf5::Dataset> faces;  // in the order of `kFaceArrayNames`; none without face arrays
  std::vector<std::optional<hdf5::Dataset>> counts;  // in the order of `kCountNames`, when stored
  std::size_t point_rows = 0, point_columns = 0;
};

constexpr std::array<const char*, 4> kFaceArrayNames = {"FaceOffsets", "FaceConnectivity", "PolyhedronToFaces",
                                                        "PolyhedronOffsets"};

constexpr std::array<const char*, 6> kCountNames = {"NumberOfPoints", "NumberOfCells",
                                                    "NumberOfConnectivityIds", "NumberOfFaces",
                                                    "NumberOfFaceConnectivityIds", "NumberOfPolyhedronToFaceIds"};
constexpr std::array<const char*, 6> kCountUnits = {"points", "cells", "connectivity ids", "faces",
                                                    "face connectivity ids", "polyhedron face ids"};

hdf5::Dataset open_1d(const hdf5::Group& group, const char* name) {
  auto dataset = group.open_dataset(name);
  dataset.count_1d<std::uint64_t>();
  return dataset;
}

// Opens every dataset the grid's read takes, checks their shapes and plans their reads in the
// file's budget (every one of them is read unless the checks of their extents refuse the grid).
GridDatasets open_grid(const hdf5::Group& group) {
  auto points = group.open_dataset("Points");
  const auto dims = points.dims();
  if (dims.size() != 2) hdf5::fail("ndim mismatch: expected 2, got " + std::to_string(dims.size()));
  points.count<double>();
  GridDatasets g{std::move(points), open_1d(group, "Offsets"), open_1d(group, "Connectivity"), open_1d(group, "Types"),
                 {}, {}, dims[0], dims[1]};
  // The face arrays, all four, when the grid has any of them.
  if (std::any_of(kFaceArrayNames.begin(), kFaceArrayNames.end(),
                  [&](const char* name) { return group.try_open_dataset(name).has_value(); })) {
    for (const char* name : kFaceArrayNames) g.faces.push_back(open_1d(group, name));
  }
  const std::size_t counts = g.faces.empty() ? 3 : 6;
  for (std::size_t k = 0; k < counts; ++k) g.counts.push_back(group.try_open_dataset(kCountNames[k]));
  for (const auto* d : {&g.points, &g.offsets, &g.connectivity, &g.types}) d->plan_read();
  for (const auto& d : g.faces) d.plan_read();
  for (const auto& d : g.counts) {
    if (d) d->plan_read();
  }
  return g;
}

// A one-dimensional dataset as unsigned numbers, the library converting what is stored: the
// cell codes of "Types", whose low 32 bits are looked up.
mesh::ArrayBuffer<std::uint64_t> read_unsigned(const hdf5::Dataset& dataset) {
  auto out = mesh::buffer_for_overwrite<std::uint64_t>(dataset.count_1d<std::uint64_t>());
  mesh::prefault_pages(out);
  dataset.read_into<std::uint64_t>(out);
  return out;
}

// Node and face numbers as signed 64-bit values, kept with their bits in unsigned storage (signed
// and unsigned integers of one width may alias): -1 is the face separator among nodes, and no
// negative number is taken for 0, as the library's conversion to unsigned would take it.
mesh::ArrayBuffer<std::uint64_t> read_ids(const hdf5::Dataset& dataset) {
  auto out = mesh::buffer_for_overwrite<std::uint64_t>(dataset.count_1d<std::int64_t>());
  mesh::prefault_pages(out);
  dataset.read_into<std::int64_t>(std::span<std::int64_t>(reinterpret_cast<std::int64_t*>(out.data()), out.size()));
  return out;
}

// Offsets into another array, read signed as the ids are (the library's conversion to unsigned
// would take a negative entry for 0), and refused with the array's name and the entry when one
// is negative. Every entry is then a count, below 2^63.
mesh::ArrayBuffer<std::uint64_t> read_offsets(const hdf5::Dataset& dataset, const char* name) {
  auto out = read_ids(dataset);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (const auto v = static_cast<std::int64_t>(out[i]); v < 0) {
      hdf5::fail_malformed("VTKHDF " + std::string(name) + " entry " + std::to_string(i) + " is negative: " +
                           std::to_string(v));
    }
  }
  return out;
}

mesh::ArrayF64 read_points(const GridDatasets& g) {
  auto xyz = mesh::buffer_for_overwrite<double>(g.points.count<double>());
  mesh::prefault_pages(xyz);
  g.points.read_into<double>(xyz);
  return mesh::ArrayF64(mesh::Shape{g.point_rows, g.point_columns}, std::move(xyz));
}

struct SizedArray {
  const char* name;
  Count count;
  std::size_t extra;  // entries a piece holds beyond its count
  std::size_t size;
};

// The arrays of the grid with their extents, in the order of `Array`.
std::vector<SizedArray> sized_arrays(const GridDatasets& g) {
  std::vector<SizedArray> arrays = {{"Points", kPoints, 0, g.point_rows},
                                    {"Types", kCells, 0, g.types.count_1d<std::uint64_t>()},
                                    {"Offsets", kCells, 1, g.offsets.count_1d<std::uint64_t>()},
                                    {"Connectivity", kIds, 0, g.connectivity.count_1d<std::uint64_t>()}};
  if (!g.faces.empty()) {
    arrays.insert(arrays.end(), {{"FaceOffsets", kFaces, 1, g.faces[0].count_1d<std::uint64_t>()},
                                 {"FaceConnectivity", kFaceIds, 0, g.faces[1].count_1d<std::uint64_t>()},
                                 {"PolyhedronToFaces", kFaceUses, 0, g.faces[2].count_1d<std::uint64_t>()},
                                 {"PolyhedronOffsets", kCells, 1, g.faces[3].count_1d<std::uint64_t>()}});
  }
  return arrays;
}

// The pieces of the grid, each checked against the extents of the arrays, which they must fill
// exactly, before any array is read. The counts are the datasets "NumberOf..." (one entry per
// piece); a grid without any of them is one piece whose counts are the array lengths.
std::vector<Piece> pieces_of(const hdf5::Group& group, const GridDatasets& g, const std::vector<SizedArray>& arrays) {
  const std::size_t counts = g.counts.size();
  std::vector<hdf5::Values<std::int64_t>> values(counts);
  const bool stored = std::any_of(g.counts.begin(), g.counts.end(), [](const auto& d) { return d.has_value(); });
  if (stored) {
    // The counts' lengths, one entry per piece, are checked before the counts are read.
    std::vector<std::size_t> length(counts, 0);
    for (std::size_t k = 0; k < counts; ++k) length[k] = g.counts[k] ? g.counts[k]->numbers() : 0;
    const bool several = std::any_of(length.begin(), length.end(), [](std::size_t n) { return n > 1; });
    if (several && group.try_open_group("Steps")) hdf5::fail_malformed("VTKHDF grids of several time steps are not supported");
    if (std::any_of(length.begin(), length.end(), [&](std::size_t n) { return n != length[0]; })) {
      std::string lengths;
      for (std::size_t k = 0; k < counts; ++k) {
        lengths += (k == 0 ? "" : k + 1 == counts ? " and " : ", ") + std::to_string(length[k]);
      }
      hdf5::fail_malformed("VTKHDF partition counts differ in length: " + lengths + " entries");
    }
    // Every piece takes at least one entry of "Offsets".
    if (const auto& offsets = arrays[kOffsets]; length[0] > offsets.size) {
      hdf5::fail_malformed("VTKHDF partition counts have " + std::to_string(length[0]) + " entries, more than the " +
                           std::to_string(offsets.size) + " entries of Offsets");
    }
    for (std::size_t k = 0; k < counts; ++k) {
      if (g.counts[k]) values[k] = g.counts[k]->read<std::int64_t>();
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
    std::array<std::size_t, 6> n{};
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
      // Each count is below 2^63 and each array's entries fit in the file: no sum overflows.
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

// Each piece's offsets begin where what they index begins and end where it ends: an entry past
// the start would leave the ids before it to no cell or face, an end short of the piece's ids
// those after it. Checked before the ids are read.
void check_offset_ends(const std::vector<Piece>& pieces, const std::vector<SizedArray>& arrays, const CellArrays& a) {
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const auto check = [&](Array j, const mesh::ArrayBuffer<std::uint64_t>& table, Count indexed) {
      const std::uint64_t first = table[pieces[p].first[j]], last = table[pieces[p].first[j] + pieces[p].n[arrays[j].count]];
      if (first != 0) {
        hdf5::fail_malformed("VTKHDF partition " + std::to_string(p) + " starts its " + arrays[j].name + " at " +
                             std::to_string(first) + ", not at 0");
      }
      if (last != pieces[p].n[indexed]) {
        hdf5::fail_malformed("VTKHDF partition " + std::to_string(p) + " ends its " + arrays[j].name + " at " +
                             std::to_string(last) + ", but has " + std::to_string(pieces[p].n[indexed]) + " " +
                             kCountUnits[indexed]);
      }
    };
    check(kOffsets, a.offsets, kIds);
    if (a.faces) {
      check(kFaceOffsets, a.faces->offsets, kFaceIds);
      check(kPolyhedronOffsets, a.faces->cell_offsets, kFaceUses);
    }
  }
}

// The node range of cell i of a piece, relative to the piece's first connectivity id; a range
// that runs backwards or past the piece's ids is refused, naming the entries of "Offsets".
std::pair<std::uint64_t, std::uint64_t> node_range(const Piece& piece, const CellArrays& a, std::size_t i) {
  const std::size_t entry = piece.first[kOffsets] + i;
  const std::uint64_t start = a.offsets[entry], end = a.offsets[entry + 1];
  if (end < start || end > piece.n[kIds]) {
    hdf5::fail_malformed("VTKHDF cell " + std::to_string(piece.first[kTypes] + i) + " has the nodes from " +
                         std::to_string(start) + " to " + std::to_string(end) + " of Connectivity (entries " +
                         std::to_string(entry) + " and " + std::to_string(entry + 1) +
                         " of Offsets), which holds " + std::to_string(piece.n[kIds]) + " for its piece");
  }
  return {start, end};
}

// The entries of a node array that a cell or face uses: where they start in the array.
struct NodeEntries {
  std::span<const std::uint64_t> nodes;
  const char* array;  // "Connectivity" or "FaceConnectivity"
  std::size_t first;
};

// Refuses a node number outside the points of the cell's piece, naming its entry; separators
// pass where allowed.
void check_points(const NodeEntries& e, const Piece& piece, std::size_t cell, bool separators, bool partitioned) {
  const std::size_t points = piece.n[kPoints];
  for (std::size_t k = 0; k < e.nodes.size(); ++k) {
    const std::uint64_t n = e.nodes[k];
    if (n < points || (separators && n == mesh::kFaceSeparator)) continue;
    hdf5::fail_malformed("VTKHDF cell " + std::to_string(cell) + " uses point " + std::to_string(static_cast<std::int64_t>(n)) +
                         " (entry " + std::to_string(e.first + k) + " of " + e.array + "), outside the " +
                         std::to_string(points) + " points of " +
                         (partitioned ? std::string("its partition") : std::string("the grid")));
  }
}

// Calls face(entries) for each face of polyhedron i of a piece, with its entries of
// "FaceConnectivity"; the node numbers count from the piece's first point. Face ranges and
// numbers are checked on the way.
template <class F>
void for_each_face(const Piece& piece, const FaceArrays& f, std::size_t i, F&& face) {
  const std::size_t cell = piece.first[kTypes] + i;
  const std::uint64_t start = f.cell_offsets[piece.first[kPolyhedronOffsets] + i];
  const std::uint64_t end = f.cell_offsets[piece.first[kPolyhedronOffsets] + i + 1];
  if (end < start || end > piece.n[kFaceUses]) {
    hdf5::fail_malformed("VTKHDF polyhedron " + std::to_string(cell) + " has the faces from " + std::to_string(start) +
                         " to " + std::to_string(end) + " of PolyhedronToFaces, which holds " +
                         std::to_string(piece.n[kFaceUses]) + " for its piece");
  }
  for (std::uint64_t u = start; u < end; ++u) {
    const std::size_t entry = piece.first[kPolyhedronToFaces] + u;
    // Read signed: a negative face number lies past every face.
    const std::uint64_t id = f.uses[entry];
    if (id >= piece.n[kFaces]) {
      hdf5::fail_malformed("VTKHDF polyhedron " + std::to_string(cell) + " uses face " +
                           std::to_string(static_cast<std::int64_t>(id)) + " (entry " + std::to_string(entry) +
                           " of PolyhedronToFaces), outside the " + std::to_string(piece.n[kFaces]) +
                           " faces of its piece");
    }
    const std::uint64_t s = f.offsets[piece.first[kFaceOffsets] + id], e = f.offsets[piece.first[kFaceOffsets] + id + 1];
    if (e < s || e > piece.n[kFaceIds]) {
      hdf5::fail_malformed("VTKHDF face " + std::to_string(id) + " runs from " + std::to_string(s) + " to " +
                           std::to_string(e) + " of FaceConnectivity, which holds " + std::to_string(piece.n[kFaceIds]) +
                           " for its piece");
    }
    const std::size_t first = piece.first[kFaceConnectivity] + s;
    face(NodeEntries{{f.connectivity.data() + first, e - s}, "FaceConnectivity", first});
  }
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

// A polyhedron whose faces are in the face arrays.
bool from_faces(ElementType t, const CellArrays& a) { return t == ElementType::PHED && a.faces; }

// Checks every cell as the mesh will take it (node range, cell code, node count, node numbers,
// faces) and counts the cells and nodes of each type.
struct Tally {
  std::array<std::size_t, mesh::kAllElementTypes.size()> cells{}, nodes{};
  std::optional<ElementType> only;
  bool mixed = false;
};

Tally check_cells(const std::vector<Piece>& pieces, const CellArrays& a, const CellKinds& kinds) {
  Tally tally;
  const bool partitioned = pieces.size() > 1;
  FaceBudget budget(a.faces ? a.faces->connectivity.size() : 0, a.faces ? a.faces->uses.size() : 0);
  for (const auto& piece : pieces) {
    for (std::size_t i = 0; i < piece.n[kCells]; ++i) {
      const std::size_t cell = piece.first[kTypes] + i;
      const auto [start, end] = node_range(piece, a, i);
      const CellKind& kind = kinds.of(a.types[cell]);
      const ElementType t = kind.type;
      if (kind.width != 0 && kind.width != end - start) mesh::wrong_node_count(t);
      const bool faces = from_faces(t, a);
      const std::size_t first = piece.first[kConnectivity] + start;
      check_points({{a.connectivity.data() + first, end - start}, "Connectivity", first}, piece, cell,
                   t == ElementType::PHED && !faces, partitioned);
      std::uint64_t nodes = end - start;
      if (faces) {
        // The row: the faces' nodes with a separator between two faces.
        nodes = 0;
        std::size_t listed = 0;
        for_each_face(piece, *a.faces, i, [&](const NodeEntries& face) {
          nodes += face.nodes.size() + (listed++ != 0);
          budget.add(face.nodes.size());
          if (budget.exceeded()) {
            hdf5::fail_malformed("VTKHDF polyhedra repeat their faces more than " +
                                 std::to_string(FaceBudget::kUsesPerNode) + " times over");
          }
          check_points(face, piece, cell, false, partitioned);
        });
      }
      tally.mixed = tally.mixed || (tally.only && *tally.only != t);
      tally.only = t;
      tally.cells[static_cast<std::size_t>(t)] += 1;
      tally.nodes[static_cast<std::size_t>(t)] += nodes;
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
  if (pieces.size() != 1 || !tally.only || tally.mixed || a.offsets.front() != 0 || from_faces(*tally.only, a)) {
    return std::nullopt;
  }
  const ElementType t = *tally.only;
  const std::size_t cells = pieces.front().n[kCells];
  // The cells' ranges follow each other from 0, so together they cover the first offsets[cells] ids.
  a.connectivity.resize(a.offsets[cells]);
  mesh::ArrayBuffer<std::uint64_t> ends;
  if (!mesh::num_nodes(t)) ends.assign(a.offsets.begin() + 1, a.offsets.begin() + static_cast<std::ptrdiff_t>(cells) + 1);
  return mesh::block_from_buffers(t, std::move(a.connectivity), std::move(ends));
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
  std::vector<std::uint64_t> row;
  for (const auto& piece : pieces) {
    // A partition numbers its nodes from its own first point.
    const auto append = [&](std::span<const std::uint64_t> nodes) {
      for (const auto n : nodes) row.push_back(n == mesh::kFaceSeparator ? n : n + piece.first[kPointRows]);
    };
    for (std::size_t i = 0; i < piece.n[kCells]; ++i) {
      const ElementType t = kinds.of(a.types[piece.first[kTypes] + i]).type;
      std::span<const std::uint64_t> nodes;
      if (from_faces(t, a)) {
        row.clear();
        bool first = true;
        for_each_face(piece, *a.faces, i, [&](const NodeEntries& face) {
          if (!first) row.push_back(mesh::kFaceSeparator);
          first = false;
          append(face.nodes);
        });
        nodes = row;
      } else {
        const std::uint64_t start = a.offsets[piece.first[kOffsets] + i], end = a.offsets[piece.first[kOffsets] + i + 1];
        nodes = {a.connectivity.data() + piece.first[kConnectivity] + start, end - start};
        if (piece.first[kPointRows] != 0) {
          row.clear();
          append(nodes);
          nodes = row;
        }
      }
      cells.add(t, nodes);
    }
  }
  return std::move(cells).finish(std::move(coords));
}

[[noreturn]] void wrong_type(const std::string& path) {
  hdf5::fail_malformed("Cannot read " + path +
                       ": Group should be of attribute `UnstructuredGrid`,\n        `PartitionedDataSetCollection` or "
                       "`MultiblockDataSet`");
}

// Whether a member after the grid read is another grid. Nothing of these members was ever
// needed to read the file, so one that cannot be opened as a group or whose "Type" cannot be
// read is no grid here rather than a failure.
bool is_later_grid(const hdf5::Group& top, const std::string& name) {
  try {
    const auto member = top.try_open_group(name);
    return member && member->has_attr("Type") && hdf5::read_group_attr(*member, "Type") == "UnstructuredGrid";
  } catch (const hdf5::Failure&) {
    return false;
  }
}

// A member name as the warning shows it: as it is, or quoted with escapes when it holds
// characters that would break the line (VTK names members after their blocks, newlines and all).
std::string shown_name(const std::string& name) {
  const auto quoted = mesh::string_literal(name);
  return quoted == '"' + name + '"' ? name : quoted;
}

mesh::UMeshBase read_file(const hdf5::File& file, const std::string& path) {
  const auto top = file.try_open_group("VTKHDF");
  if (!top) hdf5::fail_malformed("Not a VTKHDF file");
  const auto type = hdf5::read_group_attr(*top, "Type");
  if (type == "UnstructuredGrid") return handle_unstructured(*top);
  if (type != "PartitionedDataSetCollection" && type != "MultiBlockDataSet") wrong_type(path);
  const auto names = top->member_names();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const auto member = top->open_group(names[k]);
    if (!member.has_attr("Type")) continue;
    if (hdf5::read_group_attr(member, "Type") != "UnstructuredGrid") continue;
    auto mesh = handle_unstructured(member);
    // The mesh holds one grid: the others are named, once the read has succeeded.
    for (std::size_t later = k + 1; later < names.size(); ++later) {
      if (is_later_grid(*top, names[later])) {
        warn("VTKHDF collection member " + shown_name(names[later]) + " skipped: only the first grid is read");
      }
    }
    return mesh;
  }
  wrong_type(path);
}

}  // namespace

mesh::UMeshBase handle_unstructured(const hdf5::Group& group) {
  const auto g = open_grid(group);
  const auto arrays = sized_arrays(g);
  const auto pieces = pieces_of(group, g, arrays);
  // The offsets first: where they end says how many ids there must be, before the ids are read.
  CellArrays a;
  a.offsets = read_offsets(g.offsets, "Offsets");
  if (!g.faces.empty()) {
    a.faces.emplace();
    a.faces->offsets = read_offsets(g.faces[0], kFaceArrayNames[0]);
    a.faces->cell_offsets = read_offsets(g.faces[3], kFaceArrayNames[3]);
  }
  check_offset_ends(pieces, arrays, a);
  auto coords = read_points(g);
  a.types = read_unsigned(g.types);
  a.connectivity = read_ids(g.connectivity);
  if (a.faces) {
    a.faces->connectivity = read_ids(g.faces[1]);
    a.faces->uses = read_ids(g.faces[2]);
  }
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
