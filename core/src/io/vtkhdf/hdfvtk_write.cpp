#include "io/vtkhdf/hdfvtk_write.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/hdf5/sliced_write.h"
#include "io/vtk/polyhedron_faces.h"
#include "io/vtk/vtk_io.h"
#include "mesh/polyhedron_row.h"

namespace velkran::io::hdfvtk_io {

namespace {

// Node numbers keep their bits: as signed values every node number of a mesh (below 2^63) reads as
// itself. Signed and unsigned integers of one width may alias.
std::span<const std::int64_t> as_signed(std::span<const std::uint64_t> values) {
  return {reinterpret_cast<const std::int64_t*>(values.data()), values.size()};
}

// One non-empty block of cells as the grid holds it. The node lists of other blocks than PHED
// stand in the file as they are stored (`nodes`: rows of `width` values, or rows ending at
// `ends`); a polyhedron's list is its distinct nodes, ascending, and its faces go to the face
// arrays.
struct Run {
  bool regular = false;
  std::uint8_t code = 0;
  std::size_t cells = 0;
  std::span<const std::uint64_t> nodes;
  std::size_t width = 0;
  std::span<const std::uint64_t> ends;
  const mesh::IndirectIndex* polyhedra = nullptr;
};

// The cells in the file's form, as counts and runs of the blocks; the arrays themselves are made
// a slice at a time as they are written.
struct Cells {
  std::vector<Run> runs;
  // `ids`: the node numbers of the blocks other than PHED.
  std::size_t count = 0, ids = 0;
  // Of the polyhedra (PHED comes last in element-type order): their non-empty faces and the node
  // numbers of all faces.
  std::size_t faces = 0, face_ids = 0;
};

// Hands the distinct nodes of every polyhedron, in order, to `f(nodes)`.
template <class F>
void for_each_distinct(const mesh::IndirectIndex& polyhedra, F&& f) {
  vtk::DistinctNodesInOrder distinct([&](std::span<const std::uint64_t> nodes) { f(nodes); });
  polyhedra.for_each_row([&](std::span<const std::uint64_t> row) { distinct.add(row, true); });
  distinct.finish();
}

Cells plan_cells(const mesh::UMeshView& mesh) {
  Cells cells;
  for (const auto& [t, block] : mesh.element_blocks) {
    const std::size_t n = block.len();
    if (n == 0) continue;
    const auto code = vtk_io::vtk_code(t);
    if (!code) throw hdf5::Failure{encode_error("Unsupported ElementType for VTKHDF: " + std::string(mesh::name(t)))};
    Run run;
    run.code = *code;
    run.cells = n;
    const auto& conn = block.connectivity;
    if (t == mesh::ElementType::PHED) {
      run.polyhedra = &conn.poly();
      const auto totals = mesh::polyhedron_totals(*run.polyhedra);
      cells.faces += totals.faces;
      cells.face_ids += totals.nodes;
    } else if (conn.is_regular()) {
      run.regular = true;
      run.nodes = conn.regular().values();
      run.width = conn.regular().dim(1);
      cells.ids += run.nodes.size();
    } else {
      // Rows follow each other from the start of the data.
      run.nodes = conn.poly().covered_data();
      run.ends = conn.poly().offsets.values();
      cells.ids += run.nodes.size();
    }
    cells.count += n;
    cells.runs.push_back(run);
  }
  return cells;
}

hdf5::Dataset write_count(hdf5::Group& group, const char* name, std::size_t n) {
  const std::int64_t value = static_cast<std::int64_t>(n);
  return group.write_dataset<std::int64_t>(name, std::span<const std::int64_t>(&value, 1));
}

// The points: n rows of three columns, the first three coordinate columns or zeros.
void write_points(hdf5::Group& group, const mesh::ArrayF64& coords) {
  const std::size_t n = coords.dim(0), d = coords.dim(1);
  if (d == 3 && coords.is_standard_layout()) {
    group.write_dataset<double>("Points", coords.values(), {n, 3});
    return;
  }
  hdf5::write_sliced<double>(group, "Points", {n, 3}, [&](std::size_t first, std::span<double> out) {
    const std::size_t row = first / 3, rows = out.size() / 3;
    for (std::size_t c = 0; c < 3; ++c) {
      if (c < d) {
        hdf5::gather_column(coords, c, row, out.data() + c, rows, 3, [](double v) { return v; });
      } else {
        for (std::size_t i = 0; i < rows; ++i) out[3 * i + c] = 0.0;
      }
    }
  });
}

void write_types(hdf5::Group& group, const Cells& cells) {
  hdf5::write_sliced<std::uint8_t>(group, "Types", {cells.count}, [&](std::size_t first, std::span<std::uint8_t> out) {
    std::size_t run_first = 0;
    for (const auto& run : cells.runs) {
      const std::size_t run_end = run_first + run.cells;
      if (first < run_end && !out.empty()) {
        const std::size_t n = std::min(out.size(), run_end - first);
        std::fill_n(out.begin(), n, run.code);
        out = out.subspan(n);
        first += n;
      }
      run_first = run_end;
    }
  });
}

// Gives the number of node numbers of all cells.
std::size_t write_offsets(hdf5::Group& group, const Cells& cells) {
  hdf5::SliceWriter<std::int64_t> offsets(group, "Offsets", {cells.count + 1});
  std::int64_t end = 0;
  offsets.push(end);
  for (const auto& run : cells.runs) {
    const std::int64_t base = end;
    if (run.polyhedra) {
      for_each_distinct(*run.polyhedra, [&](std::span<const std::uint64_t> nodes) {
        end += static_cast<std::int64_t>(nodes.size());
        offsets.push(end);
      });
    } else if (run.regular) {
      for (std::size_t r = 1; r <= run.cells; ++r) offsets.push(end = base + static_cast<std::int64_t>(r * run.width));
    } else {
      for (const auto e : run.ends) offsets.push(end = base + static_cast<std::int64_t>(e));
    }
  }
  offsets.finish();
  return static_cast<std::size_t>(end);
}

void write_connectivity(hdf5::Group& group, const Cells& cells, std::size_t ids) {
  if (cells.runs.size() == 1 && !cells.runs.front().polyhedra) {
    group.write_dataset<std::int64_t>("Connectivity", as_signed(cells.runs.front().nodes));
    return;
  }
  hdf5::SliceWriter<std::int64_t> connectivity(group, "Connectivity", {ids});
  for (const auto& run : cells.runs) {
    if (run.polyhedra) {
      for_each_distinct(*run.polyhedra, [&](std::span<const std::uint64_t> nodes) { connectivity.append(as_signed(nodes)); });
    } else {
      connectivity.append(as_signed(run.nodes));
    }
  }
  connectivity.finish();
}

// The faces of the polyhedra as VTK reads them: each face of a row (the non-empty pieces between
// its separators) is a face of its own. A stray separator (leading, trailing or doubled) makes no
// face, since VTK takes an empty face for a face of the cell.
void write_faces(hdf5::Group& group, const Cells& cells) {
  const auto& polyhedra = *cells.runs.back().polyhedra;
  write_count(group, "NumberOfFaces", cells.faces);
  write_count(group, "NumberOfFaceConnectivityIds", cells.face_ids);
  write_count(group, "NumberOfPolyhedronToFaceIds", cells.faces);
  // The faces' node lists joined are the rows without their separators.
  hdf5::SliceWriter<std::int64_t> connectivity(group, "FaceConnectivity", {cells.face_ids});
  hdf5::append_kept(connectivity, polyhedra.covered_data(),
                    [](std::uint64_t v) { return v != mesh::kFaceSeparator; }, [](std::uint64_t v) { return static_cast<std::int64_t>(v); });
  connectivity.finish();
  hdf5::SliceWriter<std::int64_t> offsets(group, "FaceOffsets", {cells.faces + 1});
  hdf5::append_face_ends<std::int64_t>(offsets, polyhedra, 0);
  offsets.finish();
  // Every polyhedron has faces of its own: face k of the arrays is the k-th face listed.
  hdf5::write_sliced<std::int64_t>(group, "PolyhedronToFaces", {cells.faces}, [](std::size_t first, std::span<std::int64_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int64_t>(first + i);
  });
  // No faces for the cells before the polyhedra.
  hdf5::SliceWriter<std::int64_t> cell_offsets(group, "PolyhedronOffsets", {cells.count + 1});
  for (std::size_t c = 0; c + polyhedra.len() <= cells.count; ++c) cell_offsets.push(0);
  hdf5::append_running_sums<std::int64_t>(cell_offsets, polyhedra.len(), 0, [&](std::size_t i) {
    return static_cast<std::int64_t>(mesh::polyhedron_face_count(polyhedra.index(i), mesh::EmptyFaces::skip));
  });
  cell_offsets.finish();
}

void write_grid(hdf5::File& file, const mesh::UMeshView& mesh) {
  auto group = file.create_group("VTKHDF");
  group.write_fixed_string_attr("Type", "UnstructuredGrid", 16);
  // Face arrays came with version 2.5 of the layout.
  const auto phed = mesh.element_blocks.find(mesh::ElementType::PHED);
  const bool polyhedra = phed != mesh.element_blocks.end() && phed->second.len() != 0;
  const std::int64_t version[] = {2, polyhedra ? 5 : 0};
  group.write_attr("Version", std::span<const std::int64_t>(version));

  const Cells cells = plan_cells(mesh);
  write_count(group, "NumberOfPoints", mesh.num_nodes());
  write_count(group, "NumberOfCells", cells.count);
  // The polyhedra's distinct nodes are counted as their offsets are written: the count stands in
  // its place and gets its value then, which saves a walk of the polyhedra.
  auto ids = write_count(group, "NumberOfConnectivityIds", cells.ids);
  write_points(group, mesh.coords);
  write_types(group, cells);
  const std::size_t all_ids = write_offsets(group, cells);
  if (all_ids != cells.ids) {
    const std::int64_t value = static_cast<std::int64_t>(all_ids);
    ids.write_slice<std::int64_t>(0, std::span<const std::int64_t>(&value, 1));
  }
  write_connectivity(group, cells, all_ids);
  if (polyhedra) write_faces(group, cells);
}

}  // namespace

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh) {
  return hdf5::write_new_file(path, [&](hdf5::File& file) { write_grid(file, mesh); });
}

}  // namespace velkran::io::hdfvtk_io
