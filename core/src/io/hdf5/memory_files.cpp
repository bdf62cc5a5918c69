#include "io/hdf5/memory_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "io/file_access.h"

namespace velkran::io::hdf5 {

namespace {
thread_local MemoryFiles* t_current = nullptr;
}  // namespace

int image_descriptor(const std::string& image) {
  const int fd = ::memfd_create("velkran-memory-file", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t done = 0; done < image.size();) {
    const ssize_t n = retrying([&] { return ::write(fd, image.data() + done, image.size() - done); });
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      errno = err;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

MemoryFiles::MemoryFiles() : previous_(t_current) { t_current = this; }

MemoryFiles::~MemoryFiles() { t_current = previous_; }

const std::string* MemoryFiles::find(const std::string& path) const {
  const auto it = images_.find(path);
  return it == images_.end() ? nullptr : &it->second;
}

MemoryFiles* MemoryFiles::current() { return t_current; }

}  // namespace velkran::io::hdf5
