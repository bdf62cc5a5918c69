#include "io/cgns/cgns_write.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "io/cgns/cgns_node.h"
#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/sliced_write.h"
#include "mesh/fixed_hash.h"
#include "mesh/polyhedron_row.h"

namespace velkran::io::cgns_io {

using mesh::ElementType;

namespace {

constexpr std::array<const char*, 3> kCoordinateNames = {"CoordinateX", "CoordinateY", "CoordinateZ"};

std::span<const std::int8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::int8_t*>(text.data()), text.size()};
}

void write_c1_data(const hdf5::Group& node, std::string_view text) { node.write_dataset<std::int8_t>(" data", bytes_of(text)); }

void write_i8_data(const hdf5::Group& node, std::span<const std::int64_t> values) {
  node.write_dataset<std::int64_t>(" data", values);
}

void write_version(const hdf5::Group& root) {
  const auto node = create_node(root, "CGNSLibraryVersion", "CGNSLibraryVersion_t", "R4", 0);
  const float version = 4.0f;
  node.write_dataset<float>(" data", std::span<const float>(&version, 1));
}

hdf5::Group write_base(const hdf5::Group& root, std::int32_t cell_dimension, std::int32_t physical_dimension) {
  auto base = create_node(root, "Base", "CGNSBase_t", "I4", 1);
  const std::int32_t dims[] = {cell_dimension, physical_dimension};
  base.write_dataset<std::int32_t>(" data", dims);
  return base;
}

hdf5::Group write_zone(const hdf5::Group& base, std::uint64_t vertices, std::uint64_t cells) {
  auto zone = create_node(base, "Zone1", "Zone_t", "I8", 1);
  const std::int64_t size[] = {static_cast<std::int64_t>(vertices), static_cast<std::int64_t>(cells), 0};
  zone.write_dataset<std::int64_t>(" data", size, {3, 1});
  write_c1_data(create_node(zone, "ZoneType", "ZoneType_t", "C1", 1), "Unstructured");
  return zone;
}

void write_coords(const hdf5::Group& zone, const mesh::ArrayF64& coords) {
  const auto grid = create_node(zone, "GridCoordinates", "GridCoordinates_t", "MT", 1);
  const std::size_t n = coords.dim(0), d = coords.dim(1);
  for (std::size_t c = 0; c < d; ++c) {
    const auto node = create_node(grid, kCoordinateNames[c], "DataArray_t", "R8", 0);
    hdf5::write_sliced<double>(node, " data", {n}, [&](std::size_t first, std::span<double> out) {
      hdf5::gather_column(coords, c, first, out, [](double v) { return v; });
    });
  }
}

constexpr auto kFromOne = [](std::uint64_t n) { return static_cast<std::int64_t>(n + 1); };

// " data" of a new "I8" data array node, filled by `fill(first, out)` a slice at a time.
template <class Fill>
void write_i8_node(const hdf5::Group& section, const std::string& name, std::size_t count, Fill&& fill) {
  hdf5::write_sliced<std::int64_t>(create_node(section, name, "DataArray_t", "I8", 1), " data", {count}, fill);
}

// A block's place in the element numbering: numbers first .. last (last = first - 1 when empty).
struct Planned {
  ElementType type;
  const mesh::ElementBlockBase* block;
  std::int64_t first, last;
};

std::vector<Planned> plan_numbers(const mesh::UMeshView& mesh) {
  std::vector<Planned> out;
  std::int64_t next = 1;
  for (const auto& [t, block] : mesh.element_blocks) {
    const auto n = static_cast<std::int64_t>(block.len());
    out.push_back({t, &block, next, next + n - 1});
    next += n;
  }
  return out;
}

struct VecHash {
  std::size_t operator()(const std::vector<std::uint64_t>& v) const { return mesh::FixedHash{}(std::span(v)); }
};

