#include "io/vtk/xml_write.h"

#include <fmt/format.h>

#include <cstring>

#include "io/vtk/base64.h"
#include "io/vtk/byte_values.h"
#include "io/vtk/polyhedron_faces.h"
#include "mesh/polyhedron_row.h"

namespace velkran::io::vtk {

namespace {

// The big-endian bytes of values into the encoder.
template <class T>
void put_values(Base64Encoder& enc, std::span<const T> values) {
  using U = std::conditional_t<sizeof(T) == 1, std::uint8_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
  static_assert(sizeof(U) == sizeof(T));
  constexpr std::size_t kChunk = 4096;
  std::uint8_t buf[kChunk * sizeof(T)];
  for (std::size_t i = 0; i < values.size(); i += kChunk) {
    const std::size_t n = std::min(kChunk, values.size() - i);
    for (std::size_t k = 0; k < n; ++k) {
      U bits;
      std::memcpy(&bits, &values[i + k], sizeof(T));
      for (std::size_t b = 0; b < sizeof(T); ++b) buf[k * sizeof(T) + b] = static_cast<std::uint8_t>(bits >> (8 * (sizeof(T) - 1 - b)));
    }
    enc.put(std::span<const std::uint8_t>(buf, n * sizeof(T)));
  }
}

// One DataArray element in the "binary" format: the byte count and the values, big-endian,
// encoded as one base64 run.
template <class T>
void put_array(TextSink& sink, std::string_view attributes, const std::vector<std::span<const T>>& runs) {
  sink.buf() += fmt::format("        <DataArray {} format=\"binary\">\n          ", attributes);
  Base64Encoder enc(sink);
  std::uint8_t header[8];
  std::size_t total = 0;
  for (const auto& run : runs) total += run.size();
  put_be64(header, total * sizeof(T));
  enc.put(header);
  for (const auto& values : runs) put_values(enc, values);
  enc.finish();
  sink.buf() += "\n        </DataArray>\n";
  sink.maybe_flush();
}

template <class T>
void put_array(TextSink& sink, std::string_view attributes, std::span<const T> values) {
  put_array(sink, attributes, std::vector<std::span<const T>>{values});
}

// The cells with every polyhedron in VTK's form: distinct nodes as its node list, plus faces.
struct PolyhedronForm {
  std::vector<std::uint64_t> connectivity, offsets;
  std::vector<std::int64_t> faces, face_offsets;
};

PolyhedronForm polyhedron_form(const GridView& grid) {
  PolyhedronForm f;
  f.connectivity.reserve(grid.connectivity_size());
  f.offsets.reserve(grid.offsets.size());
  f.face_offsets.reserve(grid.offsets.size());
  grid.for_each_cell([&](std::size_t c, std::span<const std::uint64_t> nodes) {
    if (grid.types[c] == kPolyhedronCode) {
      mesh::append_distinct_nodes(nodes, f.connectivity);
      append_face_stream(nodes, f.faces);
      f.face_offsets.push_back(static_cast<std::int64_t>(f.faces.size()));
    } else {
      f.connectivity.insert(f.connectivity.end(), nodes.begin(), nodes.end());
      f.face_offsets.push_back(-1);
    }
    f.offsets.push_back(f.connectivity.size());
  });
  return f;
}

}  // namespace

void write_xml(TextSink& sink, const GridView& grid) {
  const std::size_t n = grid.points.size() / 3, c = grid.types.size();
  sink.buf() += fmt::format(
      "<?xml version=\"1.0\"?>\n"
      "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"BigEndian\" header_type=\"UInt64\">\n"
      "  <UnstructuredGrid>\n"
      "    <Piece NumberOfPoints=\"{}\" NumberOfCells=\"{}\">\n"
      "      <Points>\n",
      n, c);
  put_array(sink, "type=\"Float64\" NumberOfComponents=\"3\"", grid.points);
  sink.buf() += "      </Points>\n      <Cells>\n";
  bool polyhedra = false;
  for (auto t : grid.types) polyhedra = polyhedra || t == kPolyhedronCode;
  if (polyhedra) {
    const auto form = polyhedron_form(grid);
    put_array(sink, "type=\"UInt64\" Name=\"connectivity\"", std::span<const std::uint64_t>(form.connectivity));
    put_array(sink, "type=\"UInt64\" Name=\"offsets\"", std::span<const std::uint64_t>(form.offsets));
    put_array(sink, "type=\"UInt8\" Name=\"types\"", grid.types);
    put_array(sink, "type=\"Int64\" Name=\"faces\"", std::span<const std::int64_t>(form.faces));
    put_array(sink, "type=\"Int64\" Name=\"faceoffsets\"", std::span<const std::int64_t>(form.face_offsets));
  } else {
    put_array(sink, "type=\"UInt64\" Name=\"connectivity\"", grid.connectivity);
    put_array(sink, "type=\"UInt64\" Name=\"offsets\"", grid.offsets);
    put_array(sink, "type=\"UInt8\" Name=\"types\"", grid.types);
  }
  sink.buf() +=
      "      </Cells>\n"
      "    </Piece>\n"
      "  </UnstructuredGrid>\n"
      "</VTKFile>\n";
}

}  // namespace velkran::io::vtk
