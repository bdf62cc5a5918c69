// HDF5 files held in memory instead of on the disk, for a program that reads and writes many
// small files in one process (the fuzz targets); not reachable from Python. While a
// `MemoryFiles` lives, the HDF5 formats' reads and writes on the thread that made it use its
// images: `File::open` opens the image held under the path (a path it does not hold fails as a
// missing file does) and a write (new_file.h) stores its finished image under its path. Nothing
// on the disk is read or written. An image is read as a file on the disk is, through the read
// driver (read_driver.h), from an unnamed file in memory holding it.
#pragma once

#include <map>
#include <string>

namespace velkran::io::hdf5 {

// A descriptor of a new unnamed file in memory holding `image`, for the caller to close; -1 when
// the system refuses one (errno says why).
int image_descriptor(const std::string& image);

class MemoryFiles {
 public:
  // In effect on the calling thread until it goes (one made while another is in effect stands in
  // for it meanwhile).
  MemoryFiles();
  ~MemoryFiles();
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  // Holds `image`, the bytes of a whole HDF5 file, under `path`, replacing what was there.
  void put(const std::string& path, std::string image) { images_[path] = std::move(image); }
  // The image held under `path`, or nothing.
  const std::string* find(const std::string& path) const;

  // The memory files in effect on the calling thread, or nothing.
  static MemoryFiles* current();

 private:
  std::map<std::string, std::string> images_;
  MemoryFiles* previous_;
};

}  // namespace velkran::io::hdf5
