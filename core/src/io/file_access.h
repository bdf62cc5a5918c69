// Plain files for the text formats: opening with the system's error on failure, reading that
// refuses a file changed meanwhile, buffered writing (into the new file of a `FileReplacement`),
// and the text sink the writers produce into (a string, or a file flushed in chunks).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "io/error.h"

struct stat;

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

// What a read holds on to so that it returns the file it opened: the length of the file and the
// time of its last write, to the nanosecond. A read that finds either different from what they
// were at the open, or the end of the file before that length, has met a file that another
// program changed (cut short, or rewritten in place) while it was read, and fails with
// `kFileChanged`. The time of the inode's last change is left out: it also moves when the file is
// renamed or unlinked, as our writers do when they replace a file that is being read (the reader
// keeps the old file, whole).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

inline constexpr const char* kFileChanged = "the file changed while it was read";

// The stamp of a file as `st` describes it: nothing for a file without a length of its own (a
// FIFO, a device, a socket), read as it comes. A regular file of length 0 has its stamp like any
// other: a file read just after a copy or a rewrite began may be empty yet, and the bytes that
// come meanwhile are another file's.
std::optional<FileStamp> stamp_of(const struct stat& st);
// The same for the file open at `fd`; the system's error when fstat fails.
std::variant<std::optional<FileStamp>, OsError> stamp_of(int fd);

// An open file descriptor, closed when the owner goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_), stamp_(o.stamp_), read_(o.read_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  // Reads up to n bytes; 0 at the end of the file. A file opened by `open_for_reading` with a
  // stamp is read as it was at the open or not at all: a read after which it differs from its
  // stamp, or that ends before its length, fails with `kFileChanged` (no system error number).
  std::variant<std::size_t, OsError> read_some(char* out, std::size_t n);
  std::optional<OsError> write_all(std::string_view bytes);
  // Size of a regular file, 0 when unknown; for a file opened by `open_for_reading`, its length at
  // the open.
  std::size_t size_hint() const;

 private:
  friend std::variant<FileHandle, OsError> open_for_reading(const std::string& path);

  int fd_ = -1;
  std::optional<FileStamp> stamp_;  // of a file opened for reading, taken at the open
  std::uint64_t read_ = 0;          // the bytes read so far
};

// Opens `path` read-only and takes its stamp.
std::variant<FileHandle, OsError> open_for_reading(const std::string& path);

// The whole content of a file: `Io` when it cannot be opened, `Parse` with the system's text
// when reading fails (`kFileChanged` for a file changed while it was read).
std::variant<std::string, VelkranIOError> read_whole_file(const std::string& path);
// The rest of an open file, up to its end, failing as `read_whole_file` does.
std::variant<std::string, VelkranIOError> read_rest(FileHandle& file);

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
