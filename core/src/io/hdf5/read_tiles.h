// How a read of a range of a dataset's values is cut into library calls. The library keeps
// bookkeeping of several kilobytes for every chunk one of its calls touches (the chunk's part of
// the selection, in the file and in memory), so one call over a million chunks of one value each
// would take gigabytes for megabytes of values: a read is made in calls of at most 1024 chunks.
//
// A range of values in row-major order is first cut into boxes (whole rows where it can), then
// each box into tiles that follow the chunks' edges.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace velkran::io::hdf5 {

// The most chunks one library call reads.
inline constexpr std::uint64_t kChunksPerCall = 1024;

// A box of a dataset: from `start`, `count` positions in each dimension.
struct Box {
  std::vector<hsize_t> start, count;
};

// A box of a range, `at` being the position of its first value from the range's first.
struct PlacedBox {
  Box box;
  std::uint64_t at = 0;
};

// Boxes that together hold the values [first, first + n) of a dataset of `extent` (at least one
// dimension) in row-major order: the values of each box follow each other in that order. A range
// of whole rows is one box; one that starts or ends inside a row takes a box more for each
// partial row it crosses, so there are at most 2 * rank - 1.
std::vector<PlacedBox> boxes_of(const std::vector<std::uint64_t>& extent, std::uint64_t first, std::uint64_t n);

// The number of chunks of `chunk` that a box touches.
std::uint64_t chunks_touched(const Box& box, const std::vector<std::uint64_t>& chunk);

// Calls tile(t) for boxes that together make `box`, each touching at most kChunksPerCall chunks
// of `chunk`; the box itself when the dataset is not stored in chunks (`chunk` empty). Tiles
// follow the chunks' edges and take whole rows of chunks in the last dimensions first, so each
// chunk is read by one tile, and a tile's values lie together in the box as far as they can.
void for_each_tile(const Box& box, const std::vector<std::uint64_t>& chunk, const std::function<void(const Box&)>& tile);

}  // namespace velkran::io::hdf5
