// The chunks of a dataset, checked against its values before any of them is read. The library
// reads and decompresses every chunk a read touches whole, however few of its values the read
// asks for: one chunk far larger than the dataset would cost its whole size for a few values. A
// dataset is read only when its chunks are no larger than its values, or else at most 64 MiB,
// and when they have one extent for each of its dimensions, none of them 0; otherwise it fails
// with `MalformedFile` naming it.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkran::io::hdf5 {

// The largest chunk read for a dataset whose values are smaller than its chunks.
inline constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{64} << 20;

struct ChunkSpan {
  std::vector<std::uint64_t> chunk;  // of each dimension
  std::uint64_t bytes = 0;           // of one chunk as stored values
};

// The chunks of `dataset`, stored in chunks by its creation properties `plist`, whose `extent`
// holds `count` values of `stored_size` bytes each; refused as above.
ChunkSpan checked_chunk_span(hid_t dataset, hid_t plist, const std::vector<std::uint64_t>& extent, std::uint64_t count,
                             std::size_t stored_size);

}  // namespace velkran::io::hdf5
