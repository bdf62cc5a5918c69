// What one read of a file may inflate. The library reads every chunk a dataset read touches
// whole (and decompresses it), however few of its values the read asks for, so a file can make a
// small read cost gigabytes: one chunk far larger than its values, or many datasets of small
// values each in a large chunk. Every dataset read of one opened file is charged to that file's
// budget before it is made: the bytes of the chunks it touches, and the bytes of the values it
// asks for (as the file stores them). Together the reads of a file may inflate at most 16 times
// the bytes of the values of the whole read, or 256 MiB when that is more; a read that would go
// past the bound is refused with `MalformedFile` before anything of it is inflated. The values of
// the whole read are those its reader plans before it reads anything (every dataset it will read,
// found and checked first), or the values read so far when they are more. Reads of datasets not
// stored in chunks only add their values.
#pragma once

#include <cstdint>
#include <string>

namespace velkran::io::hdf5 {

class InflationBudget {
 public:
  static constexpr std::uint64_t kRatio = 16;
  static constexpr std::uint64_t kFloor = std::uint64_t{256} << 20;

  // Charges a read that inflates `chunks` chunks of `chunk_bytes` bytes each for `values` bytes of
  // values, or refuses it: the failure names `dataset` (its path in the file).
  void charge(const std::string& dataset, std::uint64_t chunks, std::uint64_t chunk_bytes, std::uint64_t values);
  // Counts `values` bytes of values that the read will ask for.
  void plan(std::uint64_t values);

 private:
  std::uint64_t inflated_ = 0;
  std::uint64_t values_ = 0;
  std::uint64_t planned_ = 0;
};

}  // namespace velkran::io::hdf5
