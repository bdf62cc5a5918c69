// The pieces our two file drivers of the HDF5 library share (io/hdf5/descriptor_driver.h writes
// a new file into a descriptor, io/hdf5/read_driver.h reads an existing file through the one
// descriptor it opens): how an open file carries the driver's own state, how the library tells
// two open files apart, the end of the allocated space and of the file, the features declared and
// the registration of a driver.
//
// A driver's `State` has at least `serial` (given at the open by `next_serial`), `eoa` and `eof`.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "io/hdf5/library.h"

#if H5_VERS_MAJOR != 1 || H5_VERS_MINOR != 10
#error "our file drivers follow the file driver interface of HDF5 1.10"
#endif

namespace velkran::io::hdf5::driver_parts {

// The largest address a file offset can hold.
inline constexpr haddr_t kMaxAddress = (haddr_t{1} << 63) - 1;
// The most bytes handed to one system call (the system moves at most about 2 GiB at once).
inline constexpr std::size_t kMaxCall = std::size_t{1} << 30;

// An open file: the library's part comes first, so the library's pointer is ours.
template <class State>
struct DriverFile {
  H5FD_t pub;
  State* state;
};

// A new open file with a fresh state, or nothing when memory runs out (nothing may be thrown
// through the library); `delete_file` releases both.
template <class State>
DriverFile<State>* new_file() {
  auto* file = new (std::nothrow) DriverFile<State>{};
  if (file) file->state = new (std::nothrow) State;
  if (file && !file->state) {
    delete file;
    return nullptr;
  }
  return file;
}

template <class State>
void delete_file(DriverFile<State>* file) {
  if (!file) return;
  delete file->state;
  delete file;
}

// Puts `text` on the library's error stack as the reason of the failure the caller returns.
inline void push_error(const char* file, const char* function, int line, hid_t major, hid_t minor, const char* text) {
  H5Epush2(H5E_DEFAULT, file, function, static_cast<unsigned>(line), H5E_ERR_CLS, major, minor, "%s", text);
}

template <class State>
State& state_of(const H5FD_t* file) {
  static_assert(std::is_standard_layout_v<DriverFile<State>>);
  return *reinterpret_cast<const DriverFile<State>*>(file)->state;
}

// Each open is a file of its own to the library, told apart by this number (never by device and
// inode: a file replaced under its name, or an unnamed new file whose inode comes back for the
// next one, would be taken for the one the library already knows).
std::uint64_t next_serial();

template <class State>
int compare_files(const H5FD_t* a, const H5FD_t* b) {
  const auto x = state_of<State>(a).serial, y = state_of<State>(b).serial;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The features of the library's POSIX driver, so that the bytes on the disk are the same.
herr_t query_features(const H5FD_t*, unsigned long* flags);

template <class State>
haddr_t get_eoa(const H5FD_t* file, H5FD_mem_t) {
  return state_of<State>(file).eoa;
}

template <class State>
herr_t set_eoa(H5FD_t* file, H5FD_mem_t, haddr_t addr) {
  state_of<State>(file).eoa = addr;
  return 0;
}

template <class State>
haddr_t get_eof(const H5FD_t* file, H5FD_mem_t) {
  return state_of<State>(file).eof;
}

// The identifier of the driver `cls`, registered at its first use in each run of the library
// (the library's shutdown forgets every driver); `id` keeps it. Takes the library lock.
hid_t registered(const H5FD_class_t& cls, hid_t& id);

}  // namespace velkran::io::hdf5::driver_parts
