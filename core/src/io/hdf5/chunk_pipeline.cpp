#include "io/hdf5/chunk_pipeline.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "io/hdf5/library.h"
#include "io/hdf5/missing_filters.h"
#include "io/hdf5/object_name.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

namespace {

constexpr std::uint64_t kChecksumBytes = 4;

// Whether filter i applies to a chunk of filter mask `mask` (bit i set: left out; a mask holds 32).
bool applies(std::uint32_t mask, std::size_t i) { return i >= 32 || (mask & (std::uint32_t{1} << i)) == 0; }

bool decoded_here(H5Z_filter_t id) {
  return id == H5Z_FILTER_DEFLATE || id == H5Z_FILTER_SHUFFLE || id == H5Z_FILTER_FLETCHER32;
}

// Whether the checksum stored after `n` bytes is theirs: as written now, or with the bytes of each
// half swapped, as HDF5 before 1.6.3 wrote it on little-endian machines.
bool checksum_holds(const std::byte* data, std::uint64_t n) {
  const auto* c = reinterpret_cast<const unsigned char*>(data + n);
  const std::uint32_t stored = std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 |
                               std::uint32_t{c[3]} << 24;
  const std::uint32_t sum = fletcher32({data, n});
  const std::uint32_t swapped = ((sum & 0x00ff00ffu) << 8) | ((sum & 0xff00ff00u) >> 8);
  return stored == sum || stored == swapped;
}

// Inflates `n` bytes of a zlib stream into `out`, of room for `most` bytes and one more: the bytes
// inflated, or nothing with the reason in `why` when the stream is damaged, incomplete or inflates
// to more than `most`.
std::optional<std::uint64_t> inflate_into(const std::byte* in, std::uint64_t n, std::byte* out, std::uint64_t most,
                                          std::string& why) {
  const std::uint64_t room = most + 1;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    why = "zlib cannot start";
    return std::nullopt;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in));
  z.next_out = reinterpret_cast<Bytef*>(out);
  std::uint64_t in_left = n, out_left = room;
  int status = Z_OK;
  while (status == Z_OK) {
    const uInt feed = static_cast<uInt>(std::min<std::uint64_t>(in_left, UINT_MAX));
    const uInt space = static_cast<uInt>(std::min<std::uint64_t>(out_left, UINT_MAX));
    z.avail_in = feed;
    z.avail_out = space;
    status = inflate(&z, Z_NO_FLUSH);
    in_left -= feed - z.avail_in;
    out_left -= space - z.avail_out;
    // No progress: the input ended before the stream, or the room before the output.
    if (status == Z_BUF_ERROR || (status == Z_OK && feed == z.avail_in && space == z.avail_out)) break;
  }
  inflateEnd(&z);
  if (status == Z_STREAM_END && out_left > 0) return room - out_left;
  if (out_left == 0) {
    why = "it inflates to more than " + std::to_string(most) + " bytes";
  } else if (status == Z_BUF_ERROR || status == Z_OK) {
    why = "its deflate stream ends early";
  } else {
    why = std::string("inflating it fails (") + (z.msg ? z.msg : "zlib error " + std::to_string(status)) + ")";
  }
  return std::nullopt;
}

// Puts the bytes of shuffled values back in order: byte b of value i was stored at b * values + i;
// bytes past the last whole value stay at the end.
void unshuffle(const std::byte* in, std::uint64_t n, std::uint64_t size, std::byte* out) {
  if (n == 0) return;  // an empty buffer may have no address at all
  const std::uint64_t values = n / size;
  if (size <= 1 || values <= 1) {
    std::memcpy(out, in, n);
    return;
  }
  for (std::uint64_t b = 0; b < size; ++b) {
    const std::byte* plane = in + b * values;
    std::byte* to = out + b;
    for (std::uint64_t i = 0; i < values; ++i, to += size) *to = plane[i];
  }
  std::memcpy(out + values * size, in + values * size, n - values * size);
}

}  // namespace

std::uint32_t fletcher32(std::span<const std::byte> bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint32_t sum1 = 0, sum2 = 0;
  for (std::uint64_t words = bytes.size() / 2; words > 0;) {
    // 360 words at most between folds keep both sums within 32 bits.
    std::uint64_t block = std::min<std::uint64_t>(words, 360);
    words -= block;
    for (; block > 0; --block, p += 2) {
      sum1 += (std::uint32_t{p[0]} << 8) | p[1];
      sum2 += sum1;
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  if (bytes.size() % 2 != 0) {
    sum1 += std::uint32_t{*p} << 8;
    sum2 += sum1;
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  sum1 = (sum1 & 0xffff) + (sum1 >> 16);
  sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  return (sum2 << 16) | sum1;
}

ChunkPipeline::ChunkPipeline(hid_t dataset, hid_t plist, std::uint64_t chunk_bytes)
    : dataset_(dataset), chunk_bytes_(chunk_bytes) {
  const int n = call([&] { return H5Pget_nfilters(plist); });
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0, config = 0;
    unsigned values[16] = {};
    std::size_t count = sizeof values / sizeof values[0];
    char name[256] = {};
    const H5Z_filter_t id = call([&] {
      return H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &count, values, sizeof name, name, &config);
    });
    Filter f{id, (flags & H5Z_FLAG_OPTIONAL) != 0, std::vector<unsigned>(values, values + std::min<std::size_t>(count, 16)),
             std::string(name, ::strnlen(name, sizeof name))};
    if (!f.optional && !decoded_here(id)) fail_filter_not_read(dataset, f.id, f.name);
    filters_.push_back(std::move(f));
  }
}

bool ChunkPipeline::unfiltered(std::uint32_t mask) const {
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    if (applies(mask, i)) return false;
  }
  return true;
}

