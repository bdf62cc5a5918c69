// The read of one chunk's stored bytes that the calling thread asks the library for
// (H5Dread_chunk) into a buffer of ours. The library takes the number of bytes to read from the
// dataset's chunk index and never holds it to the buffer it is given, nor reports it: of a dataset
// without filters it reports the bytes of a chunk, whatever the index says, so a chunk the index
// lists with more bytes would be read past the buffer's end, and one with fewer would leave its
// end unread. The file driver (read_driver.h) therefore holds every read of raw data to the room
// of the guard in effect on its thread, refusing a larger one before it reads anything, and notes
// the bytes each asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkran::io::hdf5 {

class RawReadGuard {
 public:
  // In effect on the calling thread until it goes: raw data reads of at most `room` bytes.
  explicit RawReadGuard(std::uint64_t room);
  ~RawReadGuard();
  RawReadGuard(const RawReadGuard&) = delete;
  RawReadGuard& operator=(const RawReadGuard&) = delete;

  // The bytes the last raw data read asked for, refused or not (0 before any).
  std::uint64_t asked() const { return asked_; }
  bool refused() const { return refused_; }

  // For the file driver: whether a raw data read of `size` bytes may go on (always, without a
  // guard in effect); the guard notes it.
  static bool allow(std::size_t size) noexcept;

 private:
  std::uint64_t room_;
  std::uint64_t asked_ = 0;
  bool refused_ = false;
  RawReadGuard* previous_;
};

}  // namespace velkran::io::hdf5
