// How a dataset stores its values, checked before anything of it is read: a dataset whose values
// live in other files (external storage, virtual datasets) is never read, since the file would
// choose what the reader opens; nor is one whose numbers' type cannot be converted safely
// (value_conversion.h), whose chunks the chunk-span check refuses (chunk_span.h), that declares
// more values than its file could hold (a compressed dataset may expand by the deflate limit), or
// whose values a read takes but its storage does not hold (stored_values.h). Each fails with
// `MalformedFile` naming the dataset.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "io/hdf5/file_reads.h"
#include "io/hdf5/objects.h"

namespace velkran::io::hdf5 {

struct Storage {
  Handle plist;                       // the dataset's creation properties
  std::uint64_t count = 0;            // the number of values
  std::size_t stored_size = 0;        // the bytes of one stored value
  std::vector<std::uint64_t> extent;  // of each dimension; empty for a scalar
  // Of a dataset stored in chunks: the chunk of each dimension and a chunk's bytes; empty and 0
  // for any other.
  std::vector<std::uint64_t> chunk;
  std::uint64_t chunk_bytes = 0;
  // What the stored chunks hold, once counted (stored_values.h); shared with the file's reads.
  std::shared_ptr<StoredCount> stored;
};

// The storage of `dataset`, checked as above but for the values it declares.
Storage checked_storage(hid_t dataset);

// The number of values of `dataset`, stored as `s`, checked against its file for values of
// `memory_size` bytes in memory, and the first `taken` of them (all by default) against what its
// storage holds (`require_stored`, which keeps its count in the file's `reads`).
std::size_t checked_count(hid_t dataset, Storage& s, FileReads* reads, std::size_t memory_size,
                          std::uint64_t taken = std::numeric_limits<std::uint64_t>::max());

}  // namespace velkran::io::hdf5
