#include "io/vtkhdf/hdfvtk_write.h"

#include <cstdint>
#include <span>
#include <vector>

#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/vtk/vtk_io.h"
#include "mesh/array_buffer.h"

namespace velkran::io::hdfvtk_io {

namespace {

// Node numbers keep their bits: as signed values the face separator reads -1, every node number
// of a mesh (below 2^63) itself. Signed and unsigned integers of one width may alias.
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

// Every element's cell code and the end of its nodes; the node lists themselves stay in the
// blocks, or are joined when there are several non-empty blocks.
struct Cells {
  std::vector<std::uint8_t> types;
  std::vector<std::int64_t> offsets{0};
  std::vector<std::int64_t> joined;
  std::span<const std::int64_t> connectivity;
};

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
    if (conn.is_regular()) {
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
  if (runs.size() == 1) {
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
  const std::int64_t version[] = {2, 0};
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
}

}  // namespace

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh) {
  return hdf5::write_new_file(path, [&](hdf5::File& file) { write_grid(file, mesh); });
}

}  // namespace velkran::io::hdfvtk_io
