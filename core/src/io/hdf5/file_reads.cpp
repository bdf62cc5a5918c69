#include "io/hdf5/file_reads.h"

namespace velkran::io::hdf5 {

std::shared_ptr<StoredCount> FileReads::stored(std::uint64_t address) const {
  const auto it = stored_.find(address);
  return it == stored_.end() ? nullptr : it->second;
}

void FileReads::keep(std::uint64_t address, std::shared_ptr<StoredCount> count) { stored_[address] = std::move(count); }

}  // namespace velkran::io::hdf5
