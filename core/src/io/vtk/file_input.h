// The bytes of a file for a reader that mixes text and large binary arrays: text is read through
// a small window, binary arrays go straight from the file into their destination, so a large
// file is never held twice. The same reader runs over bytes already in memory.
//
// `remaining` is exact for a regular file (its size when opened): readers check every count
// against it before they allocate. A file that changes meanwhile fails the read that meets the
// change (io/file_access.h); a failed read looks like the end of the file to `peek`, so a reader's
// result stands only while `read_failed` is false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_access.h"

namespace velkran::io::vtk {

class FileInput {
 public:
  explicit FileInput(std::string_view bytes);
  // `size` is the file's size; nothing is read yet.
  FileInput(FileHandle& file, std::uint64_t size);

  // The next byte without taking it; -1 at the end.
  int peek() {
    if (begin_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(window_[begin_]);
  }
  void skip() { ++begin_; }
  // Whether the next bytes are `text` (at most 64 bytes), without taking them.
  bool looking_at(std::string_view text);
  std::uint64_t position() const { return consumed_ + begin_; }
  std::uint64_t remaining() const { return position() < size_ ? size_ - position() : 0; }
  // Copies the next n bytes to dst; false when the file ends first (the reason in `error`).
  bool read_exact(std::uint8_t* dst, std::size_t n);
  // Why the last read failed: the file ended early, or the system's failure of a read of the file
  // (`kFileChanged` for a file changed while it was read).
  const std::string& error() const { return error_; }
  // Whether a read of the file failed; nothing more is read from it then.
  bool read_failed() const { return failed_; }

 private:
  // Loads more bytes behind the window; false at the end of the file.
  bool fill();
  void fail(const OsError& err);

  FileHandle* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::vector<char> storage_;
  const char* window_ = nullptr;
  std::size_t begin_ = 0, end_ = 0;  // unread bytes of the window
  std::uint64_t consumed_ = 0;       // file bytes before the window
  std::string error_;
  bool failed_ = false;
};

}  // namespace velkran::io::vtk
