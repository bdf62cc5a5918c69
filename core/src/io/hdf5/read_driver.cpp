#include "io/hdf5/read_driver.h"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "io/error.h"
#include "io/file_access.h"
#include "io/hdf5/driver_parts.h"
#include "io/hdf5/library.h"
#include "io/hdf5/raw_read_guard.h"

namespace velkran::io::hdf5 {

namespace {

using driver_parts::kMaxCall;

struct State {
  int fd = -1;
  std::uint64_t serial = 0;
  haddr_t eoa = 0;
  haddr_t eof = 0;
  std::string name;  // the path as opened, for messages
  // The file's length and last write at the open, when it has a length of its own: every read
  // checks the file against it.
  std::optional<FileStamp> stamp;
  // A filesystem without locks (ENOSYS) lets the file be read unlocked.
  bool ignore_missing_locks = false;
};

using DriverFile = driver_parts::DriverFile<State>;

State& state_of(const H5FD_t* file) { return driver_parts::state_of<State>(file); }

void push_error(const char* function, int line, hid_t major, hid_t minor, const char* text) {
  driver_parts::push_error(__FILE__, function, line, major, minor, text);
}

// The bytes a failed read asked for.
struct Range {
  haddr_t offset;
  std::size_t size;
};

// The same with the system's error `err` on the file `name` after `what` (and the bytes asked
// for); `what` alone when there is no memory for more: nothing may be thrown through the library.
void push_system_error(const char* function, int line, hid_t major, hid_t minor, const char* what, const char* name,
                       int err, std::optional<Range> range = std::nullopt) {
  try {
    auto text = std::string(what) + ": name = '" + name + "', errno = " + std::to_string(err) + ", error message = '" +
                OsError::from_errno(err).message + "'";
    if (range) text += ", offset = " + std::to_string(range->offset) + ", size = " + std::to_string(range->size);
    push_error(function, line, major, minor, text.c_str());
  } catch (...) {
    push_error(function, line, major, minor, what);
  }
}

// The library's file-locking setting for a filesystem without locks, as its POSIX driver takes it:
// the environment's HDF5_USE_FILE_LOCKING ("BEST_EFFORT" ignores such a filesystem, "TRUE" or "1"
// does not), else the access settings. (Whether to lock at all the library decides itself, from
// the same variable or the access settings: it never asks for a lock when locking is off.)
std::optional<bool> ignore_missing_locks(hid_t fapl) {
  if (const char* env = std::getenv("HDF5_USE_FILE_LOCKING")) {
    if (std::strcmp(env, "BEST_EFFORT") == 0) return true;
    if (std::strcmp(env, "TRUE") == 0 || std::strcmp(env, "1") == 0) return false;
  }
  hbool_t use = true, ignore = false;
  if (H5Pget_file_locking(fapl, &use, &ignore) < 0) return std::nullopt;
  return ignore != 0;
}

H5FD_t* open_file(const char* name, unsigned flags, hid_t fapl, haddr_t) {
  if (!name || !*name) {
    push_error("open_file", __LINE__, H5E_ARGS, H5E_BADVALUE, "invalid file name");
    return nullptr;
  }
  if (flags & (H5F_ACC_RDWR | H5F_ACC_CREAT | H5F_ACC_TRUNC | H5F_ACC_EXCL)) {
    push_error("open_file", __LINE__, H5E_VFL, H5E_CANTOPENFILE, "files are opened read-only here");
    return nullptr;
  }
  const int fd = retrying([&] { return ::open(name, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    push_system_error("open_file", __LINE__, H5E_FILE, H5E_CANTOPENFILE, "unable to open file", name, errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    push_system_error("open_file", __LINE__, H5E_FILE, H5E_BADFILE, "unable to fstat file", name, err);
    return nullptr;
  }
  const auto ignore = ignore_missing_locks(fapl);
  if (!ignore) {
    ::close(fd);
    push_error("open_file", __LINE__, H5E_FILE, H5E_CANTGET, "unable to get the file locking setting");
    return nullptr;
  }
  auto* file = driver_parts::new_file<State>();
  if (!file) {
    ::close(fd);
    push_error("open_file", __LINE__, H5E_RESOURCE, H5E_NOSPACE, "out of memory");
    return nullptr;
  }
  auto& s = *file->state;
  s.fd = fd;
  s.serial = driver_parts::next_serial();
  s.stamp = stamp_of(st);
  s.eof = static_cast<haddr_t>(std::max<off_t>(st.st_size, 0));
  s.ignore_missing_locks = *ignore;
  try {
    s.name = name;
  } catch (...) {
    // Out of memory for the name alone: messages go without it.
  }
  return &file->pub;
}

// Nothing was written, so nothing is lost when closing fails; the library is never told, since
// it keeps a file it could not close.
herr_t close_file(H5FD_t* file) {
  auto* f = reinterpret_cast<DriverFile*>(file);
  ::close(f->state->fd);
  driver_parts::delete_file(f);
  return 0;
}

// Fails a read of a file that another program changed since the open.
herr_t file_changed(const State& s, int line) {
  try {
    const auto text = std::string(kFileChanged) + ": name = '" + s.name + "'";
    push_file_changed("read_file", line, text.c_str());
  } catch (...) {
    push_file_changed("read_file", line, kFileChanged);
  }
  return -1;
}

// The library has checked the range against the end of the allocated space before it calls here;
// a read of raw data is held to the room of the thread's guard (raw_read_guard.h).
herr_t read_file(H5FD_t* file, H5FD_mem_t type, hid_t, haddr_t addr, std::size_t size, void* buf) {
  auto& s = state_of(file);
  if (type == H5FD_MEM_DRAW && !RawReadGuard::allow(size)) {
    push_error("read_file", __LINE__, H5E_IO, H5E_READERROR, "raw data read larger than its buffer");
    return -1;
  }
  auto* out = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retrying(
        [&] { return ::pread(s.fd, out + done, std::min(size - done, kMaxCall), static_cast<off_t>(addr + done)); });
    if (n < 0) {
      push_system_error("read_file", __LINE__, H5E_IO, H5E_READERROR, "file read failed", s.name.c_str(), errno,
                        Range{addr + done, size - done});
      return -1;
    }
    if (n == 0) {
      // The end of the file before its length at the open: the file was cut short meanwhile.
      if (s.stamp && addr + done < s.stamp->size) return file_changed(s, __LINE__);
      // Past the end of the file, inside the space the file declares: zeros.
      std::memset(out + done, 0, size - done);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Checked after every read, so also after the last byte: a change later cannot touch what was
  // read.
  if (s.stamp) {
    const auto now = stamp_of(s.fd);
    if (const auto* err = std::get_if<OsError>(&now)) {
      push_system_error("read_file", __LINE__, H5E_FILE, H5E_BADFILE, "unable to fstat file", s.name.c_str(),
                        err->code.value_or(EIO));
      return -1;
    }
    if (std::get<std::optional<FileStamp>>(now) != s.stamp) return file_changed(s, __LINE__);
  }
  return 0;
}

// The locks of the library's POSIX driver: shared for reading, exclusive for writing (never asked
// for here), never waited for. A program writing into the file in place holds an exclusive lock,
// so its file is refused rather than read while it changes.
herr_t lock_file(H5FD_t* file, hbool_t rw) {
  auto& s = state_of(file);
  if (retrying([&] { return ::flock(s.fd, (rw ? LOCK_EX : LOCK_SH) | LOCK_NB); }) == 0) return 0;
  const int err = errno;
  if (err == ENOSYS && s.ignore_missing_locks) return 0;
  push_system_error("lock_file", __LINE__, H5E_VFL, H5E_CANTLOCKFILE,
                    err == EWOULDBLOCK ? "the file is locked by another program" : "unable to lock file",
                    s.name.c_str(), err);
  return -1;
}

herr_t unlock_file(H5FD_t* file) {
  auto& s = state_of(file);
  if (retrying([&] { return ::flock(s.fd, LOCK_UN); }) == 0) return 0;
  const int err = errno;
  if (err == ENOSYS && s.ignore_missing_locks) return 0;
  push_system_error("unlock_file", __LINE__, H5E_VFL, H5E_CANTUNLOCKFILE, "unable to unlock file", s.name.c_str(),
                    err);
  return -1;
}

herr_t write_file(H5FD_t*, H5FD_mem_t, hid_t, haddr_t, std::size_t, const void*) {
  push_error("write_file", __LINE__, H5E_IO, H5E_WRITEERROR, "the file is open read-only");
  return -1;
}

const H5FD_class_t kDriver = {
    .name = "velkran-read",
    .maxaddr = driver_parts::kMaxAddress,
    .fc_degree = H5F_CLOSE_WEAK,
    .terminate = nullptr,
    .sb_size = nullptr,
    .sb_encode = nullptr,
    .sb_decode = nullptr,
    .fapl_size = 0,
    .fapl_get = nullptr,
    .fapl_copy = nullptr,
    .fapl_free = nullptr,
    .dxpl_size = 0,
    .dxpl_copy = nullptr,
    .dxpl_free = nullptr,
    .open = open_file,
    .close = close_file,
    .cmp = driver_parts::compare_files<State>,
    .query = driver_parts::query_features,
    .get_type_map = nullptr,
    .alloc = nullptr,
    .free = nullptr,
    .get_eoa = driver_parts::get_eoa<State>,
    .set_eoa = driver_parts::set_eoa<State>,
    .get_eof = driver_parts::get_eof<State>,
    .get_handle = nullptr,
    .read = read_file,
    .write = write_file,
    .flush = nullptr,
    .truncate = nullptr,
    .lock = lock_file,
    .unlock = unlock_file,
    .fl_map = H5FD_FLMAP_DICHOTOMY,
};

hid_t g_driver = H5I_INVALID_HID;  // under the library lock

hid_t driver() { return driver_parts::registered(kDriver, g_driver); }

}  // namespace

Handle read_access() {
  LibraryLock lock;
  Handle fapl(call([] { return H5Pcreate(H5P_FILE_ACCESS); }));
  const hid_t id = driver();
  call([&] { return H5Pset_driver(fapl.id(), id, nullptr); });
  return fapl;
}

}  // namespace velkran::io::hdf5
