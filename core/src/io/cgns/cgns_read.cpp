#include "io/cgns/cgns_read.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/cgns/cgns_node.h"
#include "io/face_budget.h"
#include "io/hdf5/hdf_utils.h"
#include "io/hdf5/library.h"
#include "io/warning.h"
#include "mesh/array_buffer.h"
#include "mesh/element_appender.h"
#include "mesh/stop.h"

namespace velkran::io::cgns_io {

using mesh::ElementType;

namespace {

constexpr std::array<const char*, 3> kCoordinateNames = {"CoordinateX", "CoordinateY", "CoordinateZ"};

[[noreturn]] void parse_failure(std::string message) { throw hdf5::Failure{parse_error(std::move(message))}; }

struct CgnsBaseDim {
  std::int32_t cell, physical;

  // The first two values of the base's data, of any shape, as 32-bit integers (the others are
  // not read).
  static CgnsBaseDim of(const hdf5::Group& base) {
    const auto data = base.open_dataset(" data").read_first<std::int32_t>(2);
    if (data.size() < 2) hdf5::fail_malformed("CGNSBase_t data must have at least 2 elements");
    const std::int32_t cell = data[0], physical = data[1];
    if (cell < 1 || cell > physical || physical > 3) {
      parse_failure("Unsupported dimension combo (" + std::to_string(cell) + ", " + std::to_string(physical) + ")");
    }
    return {cell, physical};
  }
};

// The "type" attribute of a coordinate node, "R8" when it cannot be read.
std::string coordinate_type(const hdf5::Group& node) {
  try {
    if (!node.has_attr("type")) return "R8";
    std::string type = node.read_fixed_string_attr("type", 8);
    type.erase(std::remove(type.begin(), type.end(), '\0'), type.end());
    return type;
  } catch (const hdf5::Failure& f) {
    if (!hdf5::is_library_failure(f)) throw;
    return "R8";
  }
}

// The coordinate columns of a zone, found and their reads planned: each holds one value per
// vertex of the zone.
struct Coordinates {
  struct Column {
    hdf5::Dataset data;
    bool single;  // "R4": 32-bit floats, widened
  };
  std::vector<Column> columns;
  std::size_t nodes = 0;
};

// The vertices of an unstructured zone: the first value of its data (its vertex, cell and
// boundary vertex counts), the others not read.
std::int64_t zone_vertices(const Child& zone) {
  const auto size = hdf5::read_index_array(zone.group, 1);
  if (size.empty()) hdf5::fail_malformed("Zone_t '" + zone.path + "' has empty data");
  return size[0];
}

// The columns must agree with the zone's vertex count, and so with each other, before any value
// is read: a column that alone set the count would make nodes of the others' missing values,
// and a longer one vertices that no other node of the file describes.
Coordinates find_coordinates(const Child& zone, std::int32_t physical) {
  const auto grid = find_first_child_with_label(zone.group, zone.path, "GridCoordinates_t");
  const std::int64_t vertices = zone_vertices(zone);
  Coordinates out;
  for (std::size_t c = 0; c < static_cast<std::size_t>(physical); ++c) {
    const auto node = grid.group.open_group(kCoordinateNames[c]);
    auto data = node.open_dataset(" data");
    const std::size_t count = data.count_1d<double>();
    if (vertices < 0 || count != static_cast<std::uint64_t>(vertices)) {
      hdf5::fail_malformed("Zone_t '" + zone.path + "' has " + std::to_string(vertices) + " vertices, but its " +
                           kCoordinateNames[c] + " holds " + std::to_string(count) + " values");
    }
    out.nodes = count;
    data.plan_read();
    out.columns.push_back({std::move(data), coordinate_type(node).starts_with("R4")});
  }
  return out;
}

// The coordinates as rows: each column, as long as the others, goes from what the file holds
// straight to its place in the rows.
mesh::ArrayF64 read_coordinates(const Coordinates& found) {
  const std::size_t n = found.nodes, columns = found.columns.size();
  auto xyz = mesh::zeroed_buffer<double>(n * columns);
  const auto place = [&](std::size_t c, const auto& column) {
    for (std::size_t i = 0; i < column.size(); ++i) xyz[i * columns + c] = static_cast<double>(column[i]);
  };
  for (std::size_t c = 0; c < columns; ++c) {
    const auto& column = found.columns[c];
    if (column.single) {
      place(c, column.data.read_first<float>(n));
    } else {
      place(c, column.data.read_first<double>(n));
    }
  }
  return mesh::ArrayF64(mesh::Shape{n, columns}, std::move(xyz));
}

// The polygons of the last NGON_n section and the faces of the last NFACE_n section.
struct PolygonRecord {
  std::int64_t first;
  std::vector<std::int64_t> entries, offsets;
};
struct FaceRecord {
  std::vector<std::int64_t> entries, offsets;
};

// The blocks being read: per element type its node numbers and, for PGON and PHED, the end of
// each row. A block exists once it holds an element.
struct Blocks {
  std::array<mesh::ArrayBuffer<std::uint64_t>, mesh::kAllElementTypes.size()> data, ends;
  std::array<bool, mesh::kAllElementTypes.size()> used{};

