#include "io/vtk/xml_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/slices.h"
#include "io/vtk/base64.h"
#include "io/vtk/byte_values.h"
#include "io/vtk/polyhedron_faces.h"
#include "mesh/polyhedron_row.h"
#include "mesh/stop.h"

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
// encoded as one base64 run. The byte count comes first, so the values are counted before they
// are made; they are then pushed one by one or run by run, and encoded a slice at a time.
template <class T>
class ArrayStream {
 public:
  ArrayStream(TextSink& sink, std::string_view attributes, std::size_t count)
      : sink_(sink), enc_(sink), count_(count), buffer_(std::max<std::size_t>(std::min(slice_values(), count), 1)) {
    sink.buf() += fmt::format("        <DataArray {} format=\"binary\">\n          ", attributes);
    std::uint8_t header[8];
    put_be64(header, count * sizeof(T));
    enc_.put(header);
  }

  void push(T value) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = value;
  }

  // Values already in their form go to the encoder from where they are.
  void append(std::span<const T> values) {
    if (values.size() < buffer_.size() - used_) {
      std::copy(values.begin(), values.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
      used_ += values.size();
      return;
    }
    flush();
    put(values);
  }

  // The values pushed must be as many as announced.
  void finish() {
    flush();
    if (pushed_ != count_) mesh::stop("a DataArray got " + std::to_string(pushed_) + " values for " + std::to_string(count_));
    enc_.finish();
    sink_.buf() += "\n        </DataArray>\n";
    sink_.maybe_flush();
  }

 private:
  void flush() {
    put(std::span<const T>(buffer_.data(), used_));
    used_ = 0;
  }

  void put(std::span<const T> values) {
    put_values(enc_, values);
    pushed_ += values.size();
  }

  TextSink& sink_;
  Base64Encoder enc_;
  std::size_t count_, pushed_ = 0, used_ = 0;
  std::vector<T> buffer_;
};

template <class T>
void put_array(TextSink& sink, std::string_view attributes, const std::vector<std::span<const T>>& runs) {
  std::size_t total = 0;
  for (const auto& run : runs) total += run.size();
  ArrayStream<T> out(sink, attributes, total);
  for (const auto& values : runs) out.append(values);
  out.finish();
}

template <class T>
void put_array(TextSink& sink, std::string_view attributes, std::span<const T> values) {
  put_array(sink, attributes, std::vector<std::span<const T>>{values});
}

// f(nodes) for every cell's node list in VTK's form: a polyhedron's is its distinct nodes.
template <class F>
void for_each_vtk_node_list(const GridView& grid, F&& f) {
  DistinctNodesInOrder lists(f);
  grid.for_each_cell([&](std::size_t c, std::span<const std::uint64_t> nodes) { lists.add(nodes, grid.types[c] == kPolyhedronCode); });
  lists.finish();
}

// The cells with every polyhedron in VTK's form: its distinct nodes as its node list, and its
// faces as a face stream in "faces", each array made a slice at a time.
void put_polyhedron_cells(TextSink& sink, const GridView& grid) {
  const std::size_t cells = grid.types.size();
  std::size_t ids = 0, stream = 0;
  for_each_vtk_node_list(grid, [&](std::span<const std::uint64_t> nodes) { ids += nodes.size(); });
  grid.for_each_cell([&](std::size_t c, std::span<const std::uint64_t> nodes) {
    if (grid.types[c] == kPolyhedronCode) stream += face_stream_length(nodes);
  });

  ArrayStream<std::uint64_t> connectivity(sink, "type=\"UInt64\" Name=\"connectivity\"", ids);
  for_each_vtk_node_list(grid, [&](std::span<const std::uint64_t> nodes) { connectivity.append(nodes); });
  connectivity.finish();

  ArrayStream<std::uint64_t> offsets(sink, "type=\"UInt64\" Name=\"offsets\"", cells);
  std::uint64_t end = 0;
  for_each_vtk_node_list(grid, [&](std::span<const std::uint64_t> nodes) { offsets.push(end += nodes.size()); });
  offsets.finish();

  put_array(sink, "type=\"UInt8\" Name=\"types\"", grid.types);

  ArrayStream<std::int64_t> faces(sink, "type=\"Int64\" Name=\"faces\"", stream);
  grid.for_each_cell([&](std::size_t c, std::span<const std::uint64_t> nodes) {
    if (grid.types[c] == kPolyhedronCode) put_face_stream(nodes, [&](std::int64_t v) { faces.push(v); });
  });
  faces.finish();

  // The end of each polyhedron's stream, -1 for the other cells.
  ArrayStream<std::int64_t> face_offsets(sink, "type=\"Int64\" Name=\"faceoffsets\"", cells);
  std::int64_t stream_end = 0;
  grid.for_each_cell([&](std::size_t c, std::span<const std::uint64_t> nodes) {
    if (grid.types[c] != kPolyhedronCode) {
      face_offsets.push(-1);
      return;
    }
    stream_end += static_cast<std::int64_t>(face_stream_length(nodes));
    face_offsets.push(stream_end);
  });
  face_offsets.finish();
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
    put_polyhedron_cells(sink, grid);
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
