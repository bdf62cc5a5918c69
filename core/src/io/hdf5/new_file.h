// Writing a whole HDF5 file. The library writes the new file of a replacement
// (io/file_replacement.h) through the descriptor driver (descriptor_driver.h), and the new file
// replaces the target only once the library has closed it and it has reached the disk: a failure
// or a stop on the way leaves the target as it was and no new file behind. The driver never
// tells the library of a failed write, so the library always closes the file completely (a file
// whose closing failed would stay registered with it, half torn down, and bring the process down
// when the library shuts down at exit); the failure it recorded is reported here instead.
//
// A target written in place that is not a regular file (a pipe, a device) cannot be written at
// random places: the file is built in memory and written to it in one stream. With memory files
// in effect (memory_files.h) the file is built in memory and kept there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "io/error.h"
#include "io/hdf5/objects.h"

namespace velkran::io::hdf5 {

// Creates the new file, runs `fill` on it and puts it in place. Failures of the layer (`Failure`
// thrown by `fill` included) come back as their error. Failures of the operating system are `Hdf`
// with the system's text: as a plain create would report them when the target cannot be created,
// naming the target when writing it fails (then also in place of any failure of the layer that
// followed).
std::optional<VelkranIOError> write_new_file(const std::string& path, const std::function<void(File&)>& fill);

}  // namespace velkran::io::hdf5