  mesh::UMeshBase finish(mesh::ArrayF64 coords) && {
    mesh::UMeshBase out(std::move(coords));
    for (const ElementType t : mesh::kAllElementTypes) {
      const auto k = static_cast<std::size_t>(t);
      if (used[k]) out.element_blocks.emplace(t, mesh::block_from_buffers(t, std::move(data[k]), std::move(ends[k])));
    }
    return out;
  }
};

// Reads the sections of one zone into blocks, each section's connectivity as a whole array. The
// sections are all found first, their element ranges and the extents of their arrays checked and
// their reads planned; then they are read in order.
class SectionReader {
 public:
  explicit SectionReader(std::size_t nodes) : nodes_(nodes) {}

  // Finds what a section holds and checks it against its element range; nothing of its
  // connectivity is read yet. A section of a code without element type is skipped with a warning.
  void find(const hdf5::Group& section, const std::string& path) {
    // The code is the data's first value; the rest is not read.
    const auto data = section.open_dataset(" data").read_first<std::int32_t>(1);
    if (data.empty()) hdf5::fail_malformed("Elements_t '" + path + "' has empty data");
    const auto type = element_type_of_cgns_code(data[0]);
    if (!type) {
      warn("unsupported CGNS element type " + std::to_string(data[0]) + ", section skipped");
      return;
    }
    if (*type == ElementType::PGON || *type == ElementType::PHED) {
      find_poly(section, path, *type);
    } else {
      find_fixed(section, path, *type);
    }
  }

  // Reads every section found, in order.
  void read() {
    for (const auto& s : sections_) {
      switch (s.type) {
        case ElementType::PGON: read_polygons(s); break;
        case ElementType::PHED: read_faces(s); break;
        default: read_fixed(s);
      }
    }
  }

  // The mesh, once every section is read: the polyhedra come last.
  mesh::UMeshBase finish(mesh::ArrayF64 coords) && {
    if (polygons_ && faces_) add_polyhedra();
    return std::move(blocks_).finish(std::move(coords));
  }

 private:
  // A 1-based node number of the file as a node of the mesh.
  std::uint64_t node(std::int64_t entry, const std::string& where) const {
    if (entry < 1 || static_cast<std::uint64_t>(entry) > nodes_) bad_node(entry, where);
    return static_cast<std::uint64_t>(entry - 1);
  }

  [[noreturn]] void bad_node(std::int64_t entry, const std::string& where) const {
    hdf5::fail_malformed(where + ": node number " + std::to_string(entry) + " outside 1.." + std::to_string(nodes_));
  }

