#include "io/hdf5/dataset_storage.h"

#include <string>

#include "io/hdf5/chunk_span.h"
#include "io/hdf5/library.h"
#include "io/hdf5/object_name.h"
#include "io/hdf5/stored_values.h"
#include "io/hdf5/value_conversion.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

namespace {

// The largest expansion of compressed data we accept: the deflate format's limit.
constexpr std::uint64_t kMaxFilterExpansion = 1032;

}  // namespace

Storage checked_storage(hid_t dataset) {
  Storage s;
  s.plist = Handle(call([&] { return H5Dget_create_plist(dataset); }));
  const auto layout = call([&] { return H5Pget_layout(s.plist.id()); });
  if (layout == H5D_VIRTUAL || call([&] { return H5Pget_external_count(s.plist.id()); }) > 0) {
    fail_malformed("dataset " + object_name(dataset) + " keeps its values outside the file");
  }
  const Handle space(call([&] { return H5Dget_space(dataset); }));
  s.count = static_cast<std::uint64_t>(call([&] { return H5Sget_simple_extent_npoints(space.id()); }));
  const Handle type(call([&] { return H5Dget_type(dataset); }));
  require_number_type(type.id(), [&] { return "dataset " + object_name(dataset); });
  s.stored_size = H5Tget_size(type.id());  // 0 is the library's failure value
  if (s.stored_size == 0) fail_from_stack();
  hsize_t extent[H5S_MAX_RANK] = {};
  const int n = call([&] { return H5Sget_simple_extent_dims(space.id(), extent, nullptr); });
  s.extent.assign(extent, extent + n);
  if (layout == H5D_CHUNKED) {
    auto span = checked_chunk_span(dataset, s.plist.id(), s.extent, s.count, s.stored_size);
    s.chunk = std::move(span.chunk);
    s.chunk_bytes = span.bytes;
  }
  return s;
}

std::size_t checked_count(hid_t dataset, Storage& s, FileReads* reads, std::size_t memory_size, std::uint64_t taken) {
  const bool filtered = call([&] { return H5Pget_nfilters(s.plist.id()); }) > 0;
  const Handle file(call([&] { return H5Iget_file_id(dataset); }));
  hsize_t file_size = 0;
  call([&] { return H5Fget_filesize(file.id(), &file_size); });
  const std::uint64_t limit = saturating_mul(file_size, filtered ? kMaxFilterExpansion : 1);
  if (saturating_mul(s.count, s.stored_size) > limit) {
    fail_malformed("dataset " + object_name(dataset) + " declares " + std::to_string(s.count) + " values of " +
                   std::to_string(s.stored_size) + " bytes, more than its file of " + std::to_string(file_size) +
                   " bytes holds");
  }
  if (saturating_mul(s.count, memory_size) > std::numeric_limits<std::size_t>::max() / 2) {
    fail_malformed("dataset " + object_name(dataset) + " is too large to read");
  }
  require_stored(dataset, s, taken, reads);
  return static_cast<std::size_t>(s.count);
}

}  // namespace velkran::io::hdf5
