#include "io/file_replacement.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

namespace velkran::io {

namespace {

// The kernel's own bound on the links followed in one lookup.
constexpr int kMaxLinks = 40;
// Room for the new file's name beside the longest target name a directory allows (255 bytes).
constexpr std::size_t kKeptNameBytes = 200;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  return retrying([&] { return ::open(path, flags, mode); });
}

int fsync_retrying(int fd) {
  return retrying([&] { return ::fsync(fd); });
}

// Whether `name` names the file whose status is `file` (false when there is no such name), or the
// system error of a look that failed for another reason.
std::variant<bool, int> names_file(const std::string& name, const struct stat& file) {
  struct stat st {};
  if (retrying([&] { return ::lstat(name.c_str(), &st); }) != 0) {
    if (errno == ENOENT) return false;
    return errno;
  }
  return st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

// Eight letters and digits that no other writer (thread or process) is likely to pick at the
// same moment; a clash only costs another try, since the new file is created exclusively.
std::string random_tag() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), static_cast<unsigned>(::getpid()), static_cast<unsigned>(now),
                       static_cast<unsigned>(now >> 32)};
    return std::mt19937_64(seed);
  }();
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = engine();
  std::string tag(8, ' ');
  for (char& c : tag) {
    c = kChars[bits % 36];
    bits /= 36;
  }
  return tag;
}

// Everything up to and including the last '/', or "" for a name in the working directory.
std::string directory_prefix(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The text of a link, or the error of reading it.
std::variant<std::string, int> read_link(const std::string& path) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = retrying([&] { return ::readlink(path.c_str(), text.data(), text.size()); });
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    if (text.size() >= (std::size_t{1} << 16)) return ENAMETOOLONG;
    text.resize(text.size() * 2);
  }
}

// Where a replacement goes: the file named at the end of the path's links, which either exists
// as the very file the path leads to, or does not exist at all.
struct Target {
  std::string path;
  std::optional<struct stat> existing;
};
// The target is written in place, as a plain open would write it.
struct InPlace {};
// The name changed between two looks (another process renamed, replaced or removed a file on
// the way, as a concurrent replacement of the same target does): look again.
struct Moved {};
// What the looks at the target found: where to write, or the system error that fails the write.
using Found = std::variant<Target, InPlace, Moved, int>;

// Looking at the target failed with `err`. The target is written in place only on the answers
// that mean the name cannot be replaced and that a plain open of the path meets again, so that
// the write fails with the open's own error, as a plain open would:
//   EACCES        a directory on the way may not be searched; from the access check, the file
//                 may not be written;
//   EPERM, EROFS  (access check) the file may not be written: an immutable file, a read-only
//                 filesystem;
//   ETXTBSY       (access check) the file is a program being run;
//   ENOTDIR       a name on the way is not a directory;
//   ENAMETOOLONG  the path or a name in it is too long;
//   ELOOP         too many symbolic links on the way.
// Any other error (EIO, ENOMEM, a stale network handle, ...) may pass before the open, which would
// then truncate the old file and leave it to the fate of the write: it fails the write instead.
Found after_failed_look(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return InPlace{};
    default:
      return err;
  }
}

Found find_target(const std::string& path) {
  struct stat followed {};
  const bool exists = retrying([&] { return ::stat(path.c_str(), &followed); }) == 0;
  if (!exists && errno != ENOENT) return after_failed_look(errno);
  // Something other than a regular file (a FIFO, a terminal, /dev/null) is written in place.
  if (exists && !S_ISREG(followed.st_mode)) return InPlace{};

  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (retrying([&] { return ::lstat(p.c_str(), &st); }) != 0) {
      if (errno != ENOENT) return after_failed_look(errno);
      if (exists) return Moved{};
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!exists || st.st_dev != followed.st_dev || st.st_ino != followed.st_ino) return Moved{};
      break;
    }
    // The plain open meets ELOOP.
    if (hops == kMaxLinks) return InPlace{};
    // Descriptor links of a process (/proc/self/fd/1, reached from /dev/stdout or /dev/fd/1)
    // name what the descriptor is open on (a pipe, a terminal, a file the process holds open):
    // writing through them must reach that very object.
    struct statfs fs {};
    const std::string dir = directory_prefix(p);
    if (retrying([&] { return ::statfs(dir.empty() ? "." : dir.c_str(), &fs); }) != 0) {
      return errno == ENOENT ? Found(Moved{}) : after_failed_look(errno);
    }
    if (fs.f_type == PROC_SUPER_MAGIC) return InPlace{};
    auto text = read_link(p);
    if (const int* err = std::get_if<int>(&text)) {
      // Gone, or no longer a link.
      return *err == ENOENT || *err == EINVAL ? Found(Moved{}) : after_failed_look(*err);
    }
    // No Linux filesystem makes an empty link; where one is found, the plain open answers it.
    const auto& link = std::get<std::string>(text);
    if (link.empty()) return InPlace{};
    p = link[0] == '/' ? link : directory_prefix(p) + link;
  }
  const std::string name = p.substr(directory_prefix(p).size());
  if (name.empty() || name == "." || name == "..") return InPlace{};
  if (!exists) return Target{p, std::nullopt};
  // A file this process may not write keeps refusing the write (its directory may well allow
  // replacing it): the plain open fails with the system's own error.
  if (retrying([&] { return ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS); }) != 0) {
    return errno == ENOENT ? Found(Moved{}) : after_failed_look(errno);
  }
  return Target{p, followed};
}

