// What a dataset declares, held against what its storage holds. The library reads values never
// stored (chunks never written, storage never allocated) as the fill value, which costs the file
// nothing: a file of a few kilobytes could declare gigabytes, and every reader would take them in
// full. Writers store every value they declare; a dataset created and never written, a few fill
// values, still reads: a read may take at most 64 KiB of values beyond what the storage holds.
#pragma once

#include <hdf5.h>

#include <cstdint>

#include "io/hdf5/dataset_storage.h"
#include "io/hdf5/file_reads.h"

namespace velkran::io::hdf5 {

// The values a dataset may declare beyond those its storage holds, in bytes.
inline constexpr std::uint64_t kUnstoredBytes = std::uint64_t{64} << 10;

// Refuses a read of the first `taken` values of `dataset`, stored as `s`, when more than
// kUnstoredBytes of them lie beyond what its storage holds: they would all be fill values, that
// the file declares without storing. Checked before any value is read, and cheap for a dataset of
// few values, which never counts its chunks.
//
// A dataset not stored in chunks holds the values its allocated storage holds (none when it was
// never allocated). One stored in chunks holds, in each chunk its index lists, the values of the
// chunk that lie inside the dataset: a chunk at the end of a dimension that reaches past the
// dataset holds only its part inside (a chunk of 9 260 rows over 9 261 holds 1 row when it is the
// second). The chunks are counted by walking the index, which holds no more entries than the file
// has room for; where they lie is asked only when it matters, chunk by chunk for the chunks at the
// ends (every other holds a whole chunk): not when the listed chunks hold enough wherever they
// lie, nor when they hold too few even lying where they hold most. An index listing more chunks
// than the dataset has places for is refused. The count is kept in `s` and, by the dataset's
// address, in the file's `reads` (when there are), so each dataset's index is walked once.
void require_stored(hid_t dataset, Storage& s, std::uint64_t taken, FileReads* reads);

}  // namespace velkran::io::hdf5
