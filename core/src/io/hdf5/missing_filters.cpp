#include "io/hdf5/missing_filters.h"

#include "io/hdf5/library.h"
#include "io/hdf5/object_name.h"

namespace velkran::io::hdf5 {

void fail_filter_not_read(hid_t dataset, H5Z_filter_t id, const std::string& name) {
  LibraryLock lock;
  // The library looks among its plugins for a filter it does not have; a plugin directory it
  // cannot open fails that search, which only says the filter is not there.
  const bool lacking = H5Zfilter_avail(id) <= 0;
  H5Eclear2(H5E_DEFAULT);
  const auto number = std::to_string(id);
  fail("dataset " + object_name(dataset) + " is stored through the filter " +
       (name.empty() ? number : name + " (" + number + ")") +
       (lacking ? ", which the HDF5 library in use does not provide" : ", which this reader does not decode"));
}

}  // namespace velkran::io::hdf5
