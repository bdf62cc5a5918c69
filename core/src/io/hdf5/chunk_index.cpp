#include "io/hdf5/chunk_index.h"

#include <string>
#include <variant>

#include "io/hdf5/library.h"
#include "io/hdf5/objects.h"

namespace velkran::io::hdf5 {

namespace {

// The reason HDF5 gives when asked for a chunk that the index does not list.
constexpr const char* kNotListed = ": chunk storage is not allocated";

}  // namespace

std::uint64_t listed_chunks(hid_t dataset) {
  const Handle space(call([&] { return H5Dget_space(dataset); }));
  hsize_t chunks = 0;
  call([&] { return H5Dget_num_chunks(dataset, space.id(), &chunks); });
  return chunks;
}

std::optional<std::uint64_t> stored_chunk_bytes(hid_t dataset, const hsize_t* at) {
  LibraryLock lock;
  hsize_t size = 0;
  if (H5Dget_chunk_storage_size(dataset, at, &size) >= 0) {
    // A dataset whose storage was never allocated lists no chunk and gives 0.
    if (size == 0) return std::nullopt;
    return size;
  }
  try {
    fail_from_stack();
  } catch (const Failure& f) {
    if (is_library_failure(f) && std::get<VelkranIOError::Hdf>(f.error.value).error.message.ends_with(kNotListed)) {
      return std::nullopt;
    }
    throw;
  }
}

}  // namespace velkran::io::hdf5
