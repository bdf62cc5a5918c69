// Writing a whole HDF5 file as a new file that replaces the target only once it is complete
// (io/file_replacement.h): the library creates and fills the new file beside the target, closes
// it, and the replacement puts it in place after it has reached the disk. A failure or a stop on
// the way leaves the target as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "io/error.h"
#include "io/hdf5/objects.h"

namespace velkran::io::hdf5 {

// Creates the new file, runs `fill` on it and puts it in place. Failures of the layer (`Failure`
// thrown by `fill` included) and of the replacement come back as their error; the replacement's
// operating-system failures as `Hdf` with the system's text, as a plain create would report them.
std::optional<VelkranIOError> write_new_file(const std::string& path, const std::function<void(File&)>& fill);

}  // namespace velkran::io::hdf5
