// What the index of a dataset stored in chunks says about them: how many chunks it lists, and
// whether it lists the chunk at a position, in how many stored bytes. Counting walks the whole
// index; one lookup takes a path down it.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <optional>

namespace velkran::io::hdf5 {

// The number of chunks of `dataset` its index lists.
std::uint64_t listed_chunks(hid_t dataset);

// The bytes the chunk of `dataset` whose first position is `at` is stored in, or nothing when the
// index does not list it (or lists it in no bytes).
std::optional<std::uint64_t> stored_chunk_bytes(hid_t dataset, const hsize_t* at);

}  // namespace velkran::io::hdf5
