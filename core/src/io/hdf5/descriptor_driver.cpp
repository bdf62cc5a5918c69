#include "io/hdf5/descriptor_driver.h"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "io/file_access.h"
#include "io/hdf5/driver_parts.h"
#include "io/hdf5/library.h"

namespace velkran::io::hdf5 {

namespace {

using driver_parts::kMaxCall;

// Metadata written after a failure is kept in pages of this many bytes.
constexpr std::size_t kPage = 4096;

// What the access settings carry to each open of a file.
struct Settings {
  int fd = -1;
  std::shared_ptr<DescriptorWrites> writes;
};

struct State {
  Settings settings;
  int fd = -1;  // the driver's own duplicate of the descriptor
  std::uint64_t serial = 0;
  haddr_t eoa = 0;
  haddr_t eof = 0;
  // Pages of the file holding the metadata written after a failure, by their first address.
  std::map<haddr_t, std::unique_ptr<char[]>> kept;

  int& error() { return settings.writes->error; }
  void record(int err) {
    if (error() == 0) error() = err;
  }

  // The bytes the disk holds at [addr, addr + size): zeros past its end, and zeros from a read
  // that fails.
  void read_disk(haddr_t addr, std::size_t size, char* out) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd, out + done, std::min(size - done, kMaxCall), static_cast<off_t>(addr + done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) record(errno);
      std::memset(out + done, 0, size - done);
      return;
    }
  }

  void read_kept(haddr_t addr, std::size_t size, char* out) const {
    if (kept.empty()) return;
    const haddr_t end = addr + size;
    for (auto it = kept.lower_bound(addr / kPage * kPage); it != kept.end() && it->first < end; ++it) {
      const haddr_t from = std::max(addr, it->first), to = std::min(end, it->first + kPage);
      if (from < to) std::memcpy(out + (from - addr), it->second.get() + (from - it->first), to - from);
    }
  }

  void keep(haddr_t addr, std::size_t size, const char* bytes) {
    const haddr_t end = addr + size;
    for (haddr_t page = addr / kPage * kPage; page < end; page += kPage) {
      auto it = kept.find(page);
      if (it == kept.end()) {
        auto held = std::make_unique<char[]>(kPage);
        read_disk(page, kPage, held.get());
        it = kept.emplace(page, std::move(held)).first;
      }
      const haddr_t from = std::max(addr, page), to = std::min(end, page + kPage);
      std::memcpy(it->second.get() + (from - page), bytes + (from - addr), to - from);
    }
  }
};

using DriverFile = driver_parts::DriverFile<State>;

State& state_of(const H5FD_t* file) { return driver_parts::state_of<State>(file); }

void* copy_settings(const void* settings) {
  return new (std::nothrow) Settings(*static_cast<const Settings*>(settings));
}

herr_t free_settings(void* settings) {
  delete static_cast<Settings*>(settings);
  return 0;
}

void* file_settings(H5FD_t* file) { return copy_settings(&state_of(file).settings); }

void push_error(int line, const char* text) {
  driver_parts::push_error(__FILE__, "open_file", line, H5E_VFL, H5E_CANTOPENFILE, text);
}

H5FD_t* open_file(const char*, unsigned flags, hid_t fapl, haddr_t) {
  const auto* settings = static_cast<const Settings*>(H5Pget_driver_info(fapl));
  if (!settings || !settings->writes) {
    push_error(__LINE__, "the access settings name no descriptor");
    return nullptr;
  }
  auto* file = driver_parts::new_file<State>();
  if (!file) {
    if (settings->writes->error == 0) settings->writes->error = ENOMEM;
    push_error(__LINE__, "out of memory");
    return nullptr;
  }
  auto* state = file->state;
  state->settings = *settings;
  state->serial = driver_parts::next_serial();
  state->fd = ::fcntl(settings->fd, F_DUPFD_CLOEXEC, 0);
  if (state->fd < 0) {
    state->record(errno);
    driver_parts::delete_file(file);
    push_error(__LINE__, "could not duplicate the descriptor");
    return nullptr;
  }
  if ((flags & H5F_ACC_TRUNC) && retrying([&] { return ::ftruncate(state->fd, 0); }) != 0) state->record(errno);
  struct stat st {};
  if (::fstat(state->fd, &st) != 0) {
    state->record(errno);
  } else {
    state->eof = static_cast<haddr_t>(st.st_size);
  }
  return &file->pub;
}