// The target as the looks find it, looked at again while its name changes under them. A name that
// never looks the same twice is one these looks cannot follow: it is written in place, as a plain
// open would write it.
Found settled_target(const std::string& path) {
  constexpr int kLooks = 4;
  Found found = Moved{};
  for (int look = 0; look < kLooks && std::holds_alternative<Moved>(found); ++look) found = find_target(path);
  if (std::holds_alternative<Moved>(found)) return InPlace{};
  return found;
}

// The start of the new file's names: hidden, beside the target, and recognisably its.
std::string new_file_stem(const std::string& target) {
  const std::string prefix = directory_prefix(target);
  return prefix + "." + target.substr(prefix.size(), kKeptNameBytes) + ".";
}

// Gives the unnamed file open as `fd` the name `name`. A call may make the link and still report
// an error: one interrupted by a signal, made again, finds the name taken by this very file, and
// a network filesystem may answer a call it carried out with an error. A file created without a
// name has a link only once one of these calls made it, and the caller tries one name until it
// fails, so after any failure the file's own link count tells whether `name` is now its name.
int link_unnamed(int fd, const std::string& name) {
  const std::string fd_link = "/proc/self/fd/" + std::to_string(fd);
  bool interrupted = false;
  for (;;) {
    if (::linkat(AT_FDCWD, fd_link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err == EINTR) {
      interrupted = true;
      continue;
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
      // Whether the link was made is not known. A name found taken after an interruption may well
      // be this file's own: the look's error then ends the commit, so that no other name is tried.
      if (!(err == EEXIST && interrupted)) errno = err;
      return -1;
    }
    if (file.st_nlink > 0) return 0;
    errno = err;
    return -1;
  }
}

// Renames the new file `from` (whose status is `file`) over `to`. A call may make the rename and
// still report an error: one interrupted by a signal, made again, finds `from` gone, and a network
// filesystem may answer a call it carried out with an error. After any failure, `to` naming the
// new file tells that the rename was made. Where that look fails, whether it was made is not
// known: the write fails with the call's error (with the look's own error where the call found
// `from` gone after an interruption), and the target holds its old bytes or the complete new file.
int rename_new_file(const std::string& from, const std::string& to, const struct stat& file) {
  bool interrupted = false;
  for (;;) {
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int err = errno;
    if (err == EINTR) {
      interrupted = true;
      continue;
    }
    const auto named = names_file(to, file);
    if (const int* look = std::get_if<int>(&named)) {
      errno = err == ENOENT && interrupted ? *look : err;
      return -1;
    }
    if (std::get<bool>(named)) return 0;
    errno = err;
    return -1;
  }
}

// A file can be created without a name and linked into its directory later only through its
// descriptor's entry under /proc.
bool unnamed_files_linkable() { return ::access("/proc/self/fd", X_OK) == 0; }

}  // namespace

FileReplacement::FileReplacement(FileReplacement&& o) noexcept
    : file_(std::move(o.file_)),
      target_(std::move(o.target_)),
      directory_(std::move(o.directory_)),
      write_path_(std::move(o.write_path_)),
      in_place_(o.in_place_),
      unnamed_(o.unnamed_),
      done_(o.done_) {
  o.done_ = true;
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  if (done_) return;
  done_ = true;
  file_ = FileHandle();
  if (!in_place_ && !unnamed_) ::unlink(write_path_.c_str());
}

