#include "io/hdf5/missing_filters.h"

#include <cstring>
#include <variant>

#include "io/hdf5/library.h"
#include "io/hdf5/object_name.h"

namespace velkran::io::hdf5 {

std::optional<MissingFilter> missing_filter(hid_t plist) {
  const int n = call([&] { return H5Pget_nfilters(plist); });
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0, config = 0;
    std::size_t values = 0;
    char name[256] = {};
    const H5Z_filter_t id = call([&] {
      return H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &values, nullptr, sizeof name, name, &config);
    });
    // The library looks among its plugins for a filter it does not have; a plugin directory it
    // cannot open fails that search, which only says the filter is not there.
    if (H5Zfilter_avail(id) > 0) continue;
    H5Eclear2(H5E_DEFAULT);
    return MissingFilter{id, std::string(name, ::strnlen(name, sizeof name)), (flags & H5Z_FLAG_OPTIONAL) != 0};
  }
  return std::nullopt;
}

void fail_missing_filter(hid_t dataset, const MissingFilter& f) {
  const auto number = std::to_string(f.id);
  fail("dataset " + object_name(dataset) + " is stored through the filter " +
       (f.name.empty() ? number : f.name + " (" + number + ")") + ", which the HDF5 library in use does not provide");
}

void read_naming_missing_filter(hid_t dataset, hid_t plist, const std::function<void()>& read) {
  try {
    read();
  } catch (const Failure& f) {
    if (!is_library_failure(f)) throw;
    if (const auto missing = missing_filter(plist)) fail_missing_filter(dataset, *missing);
    if (f.filter_failed) {
      fail_malformed("dataset " + object_name(dataset) + " holds chunks that its filters cannot decode (" +
                     std::get<VelkranIOError::Hdf>(f.error.value).error.message + ")");
    }
    throw;
  }
}

}  // namespace velkran::io::hdf5
