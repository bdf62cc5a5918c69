// A file driver of the HDF5 library that writes a new file into a descriptor it is given (the new
// file of a replacement, io/file_replacement.h) and never tells the library that a write failed.
//
// Why: when a write fails while the library closes a file (its last flush meets a full disk or a
// file-size limit), this version of the library frees the file but keeps it registered, and its
// shutdown at process exit then closes it a second time, in freed memory: the process dies on
// its way out. The library reaches the disk only through its driver, so a driver that never
// fails keeps it off that path: every close completes, and nothing stays registered.
//
// The library must then never see anything a working disk would not show it, or it could fail
// on its own. The driver keeps the system's first error (errno) in the writer's record
// (`DescriptorWrites`), and from then on nothing more reaches the descriptor:
//   - writes report success; the end of the file moves as if they had landed;
//   - metadata written from then on is kept in memory pages, so every later read of it (the
//     library reads back metadata it evicted from its cache) returns what was written. Metadata
//     is small beside the values, and the writer stops at its next dataset write;
//   - raw values written from then on are dropped, and read back as what the disk holds (zeros
//     past its end). The library only copies raw values around a partial write (its sieve
//     buffer), it never interprets them. (The global heap of variable-length values is written
//     as raw values; this layer writes none.)
// Reads and truncates that fail are recorded the same way: the read gives zeros, the truncate
// leaves the length as it is. Nothing the library asks of the driver can fail because of the
// disk, so nothing the library does after a failure differs from a successful write but the
// values it would read back. The writer checks the record once the file is closed, reports the
// error, and never commits the new file.
//
// Each open is a file of its own to the library, told apart by a serial number given at open
// (never by device and inode: an unnamed new file's inode may come back for the next one while
// the library still knows the old file). The bytes on the disk are those the library's POSIX
// driver writes: the same feature flags and free-list map, zeros read past the end, and the
// length set to the end of the allocated space when the file is truncated on closing.
#pragma once

#include <cstdint>
#include <memory>

#include "io/hdf5/objects.h"

namespace velkran::io::hdf5 {

// What became of the writes of a file on a descriptor: the system's first error (errno), 0 while
// every write has reached the descriptor.
struct DescriptorWrites {
  int error = 0;
};

// Access settings under which the library creates its file in `fd` (open for reading and
// writing, a regular file; the driver writes through a duplicate of its own), with the record
// `writes`. Closing the file closes everything of it still open.
Handle descriptor_access(int fd, std::shared_ptr<DescriptorWrites> writes);

// The system's first error met by the writes of the file holding `object`, when that file is on
// a descriptor; 0 otherwise.
int descriptor_write_error(std::int64_t object);

}  // namespace velkran::io::hdf5