  // Entries in[0 .. n) as mesh nodes into out[0 .. n), which may be `in` itself; the range is
  // checked once for the whole array, the first stray entry named.
  void to_nodes(const std::int64_t* in, std::uint64_t* out, std::size_t n, const std::string& where) const {
    bool stray = false;
    for (std::size_t i = 0; i < n; ++i) {
      // Below 1 wraps past every node number.
      const std::uint64_t v = static_cast<std::uint64_t>(in[i]) - 1;
      stray |= v >= nodes_;
      out[i] = v;
    }
    if (!stray) return;
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i] >= nodes_) bad_node(static_cast<std::int64_t>(out[i] + 1), where);
    }
  }

  // Entries offsets[i] .. offsets[i + 1], with offsets read as unsigned.
  static std::pair<std::size_t, std::size_t> entry_range(const std::vector<std::int64_t>& offsets, std::size_t i,
                                                         std::size_t entries, const std::string& where) {
    // The name is joined only for the failure: this runs for every element and every face.
    if (i + 1 >= offsets.size()) mesh::check_index(i + 1, offsets.size(), (where + " ElementStartOffset").c_str());
    const auto start = static_cast<std::uint64_t>(offsets[i]), end = static_cast<std::uint64_t>(offsets[i + 1]);
    if (end < start) {
      mesh::stop("slice index starts at " + std::to_string(start) + " but ends at " + std::to_string(end) + " in " + where);
    }
    if (end > entries) {
      mesh::stop("range end index " + std::to_string(end) + " out of range for slice of length " + std::to_string(entries) +
                 " in " + where);
    }
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
  }

  // The NGON_n entries of the polygon that NFACE_n entry e names by its number.
  std::pair<std::size_t, std::size_t> polygon_range(std::int64_t e) const {
    const __int128 magnitude = e < 0 ? -static_cast<__int128>(e) : static_cast<__int128>(e);
    const __int128 j = magnitude - polygons_->first;
    const std::size_t length = polygons_->offsets.size();
    if (j < 0 || j + 1 >= static_cast<__int128>(length)) {
      mesh::stop("index out of bounds: NFACE_n entry " + std::to_string(e) + " names no polygon of the NGON_n section, " +
                 "whose offsets have length " + std::to_string(length));
    }
    return entry_range(polygons_->offsets, static_cast<std::size_t>(j), polygons_->entries.size(), "NGON_n");
  }

  // A section's element numbers first .. last, which must number exactly the elements its data
  // holds: a range that disagrees would leave elements out or ask for more than there are.
  struct ElementRange {
    std::int64_t first, last;

    // The number of elements it numbers, 0 when last is first - 1; nothing for a range that
    // starts below 1 or ends further before its start.
    std::optional<std::uint64_t> count() const {
      if (first < 1 || last < first - 1) return std::nullopt;
      return static_cast<std::uint64_t>(last - first) + 1;
    }

    // Refuses the range unless the data holds `elements` (nothing: no whole number of elements),
    // the data being `what`.
    void require(std::optional<std::uint64_t> elements, const std::string& path, const std::string& what) const {
      if (!elements || count() != elements) {
        hdf5::fail_malformed("Elements_t '" + path + "' has ElementRange [" + std::to_string(first) + ", " +
                             std::to_string(last) + "] for " + what);
      }
    }
  };

  // A section found: its element range, its ElementConnectivity node and, for NGON_n and
  // NFACE_n, its ElementStartOffset node, and the entries its connectivity holds. The nodes are
  // kept open, not their data: the library keeps kilobytes for every open dataset, a few hundred
  // bytes for a group, and a file may hold very many sections.
  struct Section {
    std::string path;
    ElementType type;
    ElementRange range;
    hdf5::Group connectivity;
    std::optional<hdf5::Group> offsets;
    std::size_t entries;
  };

  // The first two values of the section's ElementRange, the others not read.
  static ElementRange read_element_range(const hdf5::Group& section) {
    const auto range = hdf5::read_index_array(section.open_group("ElementRange"), 2);
    mesh::check_index(1, range.size(), "ElementRange");
    return {range[0], range[1]};
  }

  // The number of entries of an index node, its read planned.
  static std::size_t planned_entries(const hdf5::Group& node) {
    const auto array = hdf5::open_index_array(node);
    array.data.plan_read();
    return array.data.numbers();
  }

  // The elements of a poly section are those its start offsets delimit: one fewer than the
  // offsets, checked against the range before the offsets are read.
  void find_poly(const hdf5::Group& section, const std::string& path, ElementType t) {
    auto connectivity = section.open_group("ElementConnectivity");
    auto offsets = section.try_open_group("ElementStartOffset");
    if (!offsets) hdf5::fail_malformed(std::string(t == ElementType::PGON ? "PGON" : "PHED") + " missing ElementStartOffset");
    const auto range = read_element_range(section);
    const std::size_t count = planned_entries(*offsets);
    range.require(count == 0 ? std::nullopt : std::optional<std::uint64_t>(count - 1), path,
                  "the " + std::to_string(count) + " values of its ElementStartOffset");
    const std::size_t entries = planned_entries(connectivity);
    sections_.push_back({path, t, range, std::move(connectivity), std::move(offsets), entries});
  }

  // The elements of a fixed-size section are its entries, k per element: as many as its range
  // numbers, checked before they are read.
  void find_fixed(const hdf5::Group& section, const std::string& path, ElementType t) {
    const auto range = read_element_range(section);
    auto connectivity = section.open_group("ElementConnectivity");
    const std::size_t entries = planned_entries(connectivity);
    const auto width = mesh::num_nodes(t);
    if (!width) mesh::stop("CGNS element type " + std::string(mesh::name(t)) + " has no fixed node count");
    const std::size_t k = *width;
    const std::string what = "the " + std::to_string(entries) + " entries of its ElementConnectivity, " +
                             std::to_string(k) + " per element";
    range.require(entries % k == 0 ? std::optional<std::uint64_t>(entries / k) : std::nullopt, path, what);
    sections_.push_back({path, t, range, std::move(connectivity), std::nullopt, entries});
  }

  // The offsets of a poly section, which must start where its connectivity starts and end where
  // it ends: checked before the connectivity is read.
  static std::vector<std::int64_t> read_offsets(const Section& s) {
    auto offsets = hdf5::read_index_array(*s.offsets);
    // The first element starts where the connectivity starts: an offset past it would leave the
    // entries before it to no element.
    if (offsets.front() != 0) {
      hdf5::fail_malformed("Elements_t '" + s.path + "' starts its ElementStartOffset at " +
                           std::to_string(offsets.front()) + ", not at 0");
    }
    const auto end = static_cast<std::uint64_t>(offsets.back());
    if (end < s.entries) {
      hdf5::fail_malformed("Elements_t '" + s.path + "' uses " + std::to_string(end) + " of the " +
                           std::to_string(s.entries) + " entries of ElementConnectivity");
    }
    return offsets;
  }

  void read_polygons(const Section& s) {
    auto offsets = read_offsets(s);
    auto entries = hdf5::read_index_array(s.connectivity);
    const std::size_t count = offsets.size() - 1;
    // The polygons follow each other in the entries: every range checked, their nodes are one run.
    for (std::size_t i = 0; i < count; ++i) entry_range(offsets, i, entries.size(), s.path);
    if (count != 0) {
      const auto k = static_cast<std::size_t>(ElementType::PGON);
      auto& data = blocks_.data[k];
      auto& ends = blocks_.ends[k];
      const auto start = static_cast<std::size_t>(offsets[0]), end = static_cast<std::size_t>(offsets[count]);
      const std::size_t at = data.size();
      mesh::reserve_buffer(data, at + (end - start));
      mesh::reserve_buffer(ends, ends.size() + count);
      data.resize(at + (end - start));
      to_nodes(entries.data() + start, data.data() + at, end - start, s.path);
      for (std::size_t i = 1; i <= count; ++i) ends.push_back(at + (static_cast<std::size_t>(offsets[i]) - start));
      blocks_.used[k] = true;
    }
    polygons_ = PolygonRecord{s.range.first, std::move(entries), std::move(offsets)};
  }

  void read_faces(const Section& s) {
    auto offsets = read_offsets(s);
    faces_ = FaceRecord{hdf5::read_index_array(s.connectivity), std::move(offsets)};
  }

  // The connectivity of the section's elements of k nodes each, converted to the end of the
  // block as a whole array. 64-bit entries are read straight into the block, others through the
  // plain index-array reading.
  void read_fixed(const Section& s) {
    if (s.entries == 0) return;
    const auto connectivity = hdf5::open_index_array(s.connectivity);
    const auto& dataset = connectivity.data;
    const bool direct = !connectivity.narrow && dataset.element_dims().empty();
    auto& data = blocks_.data[static_cast<std::size_t>(s.type)];
    const std::size_t at = data.size();
    mesh::reserve_buffer(data, at + s.entries);
    data.resize(at + s.entries);
    if (direct) {
      // Signed and unsigned integers of one width may alias: the entries become nodes in place.
      std::uint64_t* tail = data.data() + at;
      dataset.read_into<std::int64_t>(std::span<std::int64_t>(reinterpret_cast<std::int64_t*>(tail), s.entries));
      to_nodes(reinterpret_cast<const std::int64_t*>(tail), tail, s.entries, s.path);
    } else {
      const auto converted = hdf5::read_index_array(connectivity);
      to_nodes(converted.data(), data.data() + at, s.entries, s.path);
    }
    blocks_.used[static_cast<std::size_t>(s.type)] = true;
  }

  void add_polyhedra() {
    const auto& offsets = faces_->offsets;
    mesh::check_index(0, offsets.size(), "NFACE_n ElementStartOffset");
    const std::size_t cells = offsets.size() - 1;
    // First the size of the rows, every range and face number checked on the way.
    FaceBudget budget(polygons_->entries.size(), faces_->entries.size());
    for (std::size_t k = 0; k < cells; ++k) {
      const auto [start, end] = entry_range(offsets, k, faces_->entries.size(), "NFACE_n");
      for (std::size_t x = start; x < end; ++x) {
        const auto [s, e] = polygon_range(faces_->entries[x]);
        budget.add(e - s);
      }
      if (budget.exceeded()) {
        hdf5::fail_malformed("NFACE_n faces repeat their NGON_n polygons more than " +
                             std::to_string(FaceBudget::kUsesPerNode) + " times over");
      }
    }
    if (cells == 0) return;
    const auto p = static_cast<std::size_t>(ElementType::PHED);
    auto& data = blocks_.data[p];
    auto& ends = blocks_.ends[p];
    mesh::reserve_buffer(data, data.size() + budget.used());
    mesh::reserve_buffer(ends, ends.size() + cells);
    // A row lists its faces with a separator between two faces, as the mesh holds it.
    for (std::size_t k = 0; k < cells; ++k) {
      const auto first = static_cast<std::size_t>(offsets[k]);
      for (auto x = first; x < static_cast<std::size_t>(offsets[k + 1]); ++x) {
        const std::int64_t e = faces_->entries[x];
        const auto [s, end] = polygon_range(e);
        if (x > first) data.push_back(mesh::kFaceSeparator);
        const std::size_t at = data.size();
        for (std::size_t i = s; i < end; ++i) data.push_back(node(polygons_->entries[i], "NGON_n"));
        if (e < 0) std::reverse(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
      }
      ends.push_back(data.size());
    }
    blocks_.used[p] = true;
  }

  std::size_t nodes_;
  std::vector<Section> sections_;
  Blocks blocks_;
  std::optional<PolygonRecord> polygons_;
  std::optional<FaceRecord> faces_;
};

