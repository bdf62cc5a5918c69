#include "io/value_list.h"

#include <algorithm>
#include <cstring>

#include "mesh/parallel.h"

namespace velkran::io {

namespace {

// Values per parallel window and per chunk inside it.
constexpr std::size_t kWindow = std::size_t{1} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 14;

// A prefix or suffix, put with one fixed-size move when it is short (the usual case: a comma
// and an indentation). The move writes kAffixRoom bytes, so the buffer keeps that much spare.
constexpr std::size_t kAffixRoom = 32;

class Affix {
 public:
  explicit Affix(std::string_view text) : text_(text) {
    if (text.size() <= kAffixRoom) std::memcpy(bytes_, text.data(), text.size());
  }
  char* put(char* p) const {
    if (text_.size() <= kAffixRoom) {
      std::memcpy(p, bytes_, kAffixRoom);
    } else {
      std::memcpy(p, text_.data(), text_.size());
    }
    return p + text_.size();
  }
  std::size_t room() const { return std::max(text_.size(), kAffixRoom); }

 private:
  char bytes_[kAffixRoom] = {};
  std::string_view text_;
};

// Formats values[begin, end) into the block, which grows to the worst case first.
template <class T, class Put>
void format_range(ValueListWriter::Block& block, std::span<const T> values, std::size_t begin, std::size_t end,
                  const ListLayout& layout, Put put) {
  const Affix first(layout.first_prefix), prefix(layout.prefix), suffix(layout.suffix);
  const std::size_t per_value = std::max(first.room(), prefix.room()) + kMaxFloatText + suffix.room();
  const std::size_t need = (end - begin) * per_value;
  if (block.capacity < need) {
    block.data = std::make_unique_for_overwrite<char[]>(need);
    block.capacity = need;
  }
  char* p = block.data.get();
  for (std::size_t i = begin; i < end; ++i) {
    p = (i == 0 ? first : prefix).put(p);
    p = put(p, values[i]);
    p = suffix.put(p);
  }
  block.size = static_cast<std::size_t>(p - block.data.get());
}

}  // namespace

template <class T, class Put>
void ValueListWriter::put_all(std::span<const T> values, const ListLayout& layout, Put put) {
  const std::size_t n = values.size();
  for (std::size_t w = 0; w < n; w += kWindow) {
    const std::size_t len = std::min(kWindow, n - w);
    // The blocks keep their storage from window to window and from list to list.
    const std::size_t chunks = mesh::chunk_count(len, kChunk);
    if (blocks_.size() < chunks) blocks_.resize(chunks);
    if (chunks == 1) {
      format_range(blocks_[0], values, w, w + len, layout, put);
    } else {
      mesh::parallel_chunks(len, kChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
        format_range(blocks_[c], values, w + b, w + e, layout, put);
      });
    }
    for (std::size_t c = 0; c < chunks; ++c) sink_.put_piece({blocks_[c].data.get(), blocks_[c].size});
  }
}

void ValueListWriter::put(std::span<const double> values, const ListLayout& layout, FloatSyntax syntax) {
  put_all(values, layout, [syntax](char* out, double v) { return put_float(out, v, syntax); });
}

void ValueListWriter::put(std::span<const std::uint64_t> values, const ListLayout& layout) {
  put_all(values, layout, [](char* out, std::uint64_t v) { return put_uint(out, v); });
}

}  // namespace velkran::io
