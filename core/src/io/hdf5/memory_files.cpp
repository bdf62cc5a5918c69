#include "io/hdf5/memory_files.h"

namespace velkran::io::hdf5 {

namespace {
thread_local MemoryFiles* t_current = nullptr;
}  // namespace

MemoryFiles::MemoryFiles() : previous_(t_current) { t_current = this; }

MemoryFiles::~MemoryFiles() { t_current = previous_; }

const std::string* MemoryFiles::find(const std::string& path) const {
  const auto it = images_.find(path);
  return it == images_.end() ? nullptr : &it->second;
}

MemoryFiles* MemoryFiles::current() { return t_current; }

}  // namespace velkran::io::hdf5
