// Writing a whole HDF5 file. The library builds the file in memory; the finished image then
// replaces the target (io/file_replacement.h) once it has reached the disk, so a failure or a stop
// on the way leaves the target as it was. The library itself never writes to the disk: a file
// whose closing fails (a full disk, a file-size limit) would stay registered with it, half torn
// down, and bring the process down when the library shuts down at exit. With memory files in
// effect (memory_files.h) the image is kept there instead.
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
// naming the target when writing it fails.
std::optional<VelkranIOError> write_new_file(const std::string& path, const std::function<void(File&)>& fill);

}  // namespace velkran::io::hdf5
