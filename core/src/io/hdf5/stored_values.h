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

// The most values that the storage of `dataset`, stored as `s`, holds: of one stored in chunks,
// as many as every chunk its index lists could hold inside its extent, each taken as the most a
// chunk can hold there (a chunk of 1 x 48 over 3 columns holds 3 values: the rest of it lies past
// the dataset, and is never read; where each stored chunk lies is not asked, which would take a
// library call per chunk); of any other, those its allocated storage holds (none when the storage was never
// allocated). The library counts the stored chunks by walking its index of them, which holds no
// more entries than the file has room for; the count is kept in `s` and, by the dataset's
// address, in the file's `reads` (when there are), so each dataset's index is walked once.
std::uint64_t stored_values(hid_t dataset, Storage& s, FileReads* reads);

// Refuses a read of the first `taken` values of `dataset`, stored as `s`, when more than
// kUnstoredBytes of them lie beyond what its storage holds: they would all be fill values, that
// the file declares without storing. Checked before any value is read, and cheap for a dataset of
// few values, which never walks its chunks.
void require_stored(hid_t dataset, Storage& s, std::uint64_t taken, FileReads* reads);

}  // namespace velkran::io::hdf5
