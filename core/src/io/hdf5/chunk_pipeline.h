// The filters a dataset's chunks are stored through, undone by this layer rather than by the
// library. The library copies a chunk it has decoded as if the decoding had given the whole chunk,
// whatever size it gave (HDF5 1.10 checks none): a chunk that inflates to fewer bytes than the
// chunk holds, or one stored without its filters in fewer bytes, is read past the end of the
// library's buffer. Chunks are therefore read as stored and decoded here, each step checked:
//   deflate      inflates to exactly the bytes the steps after it need, the stream complete;
//   shuffle      keeps its size (one parameter: the bytes of a value);
//   fletcher32   checks and takes off its checksum, the 4 bytes at the end;
// and a chunk stored without any filter, or decoded, must hold exactly the bytes of a chunk.
// These are the filters HDF5 writers of meshes use (h5py's gzip, shuffle and fletcher32, VTK,
// meshio). A chunk stored through any other filter is not read: one the library lacks fails as
// missing_filters.h says, any other with `Hdf` naming it (the library's own decoders of those
// trust the chunk's bytes as well). A chunk that is not as its filters make it fails with
// `MalformedFile` naming the dataset and the chunk.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mesh/array_buffer.h"

namespace velkran::io::hdf5 {

// The Fletcher checksum HDF5 stores after a chunk's bytes (little-endian): big-endian 16-bit
// words, an odd last byte as the high byte of one, both sums folded to 16 bits.
std::uint32_t fletcher32(std::span<const std::byte> bytes);

// The bytes of a chunk as it goes through its filters, not cleared: each step writes its output
// whole before it is read.
using ChunkBytes = mesh::ArrayBuffer<std::byte>;

class ChunkPipeline {
 public:
  // The pipeline of `dataset`, of creation properties `plist`, for chunks of `chunk_bytes`
  // bytes. A filter that every chunk needs (not optional) and that is not read here fails at once.
  ChunkPipeline(hid_t dataset, hid_t plist, std::uint64_t chunk_bytes);

  // The most bytes a chunk may be stored in: the chunk's own when no filter applies to it (bit i
  // of `mask` set: filter i left out), a little more than the chunk through deflate.
  std::uint64_t max_stored(std::uint32_t mask) const;
  // Whether no filter applies to a chunk of filter mask `mask`.
  bool unfiltered(std::uint32_t mask) const;
  // The chunk's bytes decoded from the `n` bytes stored in `stored`, using `work` as room: as
  // many as a chunk holds, or a failure naming the dataset and the chunk (its first position `at`).
  std::span<const std::byte> decode(ChunkBytes& stored, std::uint64_t n, std::uint32_t mask,
                                    std::span<const hsize_t> at, ChunkBytes& work) const;
  // Fails with `MalformedFile` naming the dataset and the chunk at `at`, which `what`.
  [[noreturn]] void fail_chunk(std::span<const hsize_t> at, const std::string& what) const;

 private:
  // The same for a chunk that is not as its filters make it, `why`.
  [[noreturn]] void fail_undecodable(std::span<const hsize_t> at, const std::string& why) const;

  struct Filter {
    H5Z_filter_t id;
    bool optional;
    std::vector<unsigned> values;
    std::string name;
  };

  hid_t dataset_;
  std::uint64_t chunk_bytes_;
  std::vector<Filter> filters_;
};

}  // namespace velkran::io::hdf5