std::uint64_t ChunkPipeline::max_stored(std::uint32_t mask) const {
  if (unfiltered(mask)) return chunk_bytes_;
  // Deflate adds 5 bytes to every stored block of up to 16 KiB and a few for the stream; each
  // checksum takes 4.
  return saturating_add(saturating_add(chunk_bytes_, chunk_bytes_ / 256), 64 + kChecksumBytes * filters_.size());
}

namespace {

std::string place_text(std::span<const hsize_t> at) {
  std::string place = "[";
  for (std::size_t k = 0; k < at.size(); ++k) place += (k ? ", " : "") + std::to_string(at[k]);
  return place + "]";
}

}  // namespace

void ChunkPipeline::fail_chunk(std::span<const hsize_t> at, const std::string& what) const {
  fail_malformed("dataset " + object_name(dataset_) + " holds a chunk at " + place_text(at) + " that " + what);
}

void ChunkPipeline::fail_undecodable(std::span<const hsize_t> at, const std::string& why) const {
  fail_malformed("dataset " + object_name(dataset_) + " holds chunks that its filters cannot decode (the chunk at " +
                 place_text(at) + ": " + why + ")");
}

std::span<const std::byte> ChunkPipeline::decode(ChunkBytes& stored, std::uint64_t n, std::uint32_t mask,
                                                 std::span<const hsize_t> at, ChunkBytes& work) const {
  // The size each applied filter's output must have: the input the filters after it on the way
  // back need, down to the chunk's own bytes; unknown past a filter that changes sizes freely.
  std::vector<std::optional<std::uint64_t>> out_size(filters_.size());
  std::optional<std::uint64_t> need = chunk_bytes_;
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    if (!applies(mask, i)) continue;
    out_size[i] = need;
    if (filters_[i].id == H5Z_FILTER_FLETCHER32) {
      if (need) need = *need + kChecksumBytes;
    } else if (filters_[i].id != H5Z_FILTER_SHUFFLE) {
      need.reset();
    }
  }
  ChunkBytes* in = &stored;
  ChunkBytes* out = &work;
  for (std::size_t i = filters_.size(); i-- > 0;) {
    if (!applies(mask, i)) continue;
    const Filter& f = filters_[i];
    if (!decoded_here(f.id)) fail_filter_not_read(dataset_, f.id, f.name);
    std::byte* data = in->data();
    if (f.id == H5Z_FILTER_FLETCHER32) {
      if (n < kChecksumBytes) fail_undecodable(at, "it is too short for its checksum");
      n -= kChecksumBytes;
      if (!checksum_holds(data, n)) fail_undecodable(at, "it fails its Fletcher32 checksum");
      continue;
    }
    if (f.id == H5Z_FILTER_SHUFFLE) {
      if (f.values.size() != 1 || f.values[0] == 0) fail_undecodable(at, "its shuffle filter gives no size of a value");
      out->resize(n);
      unshuffle(data, n, f.values[0], out->data());
    } else {
      // An output of unknown size (a filter applied before deflate that changes sizes) may take
      // what deflate adds to a chunk, no more.
      const std::uint64_t most = out_size[i] ? *out_size[i] : max_stored(0);
      std::string why;
      out->resize(most + 1);
      const auto inflated = inflate_into(data, n, out->data(), most, why);
      if (!inflated) fail_undecodable(at, why);
      if (out_size[i] && *inflated != *out_size[i]) {
        fail_chunk(at, "inflates to " + std::to_string(*inflated) + " bytes, not the " + std::to_string(*out_size[i]) +
                           (*out_size[i] == chunk_bytes_ ? " of a chunk" : " its other filters need"));
      }
      n = *inflated;
    }
    std::swap(in, out);
  }
  if (n != chunk_bytes_) {
    fail_chunk(at, (unfiltered(mask) ? "is stored in " : "decodes to ") + std::to_string(n) + " bytes, not the " +
                       std::to_string(chunk_bytes_) + " of a chunk");
  }
  return {in->data(), n};
}

}  // namespace velkran::io::hdf5
