// A file driver of the HDF5 library that reads an existing file through the one descriptor it
// opens on the path, read-only, when the library opens the file.
//
// Why: the library's POSIX driver, having opened a path that is a symbolic link, looks the path
// up a second time and refuses the file when the link no longer leads to the file it opened. A
// writer replaces a file behind its links (io/file_replacement.h), so a reader meeting a write
// would fail now and then. Here the path is looked up once: a reader sees the old file or the
// new one, whole, however often the path changes meanwhile.
//
// Everything else is as through the POSIX driver:
//   - the open is a plain read-only open of the path: a missing path fails with the system's
//     error, a directory opens and fails at its first read, a FIFO waits for a writer;
//   - the file is locked as that driver locks it: a shared lock, never waited for, so a file that
//     another program holds an exclusive lock on (as an HDF5 program does while it writes into
//     it) is refused with "the file is locked by another program". The library's file-locking
//     setting holds: HDF5_USE_FILE_LOCKING=FALSE takes no lock, and where the setting says so
//     (BEST_EFFORT, or the access settings) a filesystem without locks is read unlocked;
//   - the end of the file is its length at the open; a read past it gives zeros, a short read
//     is continued, and a call a signal interrupts is made again;
//   - a failing read is a failure of the library's read, described with the system's error;
//   - closing the file leaves open whatever of it is still open (the library's weak close).
// But a read returns the file it opened or fails: in a file with a length of its own, a read that
// meets the end of the file before its length at the open, or after which the file's length or
// last write differ from the open (io/file_access.h), fails with "the file changed while it was
// read", a failure no reader skips over (library.h). Every read is checked, the last one too, so
// the check needs nothing of the formats, and a file closes without one. And a read of raw data
// larger than the room of the reading thread's guard fails before it reads (raw_read_guard.h).
// Each open is a file of its own to the library, told apart by a serial number given at the open
// (never by device and inode), so two reads of one path never share what the library keeps of a
// file, and the library never writes through this driver.
#pragma once

#include "io/hdf5/objects.h"

namespace velkran::io::hdf5 {

// Access settings under which the library opens an existing file read-only through this driver.
Handle read_access();

}  // namespace velkran::io::hdf5