// The polygons of the PGON block by their sorted node lists; of two polygons with the same nodes
// the later one stays.
class FaceMap {
 public:
  explicit FaceMap(const std::vector<Planned>& plan) {
    for (const auto& p : plan) {
      if (p.type != ElementType::PGON) continue;
      polygons_ = &p.block->connectivity;
      first_ = p.first;
      map_.reserve(polygons_->len());
      std::size_t i = 0;
      polygons_->for_each([&](std::span<const std::uint64_t> row) { map_.insert_or_assign(sorted(row), i++); });
    }
  }

  // The signed number of the polygon with the face's nodes: positive when the face, from any
  // start, runs the way the polygon is stored.
  std::optional<std::int64_t> entry(std::span<const std::uint64_t> face) const {
    if (!polygons_) return std::nullopt;
    key_.assign(face.begin(), face.end());
    std::sort(key_.begin(), key_.end());
    const auto it = map_.find(key_);
    if (it == map_.end()) return std::nullopt;
    const auto p = polygons_->index(it->second);
    const std::int64_t number = first_ + static_cast<std::int64_t>(it->second);
    const std::size_t m = p.size();
    if (m < 3) return number;
    const auto at = std::find(face.begin(), face.end(), p[0]);
    if (at == face.end()) return number;
    const std::size_t j = static_cast<std::size_t>(at - face.begin());
    return face[(j + 1) % m] == p[1] ? number : -number;
  }

 private:
  static std::vector<std::uint64_t> sorted(std::span<const std::uint64_t> row) {
    std::vector<std::uint64_t> key(row.begin(), row.end());
    std::sort(key.begin(), key.end());
    return key;
  }

  const mesh::ConnectivityBase* polygons_ = nullptr;
  std::int64_t first_ = 0;
  std::unordered_map<std::vector<std::uint64_t>, std::size_t, VecHash> map_;
  mutable std::vector<std::uint64_t> key_;
};

[[noreturn]] void invalid_mesh(std::string message) {
  throw hdf5::Failure{VelkranIOError::InvalidMesh{std::move(message)}};
}

// Node numbers from 1, element after element, and for polygons the start of each element's: 0,
// then each one's end.
void write_node_entries(const hdf5::Group& section, const mesh::ConnectivityBase& conn, bool with_offsets) {
  const bool regular = conn.is_regular();
  std::span<const std::uint64_t> nodes, ends;
  std::size_t width = 0;
  if (regular) {
    nodes = conn.regular().values();
    width = conn.regular().dim(1);
  } else {
    nodes = conn.poly().covered_data();
    ends = conn.poly().offsets.values();
  }
  write_i8_node(section, "ElementConnectivity", nodes.size(), [&](std::size_t first, std::span<std::int64_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kFromOne(nodes[first + i]);
  });
  if (!with_offsets) return;
  write_i8_node(section, "ElementStartOffset", conn.len() + 1, [&](std::size_t first, std::span<std::int64_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::size_t k = first + i;
      out[i] = static_cast<std::int64_t>(regular || k == 0 ? k * width : ends[k - 1]);
    }
  });
}

// Each face of each polyhedron (the pieces between separators, empty ones skipped) as the signed
// number of its polygon, and the start of each polyhedron's faces: 0, then each one's end. The
// faces are counted first, then the rows walked once for each array.
void write_polyhedra(const hdf5::Group& section, const mesh::ConnectivityBase& conn, const FaceMap& faces) {
  std::size_t count = 0;
  conn.for_each([&](std::span<const std::uint64_t> row) {
    mesh::for_each_polyhedron_face(row, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t>) { ++count; });
  });
  hdf5::SliceWriter<std::int64_t> entries(create_node(section, "ElementConnectivity", "DataArray_t", "I8", 1), " data", {count});
  conn.for_each([&](std::span<const std::uint64_t> row) {
    mesh::for_each_polyhedron_face(row, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t> face) {
      const auto e = faces.entry(face);
      if (!e) invalid_mesh("PHED face is not present in the PGON block");
      entries.push(*e);
    });
  });
  entries.finish();
  hdf5::SliceWriter<std::int64_t> offsets(create_node(section, "ElementStartOffset", "DataArray_t", "I8", 1), " data",
                                          {conn.len() + 1});
  std::int64_t end = 0;
  offsets.push(end);
  conn.for_each([&](std::span<const std::uint64_t> row) {
    mesh::for_each_polyhedron_face(row, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t>) { ++end; });
    offsets.push(end);
  });
  offsets.finish();
}

