// Filters of a dataset's pipeline that chunks are stored through and that are not read: those the
// library in use lacks (neither built in nor registered, nor found among its plugins) and those
// that this layer does not decode itself (chunk_pipeline.h). A dataset whose chunks need one fails
// with `Hdf` naming the filter: "dataset /a/b is stored through the filter lzf (32000), which the
// HDF5 library in use does not provide", or "..., which this reader does not decode".
#pragma once

#include <hdf5.h>

#include <string>

namespace velkran::io::hdf5 {

[[noreturn]] void fail_filter_not_read(hid_t dataset, H5Z_filter_t id, const std::string& name);

}  // namespace velkran::io::hdf5