// Finds the zone's sections, in member order, before any of their values or the coordinates are
// read: every read of the zone is planned first.
void find_sections(SectionReader& sections, const Child& zone) {
  for (const auto& name : zone.group.member_names()) {
    const auto section = zone.group.try_open_group(name);
    if (!section) continue;
    try {
      if (cgns_label(*section) != "Elements_t") continue;
    } catch (const hdf5::Failure& f) {
      if (!hdf5::is_library_failure(f)) throw;
      continue;
    }
    sections.find(*section, zone.path + "/" + name);
  }
}

mesh::UMeshBase read_file(const hdf5::File& file) {
  const auto base = find_first_child_with_label(file, "/", "CGNSBase_t");
  const auto dims = CgnsBaseDim::of(base.group);
  const auto zone = find_first_child_with_label(base.group, base.path, "Zone_t");
  const auto zone_type = find_first_child_with_label(zone.group, zone.path, "ZoneType_t");
  const auto text = hdf5::read_string_data(zone_type.group);
  if (text != "Unstructured") parse_failure("unsupported zone type: " + text);
  const auto coordinates = find_coordinates(zone, dims.physical);
  SectionReader sections(coordinates.nodes);
  find_sections(sections, zone);
  auto coords = read_coordinates(coordinates);
  sections.read();
  return std::move(sections).finish(std::move(coords));
}

}  // namespace

std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path) {
  try {
    const auto file = hdf5::File::open(path);
    return read_file(file);
  } catch (const hdf5::Failure& f) {
    return f.error;
  }
}

}  // namespace velkran::io::cgns_io
