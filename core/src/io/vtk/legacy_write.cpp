/*
 * Writes one unstructured grid as a binary VTK legacy file, and checks beforehand that the grid
 * fits the file's 32-bit cell list. Call check_legacy_fits first: write_legacy narrows every node
 * count and node number to 32 bits without checking. The points, the cell list and the cell types
 * are each appended to the sink's buffer in big-endian form, and maybe_flush is called as the
 * buffer grows so the sink can pass the output on in pieces.
 */
#include "io/vtk/legacy_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "io/vtk/byte_values.h"
#include "mesh/stop.h"

namespace velkran::io::vtk {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

// Appends big-endian copies of values, `width` bytes each, flushing the sink as it fills.
template <class T, class Put>
void put_values(TextSink& sink, std::span<const T> values, std::size_t width, Put put) {
  // Values are written 32768 at a time, so the buffer grows by at most 32768 * width bytes between
  // flush checks.
  constexpr std::size_t kChunk = 1 << 15;
  auto& out = sink.buf();
  for (std::size_t i = 0; i < values.size(); i += kChunk) {
    const std::size_t n = std::min(kChunk, values.size() - i);
    const std::size_t base = out.size();
    out.resize(base + n * width);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
    for (std::size_t k = 0; k < n; ++k) put(dst + k * width, values[i + k]);
    sink.maybe_flush();
  }
}

}  // namespace

void check_legacy_fits(const GridView& grid) {
  // Any value beyond 32 bits sets a high bit of the union of all values (a loop the compiler
  // vectorises); the culprit is looked for only then.
  const auto ends = grid.offsets;
  std::uint64_t bits = ends.empty() ? 0 : ends[0];
  // Offsets are running ends, so each difference is one cell's node count. An offset smaller than
  // the one before it wraps to a huge difference, which also sets a high bit.
  for (std::size_t i = 1; i < ends.size(); ++i) bits |= ends[i] - ends[i - 1];
  if (bits > kMax32) {
    std::uint64_t start = 0;
    for (auto end : grid.offsets) {
      if (end - start > kMax32) mesh::stop(fmt::format("a cell of {} nodes does not fit in the 32-bit integers of a VTK legacy file", end - start));
      start = end;
    }
  }
  for (const auto& run : grid.connectivity) {
    bits = 0;
    for (auto n : run) bits |= n;
    if (bits <= kMax32) continue;
    for (auto n : run) {
      if (n > kMax32) mesh::stop(fmt::format("the node number {} does not fit in the 32-bit integers of a VTK legacy file", n));
    }
  }
}

void write_legacy(TextSink& sink, const GridView& grid) {
  const std::size_t n = grid.points.size() / 3, c = grid.types.size();
  auto& out = sink.buf();
  out += fmt::format("# vtk DataFile Version 2.0\nTest VTK File\nBINARY\n\nDATASET UNSTRUCTURED_GRID\nPOINTS {} double\n", n);
  put_values(sink, grid.points, 8, [](std::uint8_t* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put_be64(p, bits);
  });
  // The size has one value per cell for its node count, plus every node: two tetrahedra give 2 + 8
  // = 10.
  sink.buf() += fmt::format("\n\nCELLS {} {}\n", c, c + grid.connectivity_size());
  // Each cell's node count, then its nodes, flushed as the buffer fills.
  constexpr std::size_t kStretch = 1 << 18;
  auto* buf = &sink.buf();
  std::size_t used = buf->size();
  buf->resize(used + kStretch);
  grid.for_each_cell([&](std::size_t, std::span<const std::uint64_t> nodes) {
    // Four bytes for the count and four per node: a hexahedron takes 4 * 9 = 36 bytes.
    const std::size_t bytes = 4 * (1 + nodes.size());
    // When the cell does not fit, trim the buffer to what was written and flush. Then fetch the
    // buffer again, since flushing may have replaced it, and grow it by at least this cell's bytes
    // so that a cell larger than kStretch still fits.
    if (used + bytes > buf->size()) {
      buf->resize(used);
      sink.maybe_flush();
      buf = &sink.buf();
      used = buf->size();
      buf->resize(used + std::max(kStretch, bytes));
    }
    auto* dst = reinterpret_cast<std::uint8_t*>(buf->data() + used);
    put_be32(dst, static_cast<std::uint32_t>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) put_be32(dst + 4 * (i + 1), static_cast<std::uint32_t>(nodes[i]));
    used += bytes;
  });
  // Drops the unused tail of the reserved space.
  buf->resize(used);
  sink.buf() += fmt::format("\n\nCELL_TYPES {}\n", c);
  put_values(sink, grid.types, 4, [](std::uint8_t* p, std::uint8_t v) { put_be32(p, v); });
  // Both sections are headers only; no arrays follow them.
  sink.buf() += fmt::format("\n\nPOINT_DATA {}\n\nCELL_DATA {}\n", n, c);
}

}  // namespace velkran::io::vtk
