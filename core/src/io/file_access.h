// Plain files for the text formats: opening with the system's error on failure, buffered
// writing (into the new file of a `FileReplacement`), and the text sink the writers produce
// into (a string, or a file flushed in chunks).
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "io/error.h"

namespace velkran::io {

// Makes a system call (which returns a negative value and sets errno on failure) again for as
// long as a signal interrupts it; its last result.
template <class Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// A path holding a NUL byte names no file the system could open: refused up front with an
// `InvalidInput` error, so the name is never silently cut at the NUL.
std::optional<OsError> check_path(const std::string& path);

// An open file descriptor, closed when the owner goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  // Reads up to n bytes; 0 at the end of the file.
  std::variant<std::size_t, OsError> read_some(char* out, std::size_t n);
  std::optional<OsError> write_all(std::string_view bytes);
  // Size of a regular file, 0 when unknown.
  std::size_t size_hint() const;

 private:
  int fd_ = -1;
};

std::variant<FileHandle, OsError> open_for_reading(const std::string& path);

// The whole content of a file: `Io` when it cannot be opened, `Parse` with the system's text
// when reading fails.
std::variant<std::string, VelkranIOError> read_whole_file(const std::string& path);

// Where a writer's text goes: a growing string, or a file written in large chunks. The first
// failed write is kept and later writes are dropped.
class TextSink {
 public:
  TextSink() = default;
  explicit TextSink(FileHandle* file) : file_(file) { buf_.reserve(kChunk + 4096); }

  std::string& buf() { return buf_; }
  // Hands a full buffer to the file; a no-op for a string sink.
  void maybe_flush() {
    if (file_ && buf_.size() >= kChunk) flush();
  }
  void flush();
  // Appends a finished piece of text; a file sink hands a large piece to the file without
  // copying it.
  void put_piece(std::string_view piece) {
    if (!file_ || piece.size() < kChunk / 16) {
      buf_.append(piece);
      maybe_flush();
      return;
    }
    flush();
    if (!failure_) failure_ = file_->write_all(piece);
  }
  std::string take() { return std::move(buf_); }
  const std::optional<OsError>& failure() const { return failure_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  std::string buf_;
  FileHandle* file_ = nullptr;
  std::optional<OsError> failure_;
};

}  // namespace velkran::io