void write_elements(const hdf5::Group& zone, const mesh::UMeshView& mesh) {
  const auto plan = plan_numbers(mesh);
  const FaceMap faces(plan);
  for (const auto& p : plan) {
    const auto code = cgns_code(p.type);
    if (!code) invalid_mesh("unsupported ElementType for CGNS export: " + std::string(mesh::name(p.type)));
    const auto section = create_node(zone, std::string(mesh::name(p.type)), "Elements_t", "I4", 1);
    const std::int32_t data[] = {*code, 0};
    section.write_dataset<std::int32_t>(" data", data);
    const std::int64_t range[] = {p.first, p.last};
    write_i8_data(create_node(section, "ElementRange", "IndexRange_t", "I8", 1), range);
    const auto& conn = p.block->connectivity;
    if (p.type == ElementType::PHED) {
      write_polyhedra(section, conn, faces);
    } else {
      write_node_entries(section, conn, p.type == ElementType::PGON);
    }
  }
}

// The cell dimension: the highest element dimension, at least 1 (a mesh of vertices is a set of
// points in a one-dimensional zone); without elements the physical dimension, at most 3.
std::int32_t cell_dimension(const mesh::UMeshView& mesh) {
  if (const auto d = mesh.topological_dimension()) return std::max<std::int32_t>(1, static_cast<std::int32_t>(mesh::to_int(*d)));
  return static_cast<std::int32_t>(std::clamp<std::size_t>(mesh.space_dimension(), 1, 3));
}

void write_tree(hdf5::File& file, const mesh::UMeshView& mesh) {
  write_str_attr(file, "label", "Root Node of HDF5 File", 33);
  write_str_attr(file, "name", "HDF5 MotherNode", 33);
  write_str_attr(file, "type", "MT", 3);
  file.write_dataset<std::int8_t>(" format", bytes_of(std::string_view("IEEE_LITTLE_32\0", 15)));
  std::string version = "HDF5 Version 1.10.6";
  version.resize(33, '\0');
  file.write_dataset<std::int8_t>(" hdf5version", bytes_of(version));
  write_version(file);
  const std::int32_t cells = cell_dimension(mesh);
  const auto base = write_base(file, cells, static_cast<std::int32_t>(mesh.space_dimension()));
  const auto zone = write_zone(base, mesh.num_nodes(), mesh.num_elements_of_dim(mesh::dimension_from(static_cast<std::uint64_t>(cells))));
  write_coords(zone, mesh.coords);
  write_elements(zone, mesh);
}

}  // namespace

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh) {
  if (const std::size_t d = mesh.space_dimension(); d > kCoordinateNames.size()) {
    return VelkranIOError::InvalidMesh{"CGNS files hold at most 3 coordinate columns, the mesh has " + std::to_string(d)};
  }
  // A base whose cells have more dimensions than its coordinates is one no reader accepts (ours
  // included): refuse it rather than write a file that cannot be read back.
  if (const std::int32_t cells = cell_dimension(mesh); static_cast<std::size_t>(cells) > mesh.space_dimension()) {
    return VelkranIOError::InvalidMesh{"CGNS files need at least as many coordinate columns as the cell dimension: the mesh has " +
                                       std::to_string(mesh.space_dimension()) + " for cells of dimension " +
                                       std::to_string(cells)};
  }
  return hdf5::write_new_file(path, [&](hdf5::File& file) { write_tree(file, mesh); });
}

}  // namespace velkran::io::cgns_io