herr_t close_file(H5FD_t* file) {
  auto* f = reinterpret_cast<DriverFile*>(file);
  // Only the duplicate goes: the descriptor given stays with the replacement, which flushes and
  // commits the new file.
  if (::close(f->state->fd) != 0 && errno != EINTR) f->state->record(errno);
  driver_parts::delete_file(f);
  return 0;
}

// The library has checked the range against the end of the allocated space before it calls here.
herr_t read_file(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t addr, std::size_t size, void* buf) {
  auto& s = state_of(file);
  auto* out = static_cast<char*>(buf);
  s.read_disk(addr, size, out);
  s.read_kept(addr, size, out);
  return 0;
}

herr_t write_file(H5FD_t* file, H5FD_mem_t type, hid_t, haddr_t addr, std::size_t size, const void* buf) {
  auto& s = state_of(file);
  const auto* bytes = static_cast<const char*>(buf);
  for (std::size_t done = 0; s.error() == 0 && done < size;) {
    const ssize_t n = ::pwrite(s.fd, bytes + done, std::min(size - done, kMaxCall), static_cast<off_t>(addr + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      s.record(n == 0 ? EIO : errno);
    }
  }
  s.eof = std::max<haddr_t>(s.eof, addr + size);
  if (s.error() != 0 && type != H5FD_MEM_DRAW) {
    try {
      s.keep(addr, size, bytes);
    } catch (...) {
      // Out of memory with the write already failed: the library may read back stale metadata
      // and fail on its own, which is still better than anything thrown through it.
    }
  }
  return 0;
}

// On closing, the file's length becomes the end of its allocated space.
herr_t truncate_file(H5FD_t* file, hid_t, hbool_t) {
  auto& s = state_of(file);
  if (s.eoa == s.eof) return 0;
  if (s.error() == 0 && retrying([&] { return ::ftruncate(s.fd, static_cast<off_t>(s.eoa)); }) != 0) s.record(errno);
  s.eof = s.eoa;
  return 0;
}

const H5FD_class_t kDriver = {
    .name = "velkran-descriptor",
    .maxaddr = driver_parts::kMaxAddress,
    .fc_degree = H5F_CLOSE_STRONG,
    .terminate = nullptr,
    .sb_size = nullptr,
    .sb_encode = nullptr,
    .sb_decode = nullptr,
    .fapl_size = sizeof(Settings),
    .fapl_get = file_settings,
    .fapl_copy = copy_settings,
    .fapl_free = free_settings,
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
    .truncate = truncate_file,
    .lock = nullptr,
    .unlock = nullptr,
    .fl_map = H5FD_FLMAP_DICHOTOMY,
};

hid_t g_driver = H5I_INVALID_HID;  // under the library lock

hid_t driver() { return driver_parts::registered(kDriver, g_driver); }

}  // namespace

Handle descriptor_access(int fd, std::shared_ptr<DescriptorWrites> writes) {
  LibraryLock lock;
  Handle fapl(call([] { return H5Pcreate(H5P_FILE_ACCESS); }));
  const Settings settings{fd, std::move(writes)};
  const hid_t id = driver();
  call([&] { return H5Pset_driver(fapl.id(), id, &settings); });
  // Closing the file closes whatever of it is still open, so the file is complete once closed.
  call([&] { return H5Pset_fclose_degree(fapl.id(), H5F_CLOSE_STRONG); });
  return fapl;
}

int descriptor_write_error(std::int64_t object) {
  LibraryLock lock;
  const Handle file(call([&] { return H5Iget_file_id(object); }));
  const Handle fapl(call([&] { return H5Fget_access_plist(file.id()); }));
  if (call([&] { return H5Pget_driver(fapl.id()); }) != driver()) return 0;
  const auto* settings = static_cast<const Settings*>(H5Pget_driver_info(fapl.id()));
  return settings && settings->writes ? settings->writes->error : 0;
}

}  // namespace velkran::io::hdf5
