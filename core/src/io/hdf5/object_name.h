// The path of an object inside its file, as the layer's messages name datasets and attributes.
#pragma once

#include <hdf5.h>

#include <string>

namespace velkran::io::hdf5 {

// "/a/b" for the dataset b of the group a; "?" when the library knows no path for it.
std::string object_name(hid_t id);

}  // namespace velkran::io::hdf5
