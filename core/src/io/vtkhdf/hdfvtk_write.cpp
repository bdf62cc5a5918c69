#include "io/vtkhdf/hdfvtk_write.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/vtk/vtk_io.h"
#include "mesh/array_buffer.h"
#include "mesh/polyhedron_row.h"

namespace velkran::io::hdfvtk_io {

namespace {

// Node numbers keep their bits: as signed values every node number of a mesh (below 2^63) reads as
// itself. Signed and unsigned integers of one width may alias.
std::span<const std::int64_t> as_signed(std::span<const std::uint64_t> values) {
  return {reinterpret_cast<const std::int64_t*>(values.data()), values.size()};
}

// The points as written: n rows of three columns.
struct Points {
  mesh::ArrayBuffer<double> padded;  // when the coordinates are not three contiguous columns
  std::span<const double> values;
};

void build_points(const mesh::ArrayF64& coords, Points& p) {
  const std::size_t n = coords.dim(0), d = coords.dim(1);
  if (d == 3 && coords.is_standard_layout()) {
    p.values = coords.values();
    return;
  }
  p.padded = mesh::zeroed_buffer<double>(3 * n);
  std::size_t k = 0;
  coords.for_each([&](double v) {
    if (k % d < 3) p.padded[3 * (k / d) + k % d] = v;
    ++k;
  });
  p.values = p.padded;
}

// The polyhedra as VTK reads them: each one's distinct points, ascending, stand in the cell
// connectivity, and its faces in face arrays. A row's faces are the pieces between its
// separators, empty ones included, so that reading the faces back and joining them with
// separators gives the row as it was.
struct Polyhedra {
  std::vector<std::uint64_t> points;        // the distinct points of each polyhedron in turn
  std::vector<std::uint64_t> connectivity;  // FaceConnectivity: the node lists of all faces
  std::vector<std::int64_t> offsets{0};     // FaceOffsets: 0, then the end of each face
  std::vector<std::int64_t> cell_offsets;   // PolyhedronOffsets: 0, then the end of each cell's faces
};

// Every element's cell code and the end of its nodes; the node lists themselves stay in the
// blocks, or are joined when there are several non-empty blocks or any polyhedron.
struct Cells {
  std::vector<std::uint8_t> types;
  std::vector<std::int64_t> offsets{0};
  std::vector<std::int64_t> joined;
  std::span<const std::int64_t> connectivity;
  std::optional<Polyhedra> polyhedra;  // when the mesh has a polyhedron
};

// Appends the polyhedra of `rows` to `p` and the end of each one's points to `offsets`.
void build_polyhedra(const mesh::IndirectIndex& rows, Polyhedra& p, std::vector<std::int64_t>& offsets) {
  mesh::reserve_buffer(p.connectivity, rows.data.len());
  mesh::reserve_buffer(p.points, rows.data.len());
  rows.for_each_row([&](std::span<const std::uint64_t> row) {
    mesh::for_each_polyhedron_face(row, mesh::EmptyFaces::keep, [&](std::span<const std::uint64_t> face) {
      p.connectivity.insert(p.connectivity.end(), face.begin(), face.end());
      p.offsets.push_back(static_cast<std::int64_t>(p.connectivity.size()));
    });
    const std::size_t before = p.points.size();
    mesh::append_distinct_nodes(row, p.points);
    p.cell_offsets.push_back(static_cast<std::int64_t>(p.offsets.size() - 1));
    offsets.push_back(offsets.back() + static_cast<std::int64_t>(p.points.size() - before));
  });
}

void build_cells(const mesh::UMeshView& mesh, Cells& cells) {
  std::vector<std::span<const std::uint64_t>> runs;
  std::size_t elements = 0;
  for (const auto& [t, block] : mesh.element_blocks) elements += block.len();
  mesh::reserve_buffer(cells.types, elements);
  mesh::reserve_buffer(cells.offsets, elements + 1);
  for (const auto& [t, block] : mesh.element_blocks) {
    const std::size_t n = block.len();
    if (n == 0) continue;
    const auto code = vtk_io::vtk_code(t);
    if (!code) throw hdf5::Failure{encode_error("Unsupported ElementType for VTKHDF: " + std::string(mesh::name(t)))};
    cells.types.insert(cells.types.end(), n, *code);
    const auto& conn = block.connectivity;
    const std::int64_t base = cells.offsets.back();
    if (t == mesh::ElementType::PHED) {
      // PHED comes last in element-type order: every cell before it has no faces.
      auto& p = cells.polyhedra.emplace();
      p.cell_offsets.assign(cells.types.size() - n + 1, 0);
      build_polyhedra(conn.poly(), p, cells.offsets);
      runs.push_back(p.points);
    } else if (conn.is_regular()) {
      const auto width = static_cast<std::int64_t>(conn.regular().dim(1));
      for (std::size_t r = 1; r <= n; ++r) cells.offsets.push_back(base + static_cast<std::int64_t>(r) * width);
      runs.push_back(conn.regular().values());
    } else {
      // Rows follow each other from the start of the data; `for_each_row` checks the offsets.
      std::size_t used = 0;
      conn.poly().for_each_row([&](std::span<const std::uint64_t> row) {
        used += row.size();
        cells.offsets.push_back(base + static_cast<std::int64_t>(used));
      });
      runs.push_back(conn.poly().data.values().first(used));
    }
  }
  if (runs.size() == 1 && !cells.polyhedra) {
    cells.connectivity = as_signed(runs.front());
    return;
  }
  mesh::reserve_buffer(cells.joined, static_cast<std::size_t>(cells.offsets.back()));
  for (const auto run : runs) {
    const auto s = as_signed(run);
    cells.joined.insert(cells.joined.end(), s.begin(), s.end());
  }
  cells.connectivity = cells.joined;
}

void write_grid(hdf5::File& file, const mesh::UMeshView& mesh) {
  auto group = file.create_group("VTKHDF");
  group.write_fixed_string_attr("Type", "UnstructuredGrid", 16);
  // Face arrays came with version 2.5 of the layout.
  const auto phed = mesh.element_blocks.find(mesh::ElementType::PHED);
  const bool polyhedra = phed != mesh.element_blocks.end() && phed->second.len() != 0;
  const std::int64_t version[] = {2, polyhedra ? 5 : 0};
  group.write_attr("Version", std::span<const std::int64_t>(version));

  Points points;
  build_points(mesh.coords, points);
  Cells cells;
  build_cells(mesh, cells);

  const auto count = [&](const char* name, std::size_t n) {
    const std::int64_t value = static_cast<std::int64_t>(n);
    group.write_dataset<std::int64_t>(name, std::span<const std::int64_t>(&value, 1));
  };
  count("NumberOfPoints", mesh.num_nodes());
  count("NumberOfCells", cells.types.size());
  count("NumberOfConnectivityIds", cells.connectivity.size());
  group.write_dataset<double>("Points", points.values, {mesh.num_nodes(), 3});
  group.write_dataset<std::uint8_t>("Types", cells.types);
  group.write_dataset<std::int64_t>("Offsets", cells.offsets);
  group.write_dataset<std::int64_t>("Connectivity", cells.connectivity);
  if (!cells.polyhedra) return;
  const auto& p = *cells.polyhedra;
  const std::size_t faces = p.offsets.size() - 1;
  // Every polyhedron has faces of its own: face k of the arrays is the k-th face listed.
  std::vector<std::int64_t> uses(faces);
  for (std::size_t k = 0; k < faces; ++k) uses[k] = static_cast<std::int64_t>(k);
  count("NumberOfFaces", faces);
  count("NumberOfFaceConnectivityIds", p.connectivity.size());
  count("NumberOfPolyhedronToFaceIds", faces);
  group.write_dataset<std::int64_t>("FaceConnectivity", as_signed(p.connectivity));
  group.write_dataset<std::int64_t>("FaceOffsets", p.offsets);
  group.write_dataset<std::int64_t>("PolyhedronToFaces", uses);
  group.write_dataset<std::int64_t>("PolyhedronOffsets", p.cell_offsets);
}

}  // namespace

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh) {
  return hdf5::write_new_file(path, [&](hdf5::File& file) { write_grid(file, mesh); });
}

}  // namespace velkran::io::hdfvtk_io
