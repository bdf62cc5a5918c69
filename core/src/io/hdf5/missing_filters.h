// Filters of a dataset's pipeline that the library in use cannot apply: neither built in nor
// registered, nor found among its plugins. A dataset stored through one fails with `Hdf` naming
// the filter: "dataset /a/b is stored through the filter lzf (32000), which the HDF5 library in
// use does not provide"; one whose stored chunks a filter the library has cannot decode (a
// damaged chunk) fails with `MalformedFile` naming the dataset.
#pragma once

#include <hdf5.h>

#include <functional>
#include <optional>
#include <string>

namespace velkran::io::hdf5 {

struct MissingFilter {
  H5Z_filter_t id;
  std::string name;  // as the file's pipeline names it; may be empty
  bool optional;     // its writer may have left it out of chunks it did not shrink
};

// The first filter of the pipeline of creation properties `plist` that the library lacks.
std::optional<MissingFilter> missing_filter(hid_t plist);

[[noreturn]] void fail_missing_filter(hid_t dataset, const MissingFilter& f);

// Runs `read` of `dataset`, of creation properties `plist`. A filter the library lacks that is
// optional may be left out of every chunk (a writer skips it where it does not shrink the chunk),
// so only a failed read tells: its failure is then the filter's. A filter the library has that
// fails on a chunk says the chunk holds something else than that filter made: the file is damaged
// there.
void read_naming_missing_filter(hid_t dataset, hid_t plist, const std::function<void()>& read);

}  // namespace velkran::io::hdf5
