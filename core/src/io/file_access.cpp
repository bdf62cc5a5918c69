/*
 * Implements the declared file primitives. open_for_reading opens a path and records a stamp of
 * the file. read_some checks every read against that stamp and fails once the file has changed.
 * read_rest and read_whole_file call read_some repeatedly into a growing string. write_all pushes
 * bytes out until none are left. TextSink::flush writes its buffer and keeps only the first
 * failure.
 */
#include "io/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velkran::io {

std::optional<OsError> check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return OsError{std::nullopt, "InvalidInput", "file name contained an unexpected NUL byte"};
  }
  return std::nullopt;
}

namespace {

OsError file_changed() { return OsError{std::nullopt, "Other", kFileChanged}; }

}  // namespace

std::optional<FileStamp> stamp_of(const struct stat& st) {
  // FIFOs, devices and sockets get no stamp, so read_some skips every change check for them.
  if (!S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::variant<std::optional<FileStamp>, OsError> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return OsError::from_errno(errno);
  return stamp_of(st);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    stamp_ = o.stamp_;
    read_ = o.read_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::variant<std::size_t, OsError> FileHandle::read_some(char* out, std::size_t n) {
  const ssize_t got = retrying([&] { return ::read(fd_, out, n); });
  if (got < 0) return OsError::from_errno(errno);
  if (!stamp_) return static_cast<std::size_t>(got);
  read_ += static_cast<std::uint64_t>(got);
  // A zero read before the stamped length means the file shrank. For example, with a stamp size of
  // 100 and 60 bytes read, a 0 return fails. The n > 0 test keeps a zero-length request from
  // looking like an early end.
  if (got == 0 && n > 0 && read_ < stamp_->size) return file_changed();
  // Checked after every read, so also after the last byte: a change later cannot touch what was
  // read.
  auto now = stamp_of(fd_);
  if (auto* err = std::get_if<OsError>(&now)) return std::move(*err);
  if (std::get<std::optional<FileStamp>>(now) != stamp_) return file_changed();
  return static_cast<std::size_t>(got);
}

std::optional<OsError> FileHandle::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return OsError::from_errno(errno);
    }
    // Short writes are normal: drop what went out and write the rest.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

std::size_t FileHandle::size_hint() const {
  if (stamp_) return static_cast<std::size_t>(stamp_->size);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
  return static_cast<std::size_t>(st.st_size);
}

std::variant<FileHandle, OsError> open_for_reading(const std::string& path) {
  if (auto bad = check_path(path)) return *bad;
  const int fd = retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return OsError::from_errno(errno);
  FileHandle file(fd);
  auto stamp = stamp_of(fd);
  if (auto* err = std::get_if<OsError>(&stamp)) return std::move(*err);
  file.stamp_ = std::get<std::optional<FileStamp>>(stamp);
  return file;
}

std::variant<std::string, VelkranIOError> read_whole_file(const std::string& path) {
  auto opened = open_for_reading(path);
  if (auto* err = std::get_if<OsError>(&opened)) return io_error(std::move(*err));
  return read_rest(std::get<FileHandle>(opened));
}

std::variant<std::string, VelkranIOError> read_rest(FileHandle& file) {
  std::string text;
  // The extra byte lets the final zero read happen without a resize. For a 10-byte file the buffer
  // holds 11, the first read returns 10, and the next read returns 0.
  text.resize(file.size_hint() + 1);
  std::size_t used = 0;
  for (;;) {
    // A full buffer grows from 11 to 4118 bytes, then doubles plus 4096 each time.
    if (used == text.size()) text.resize(text.size() * 2 + 4096);
    auto got = file.read_some(text.data() + used, text.size() - used);
    if (auto* err = std::get_if<OsError>(&got)) return parse_error(err->text());
    const auto n = std::get<std::size_t>(got);
    if (n == 0) break;
    used += n;
  }
  text.resize(used);
  return text;
}

void TextSink::flush() {
  if (!file_ || buf_.empty()) return;
  // The buffer is cleared even after a failure, so text produced later is dropped.
  if (!failure_) failure_ = file_->write_all(buf_);
  buf_.clear();
}

}  // namespace velkran::io
