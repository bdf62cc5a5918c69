// The one door to the HDF5 C library. Every call into the library, from any format and any
// thread, is made while holding `LibraryLock`: one process-wide re-entrant lock, so library calls
// from different threads never overlap (a thread holding the lock may take it again). The first
// holder in the process initialises the library; the first holder on each thread switches off
// the library's printing of its error stack for that thread, so nothing reaches standard error
// and every failure arrives here as a value instead.
//
// Failures travel as the exception `Failure`, which carries the `VelkranIOError` to return; the
// entry point of each format (read or write of one file) catches it and returns its error.
//   Hdf       a library failure, described from the library's error stack, or a message of
//             this layer ("ndim mismatch: expected 1, got 2");
//   Hdf5Sys   the library could not be brought up (initialisation, error reporting, access
//             settings);
//   other     variants a helper adds on its own (`MalformedFile` for a file that does not follow
//             the expected layout).
#pragma once

#include <mutex>
#include <string>

#include "io/error.h"

namespace velkran::io::hdf5 {

struct Failure {
  VelkranIOError error;
  // The file changed while it was read (`push_file_changed`): no reader goes on past this.
  bool file_changed = false;
};

// Throws `Hdf` carrying the layer's own message.
[[noreturn]] void fail(std::string message);
// Throws `MalformedFile` carrying `message`.
[[noreturn]] void fail_malformed(std::string message);
// Throws `Hdf` described from the calling thread's library error stack, then clears the stack:
// "unknown library error" when the stack is empty, "Could not get error stack" when it cannot be
// read. Call it while holding the lock, right after the failed library call.
[[noreturn]] void fail_from_stack();

// True for the failures a tolerant reader may skip over: library failures and the layer's own
// `Hdf` messages, not a malformed file, nor a file that changed while it was read.
inline bool is_library_failure(const Failure& f) { return f.error.is<VelkranIOError::Hdf>() && !f.file_changed; }

// For a file driver that finds the file changed while it was read: puts `text` on the calling
// thread's error stack as the reason of the failure it returns, marked so that `fail_from_stack`
// makes a `file_changed` failure of it. Throws nothing (it runs inside the library); the lock is
// held, and the library set up, since the library is only ever called under the lock.
void push_file_changed(const char* function, int line, const char* text) noexcept;

class LibraryLock {
 public:
  // Takes the lock; may throw `Hdf5Sys` (with the lock released) when the library cannot be set
  // up for this process or thread.
  LibraryLock();

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Runs one library call under the lock; a negative result (the library's failure value for
// identifiers, status codes and counts alike) becomes `fail_from_stack()`.
template <class F>
auto call(F&& library_call) {
  LibraryLock lock;
  auto result = library_call();
  if (result < 0) fail_from_stack();
  return result;
}

// Access settings for opening groups and datasets: links to other files are never followed, so
// a file cannot make a reader open a path it names. (Identifiers owned by the layer; never close
// them.)
std::int64_t group_access();
std::int64_t dataset_access();

}  // namespace velkran::io::hdf5
