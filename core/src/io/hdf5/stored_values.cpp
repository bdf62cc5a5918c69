#include "io/hdf5/stored_values.h"

#include <algorithm>
#include <string>

#include "io/hdf5/library.h"
#include "io/hdf5/object_name.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

namespace {

// The most values one chunk holds inside the dataset: in each dimension, the chunk's extent or
// the dataset's, whichever is smaller.
std::uint64_t values_inside_a_chunk(const Storage& s) {
  std::uint64_t n = 1;
  for (std::size_t k = 0; k < s.chunk.size(); ++k) n = saturating_mul(n, std::min(s.chunk[k], s.extent[k]));
  return n;
}

// The chunks of `dataset` stored in the file, counted by the library or known to the file's
// `reads` from an earlier count of the same dataset.
std::uint64_t stored_chunks(hid_t dataset, FileReads* reads) {
  H5O_info_t object{};
  if (reads) {
    call([&] { return H5Oget_info2(dataset, &object, H5O_INFO_BASIC); });
    if (const auto known = reads->stored_chunks(object.addr)) return *known;
  }
  const Handle space(call([&] { return H5Dget_space(dataset); }));
  hsize_t chunks = 0;
  call([&] { return H5Dget_num_chunks(dataset, space.id(), &chunks); });
  if (reads) reads->keep_stored_chunks(object.addr, chunks);
  return chunks;
}

}  // namespace

std::uint64_t stored_values(hid_t dataset, Storage& s, FileReads* reads) {
  if (s.chunk_bytes == 0) return H5Dget_storage_size(dataset) / s.stored_size;
  if (!s.stored_chunks) s.stored_chunks = stored_chunks(dataset, reads);
  return saturating_mul(*s.stored_chunks, values_inside_a_chunk(s));
}

void require_stored(hid_t dataset, Storage& s, std::uint64_t taken, FileReads* reads) {
  const std::uint64_t values = std::min(taken, s.count);
  if (saturating_mul(values, s.stored_size) <= kUnstoredBytes) return;
  const std::uint64_t stored = stored_values(dataset, s, reads);
  if (values <= stored || saturating_mul(values - stored, s.stored_size) <= kUnstoredBytes) return;
  std::string holds = "its storage holds " + std::to_string(stored);
  if (s.chunk_bytes != 0) {
    const std::uint64_t chunks = *s.stored_chunks;
    holds = "its " + std::to_string(chunks) + (chunks == 1 ? " stored chunk holds at most " : " stored chunks hold at most ") +
            std::to_string(stored);
  }
  fail_malformed("dataset " + object_name(dataset) + " declares " + std::to_string(s.count) + " values, but " + holds +
                 (values == s.count ? "" : " of the " + std::to_string(values) + " read"));
}

}  // namespace velkran::io::hdf5
