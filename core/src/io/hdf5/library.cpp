#include "io/hdf5/library.h"

#include <hdf5.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkran::io::hdf5 {

static_assert(std::is_same_v<hid_t, std::int64_t>, "the layer stores identifiers as 64-bit integers");

namespace {

std::recursive_mutex& library_mutex() {
  static std::recursive_mutex m;
  return m;
}

// Guarded by the library lock.
bool g_initialised = false;
// Our own class of errors on the library's error stack, with the one reason it has: the file
// changed while it was read.
hid_t g_error_class = H5I_INVALID_HID;
hid_t g_error_major = H5I_INVALID_HID;
hid_t g_file_changed = H5I_INVALID_HID;
hid_t g_group_access = H5I_INVALID_HID;
hid_t g_dataset_access = H5I_INVALID_HID;
// Per thread, since threads have their own error stacks.
thread_local bool t_silenced = false;

[[noreturn]] void fail_setup(std::string what) {
  H5Eclear2(H5E_DEFAULT);
  throw Failure{VelkranIOError::Hdf5Sys{{std::move(what)}}};
}

herr_t refuse_external_link(const char*, const char*, const char*, const char*, unsigned*, hid_t, void*) {
  return -1;
}

// A link access list of the given class that refuses to follow links into other files.
hid_t access_without_external_links(hid_t cls) {
  const hid_t plist = H5Pcreate(cls);
  if (plist < 0 || H5Pset_elink_cb(plist, refuse_external_link, nullptr) < 0) {
    fail_setup("could not set up the HDF5 link access properties");
  }
  return plist;
}

struct Frame {
  std::string function;
  std::string description;
  bool file_changed;
};

herr_t collect_frame(unsigned, const H5E_error2_t* e, void* data) {
  static_cast<std::vector<Frame>*>(data)->push_back({e->func_name ? e->func_name : "", e->desc ? e->desc : "",
                                                     e->cls_id == g_error_class && e->min_num == g_file_changed});
  return 0;
}

void register_errors() {
  g_error_class = H5Eregister_class("velkran", "velkran", "1");
  if (g_error_class >= 0) g_error_major = H5Ecreate_msg(g_error_class, H5E_MAJOR, "File accessibility");
  if (g_error_major >= 0) g_file_changed = H5Ecreate_msg(g_error_class, H5E_MINOR, "File changed while read");
  if (g_file_changed < 0) fail_setup("could not set up the HDF5 error reporting");
}

}  // namespace

LibraryLock::LibraryLock() : lock_(library_mutex()) {
  if (!t_silenced) {
    if (H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) < 0) fail_setup("could not silence the HDF5 error stack");
    t_silenced = true;
  }
  if (!g_initialised) {
    if (H5open() < 0) fail_setup("could not initialise the HDF5 library");
    register_errors();
    g_initialised = true;
  }
}

void fail(std::string message) { throw Failure{hdf_error(std::move(message))}; }

void fail_malformed(std::string message) { throw Failure{malformed_file(std::move(message))}; }

void fail_from_stack() {
  LibraryLock lock;
  std::vector<Frame> frames;
  const herr_t walked = H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_frame, &frames);
  H5Eclear2(H5E_DEFAULT);
  if (walked < 0) fail("Could not get error stack");
  if (frames.empty()) fail("unknown library error");
  // The outermost frame names the call that failed, the innermost says why.
  std::string text = frames.front().function + "(): " + frames.front().description;
  if (frames.size() > 1 && !frames.back().description.empty()) text += ": " + frames.back().description;
  const bool changed = std::any_of(frames.begin(), frames.end(), [](const Frame& f) { return f.file_changed; });
  throw Failure{hdf_error(std::move(text)), changed};
}

void push_file_changed(const char* function, int line, const char* text) noexcept {
  H5Epush2(H5E_DEFAULT, __FILE__, function, static_cast<unsigned>(line), g_error_class, g_error_major, g_file_changed,
           "%s", text);
}

std::int64_t group_access() {
  LibraryLock lock;
  if (g_group_access < 0) g_group_access = access_without_external_links(H5P_GROUP_ACCESS);
  return g_group_access;
}

std::int64_t dataset_access() {
  LibraryLock lock;
  if (g_dataset_access < 0) g_dataset_access = access_without_external_links(H5P_DATASET_ACCESS);
  return g_dataset_access;
}

}  // namespace velkran::io::hdf5
