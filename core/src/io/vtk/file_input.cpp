/*
 * Serves a file's bytes through a window over either caller memory or a 64 KiB buffer refilled
 * from the handle. Text readers peek and skip inside the window. fill slides the unread bytes to
 * the front and reads behind them, and read_exact drains the window before reading the rest
 * straight into the destination. consumed_ plus begin_ gives the file position throughout.
 */
#include "io/vtk/file_input.h"

#include <cstring>

namespace velkran::io::vtk {

namespace {
constexpr std::size_t kWindow = 1 << 16;
}

// In memory the window is the whole input and file_ stays null, so fill reads nothing more.
FileInput::FileInput(std::string_view bytes) : size_(bytes.size()), window_(bytes.data()), end_(bytes.size()) {}

FileInput::FileInput(FileHandle& file, std::uint64_t size) : file_(&file), size_(size), storage_(kWindow) {
  window_ = storage_.data();
}

bool FileInput::fill() {
  // Nothing more is read once a read has failed: what follows would not belong to the same file.
  if (!file_ || failed_) return false;
  // Keep the unread bytes, then read behind them.
  const std::size_t keep = end_ - begin_;
  // e.g. with begin_ 60000 and end_ 65536, 5536 bytes move to the front and up to 60000 new bytes
  // follow them.
  std::memmove(storage_.data(), storage_.data() + begin_, keep);
  consumed_ += begin_;
  begin_ = 0;
  end_ = keep;
  auto got = file_->read_some(storage_.data() + end_, storage_.size() - end_);
  if (const auto* err = std::get_if<OsError>(&got)) {
    fail(*err);
    return false;
  }
  const auto n = std::get<std::size_t>(got);
  end_ += n;
  // A read of zero bytes is the end of the file.
  return n > 0;
}

void FileInput::fail(const OsError& err) {
  failed_ = true;
  error_ = err.text();
}

bool FileInput::looking_at(std::string_view text) {
  while (end_ - begin_ < text.size()) {
    if (!fill()) break;
  }
  return end_ - begin_ >= text.size() && std::memcmp(window_ + begin_, text.data(), text.size()) == 0;
}

bool FileInput::read_exact(std::uint8_t* dst, std::size_t n) {
  if (n == 0) return true;
  const std::size_t from_window = std::min(n, end_ - begin_);
  if (from_window > 0) std::memcpy(dst, window_ + begin_, from_window);
  begin_ += from_window;
  std::size_t done = from_window;
  if (done < n && file_ && !failed_) {
    // The rest straight from the file, past the window.
    consumed_ += begin_;
    begin_ = end_ = 0;
    while (done < n) {
      auto got = file_->read_some(reinterpret_cast<char*>(dst + done), n - done);
      if (const auto* err = std::get_if<OsError>(&got)) {
        fail(*err);
        return false;
      }
      const auto k = std::get<std::size_t>(got);
      // The file ended before n bytes; the shortfall is reported below.
      if (k == 0) break;
      done += k;
      consumed_ += k;
    }
  }
  if (done < n) {
    if (error_.empty()) error_ = "the file ends early";
    return false;
  }
  return true;
}

}  // namespace velkran::io::vtk
