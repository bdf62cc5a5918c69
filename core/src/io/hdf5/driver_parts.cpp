#include "io/hdf5/driver_parts.h"

#include <atomic>

namespace velkran::io::hdf5::driver_parts {

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

herr_t query_features(const H5FD_t*, unsigned long* flags) {
  if (flags) {
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
  }
  return 0;
}

hid_t registered(const H5FD_class_t& cls, hid_t& id) {
  LibraryLock lock;
  if (id < 0 || H5Iget_type(id) != H5I_VFL) id = call([&] { return H5FDregister(&cls); });
  return id;
}

}  // namespace velkran::io::hdf5::driver_parts
