#include "io/hdf5/chunk_span.h"

#include <algorithm>
#include <string>

#include "io/hdf5/library.h"
#include "io/hdf5/object_name.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

ChunkSpan checked_chunk_span(hid_t dataset, hid_t plist, const std::vector<std::uint64_t>& extent, std::uint64_t count,
                             std::size_t stored_size) {
  hsize_t dims[H5S_MAX_RANK];
  const int rank = call([&] { return H5Pget_chunk(plist, H5S_MAX_RANK, dims); });
  std::uint64_t chunk = stored_size;
  for (int i = 0; i < rank; ++i) chunk = saturating_mul(chunk, dims[i]);
  const std::uint64_t own = saturating_mul(count, stored_size);
  if (chunk > own && chunk > kMaxChunkBytes) {
    fail_malformed("dataset " + object_name(dataset) + " is stored in chunks of " + std::to_string(chunk) +
                   " bytes, more than its " + std::to_string(own) + " bytes of values");
  }
  if (static_cast<std::size_t>(rank) != extent.size() || std::find(dims, dims + rank, hsize_t{0}) != dims + rank) {
    fail_malformed("dataset " + object_name(dataset) + " has chunks that do not fit its " +
                   std::to_string(extent.size()) + " dimensions");
  }
  return {std::vector<std::uint64_t>(dims, dims + rank), chunk};
}

}  // namespace velkran::io::hdf5