std::variant<FileReplacement, OsError> FileReplacement::begin(const std::string& path, Access access) {
  if (auto bad = check_path(path)) return *bad;
  FileReplacement r;
  auto in_place = [&]() -> std::variant<FileReplacement, OsError> {
    r.in_place_ = true;
    r.target_ = r.write_path_ = path;
    if (access != Access::Path) {
      // A pipe open for reading as well would never see its reader go.
      struct stat st {};
      const bool regular = retrying([&] { return ::stat(path.c_str(), &st); }) != 0 || S_ISREG(st.st_mode);
      const int mode = access == Access::ReadWrite && regular ? O_RDWR : O_WRONLY;
      const int fd = open_retrying(path.c_str(), mode | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return OsError::from_errno(errno);
      r.file_ = FileHandle(fd);
    }
    return std::move(r);
  };

  auto found = settled_target(path);
  if (std::holds_alternative<InPlace>(found)) return in_place();
  if (const int* err = std::get_if<int>(&found)) return OsError::from_errno(*err);
  const auto* target = &std::get<Target>(found);
  r.target_ = target->path;
  const std::string prefix = directory_prefix(r.target_);
  r.directory_ = prefix.empty() ? "." : prefix;

  int fd = -1;
  int err = 0;
  const int mode = access == Access::ReadWrite ? O_RDWR : O_WRONLY;
  if (access != Access::Path && unnamed_files_linkable()) {
    fd = open_retrying(r.directory_.c_str(), O_TMPFILE | mode | O_CLOEXEC, 0666);
    if (fd >= 0) {
      r.unnamed_ = true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      err = errno;  // the filesystem knows unnamed files, so a named one fails the same way
    }
  }
  if (fd < 0 && err == 0) {
    const std::string stem = new_file_stem(r.target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      r.write_path_ = stem + random_tag() + ".tmp";
      fd = open_retrying(r.write_path_.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) err = errno;
  }
  if (fd < 0) {
    // A directory closed to new files may still hold a file this process can rewrite.
    if (target->existing && (err == EACCES || err == EPERM || err == EROFS)) return in_place();
    return OsError::from_errno(err);
  }
  r.file_ = FileHandle(fd);
  if (target->existing) {
    // Best effort: some filesystems have no permission bits to set, and only a privileged
    // process may give a file to another owner.
    (void)retrying([&] { return ::fchmod(fd, target->existing->st_mode & 0777); });
    (void)retrying([&] { return ::fchown(fd, target->existing->st_uid, target->existing->st_gid); });
  }
  // A library writer opens the file itself; the commit opens it again to flush what it holds.
  if (access == Access::Path) r.file_ = FileHandle();
  return r;
}

std::optional<OsError> FileReplacement::commit() {
  if (done_) return std::nullopt;
  if (in_place_) {
    done_ = true;
    file_ = FileHandle();
    return std::nullopt;
  }
  auto fail = [&](int err) {
    discard();
    return std::optional<OsError>(OsError::from_errno(err));
  };
  if (file_.fd() < 0) {
    const int fd = open_retrying(write_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    file_ = FileHandle(fd);
  }
  if (fsync_retrying(file_.fd()) != 0) return fail(errno);
  if (unnamed_) {
    const std::string stem = new_file_stem(target_);
    int linked = -1;
    for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
      write_path_ = stem + random_tag() + ".tmp";
      linked = link_unnamed(file_.fd(), write_path_);
      if (linked != 0 && errno != EEXIST) break;
    }
    if (linked != 0) return fail(errno);
    unnamed_ = false;  // from here on it has a name to remove on failure
  }
  struct stat written {};
  if (::fstat(file_.fd(), &written) != 0) return fail(errno);
  file_ = FileHandle();
  if (rename_new_file(write_path_, target_, written) != 0) return fail(errno);
  done_ = true;
  // The rename itself reaches the disk with the directory. A filesystem that cannot flush a
  // directory has still done the replacement, so this is not a failure of the write.
  const int dir = open_retrying(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync_retrying(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::optional<TextFileFailure> write_text_file(const std::string& path, const std::function<void(TextSink&)>& put) {
  auto begun = FileReplacement::begin(path);
  if (auto* err = std::get_if<OsError>(&begun)) return TextFileFailure{true, std::move(*err)};
  auto& target = std::get<FileReplacement>(begun);
  TextSink sink(&target.file());
  put(sink);
  sink.flush();
  // Without a commit the new text is dropped and the old file stays as it was.
  if (sink.failure()) return TextFileFailure{false, *sink.failure()};
  if (auto err = target.commit()) return TextFileFailure{false, std::move(*err)};
  return std::nullopt;
}

}  // namespace velkran::io
