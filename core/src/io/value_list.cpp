#include "io/value_list.h"

#include <string>
#include <vector>

#include "mesh/parallel.h"

namespace velkran::io {

namespace {

// Values per parallel window and per chunk inside it.
constexpr std::size_t kWindow = std::size_t{1} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 14;

template <class T, class Put>
void append_range(std::string& out, std::span<const T> values, std::size_t begin, std::size_t end,
                  const ListLayout& layout, Put put) {
  char num[kMaxFloatText];
  for (std::size_t i = begin; i < end; ++i) {
    out.append(i == 0 ? layout.first_prefix : layout.prefix);
    out.append(num, put(num, values[i]));
    out.append(layout.suffix);
  }
}

template <class T, class Put>
void put_all(TextSink& sink, std::span<const T> values, const ListLayout& layout, Put put) {
  const std::size_t n = values.size();
  if (n <= kChunk) {
    append_range(sink.buf(), values, 0, n, layout, put);
    sink.maybe_flush();
    return;
  }
  std::vector<std::string> pieces;
  for (std::size_t w = 0; w < n; w += kWindow) {
    const std::size_t len = std::min(kWindow, n - w);
    // The pieces keep their storage from window to window.
    pieces.resize(mesh::chunk_count(len, kChunk));
    mesh::parallel_chunks(len, kChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
      pieces[c].clear();
      pieces[c].reserve((e - b) * 24);
      append_range(pieces[c], values, w + b, w + e, layout, put);
    });
    for (const auto& p : pieces) sink.put_piece(p);
  }
}

}  // namespace

void put_values(TextSink& sink, std::span<const double> values, const ListLayout& layout, FloatSyntax syntax) {
  put_all(sink, values, layout, [syntax](char* out, double v) {
    return static_cast<std::size_t>(put_float(out, v, syntax) - out);
  });
}

void put_values(TextSink& sink, std::span<const std::uint64_t> values, const ListLayout& layout) {
  put_all(sink, values, layout,
          [](char* out, std::uint64_t v) { return static_cast<std::size_t>(put_uint(out, v) - out); });
}

}  // namespace velkran::io
