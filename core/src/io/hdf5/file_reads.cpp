#include "io/hdf5/file_reads.h"

namespace velkran::io::hdf5 {

std::optional<std::uint64_t> FileReads::stored_chunks(std::uint64_t address) const {
  const auto it = stored_chunks_.find(address);
  if (it == stored_chunks_.end()) return std::nullopt;
  return it->second;
}

void FileReads::keep_stored_chunks(std::uint64_t address, std::uint64_t chunks) { stored_chunks_[address] = chunks; }

}  // namespace velkran::io::hdf5
