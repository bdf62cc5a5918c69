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
  // The largest values first (a loop the compiler vectorises); the culprit only on failure.
  std::uint64_t largest = 0, start = 0;
  for (auto end : grid.offsets) {
    largest = std::max(largest, end - start);
    start = end;
  }
  if (largest > kMax32) mesh::stop(fmt::format("a cell of {} nodes does not fit in the 32-bit integers of a VTK legacy file", largest));
  largest = 0;
  for (auto n : grid.connectivity) largest = std::max(largest, n);
  if (largest <= kMax32) return;
  for (auto n : grid.connectivity) {
    if (n > kMax32) mesh::stop(fmt::format("the node number {} does not fit in the 32-bit integers of a VTK legacy file", n));
  }
}

void write_legacy(TextSink& sink, const GridView& grid) {
  check_legacy_fits(grid);
  const std::size_t n = grid.points.size() / 3, c = grid.types.size();
  auto& out = sink.buf();
  out += fmt::format("# vtk DataFile Version 2.0\nTest VTK File\nBINARY\n\nDATASET UNSTRUCTURED_GRID\nPOINTS {} double\n", n);
  put_values(sink, grid.points, 8, [](std::uint8_t* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put_be64(p, bits);
  });
  sink.buf() += fmt::format("\n\nCELLS {} {}\n", c, c + grid.connectivity.size());
  // Each cell's node count, then its nodes, a stretch of cells at a time.
  std::uint64_t start = 0;
  std::size_t cell = 0;
  while (cell < c) {
    const std::size_t first = cell;
    std::uint64_t values = 0, at = start;
    while (cell < c && values < (1u << 16)) {
      values += 1 + grid.offsets[cell] - at;
      at = grid.offsets[cell++];
    }
    auto& buf = sink.buf();
    const std::size_t base = buf.size();
    buf.resize(base + 4 * values);
    auto* dst = reinterpret_cast<std::uint8_t*>(buf.data() + base);
    for (std::size_t k = first; k < cell; ++k) {
      const std::uint64_t end = grid.offsets[k];
      put_be32(dst, static_cast<std::uint32_t>(end - start));
      dst += 4;
      for (auto i = start; i < end; ++i, dst += 4) put_be32(dst, static_cast<std::uint32_t>(grid.connectivity[i]));
      start = end;
    }
    sink.maybe_flush();
  }
  sink.buf() += fmt::format("\n\nCELL_TYPES {}\n", c);
  put_values(sink, grid.types, 4, [](std::uint8_t* p, std::uint8_t v) { put_be32(p, v); });
  sink.buf() += fmt::format("\n\nPOINT_DATA {}\n\nCELL_DATA {}\n", n, c);
}

}  // namespace velkran::io::vtk
