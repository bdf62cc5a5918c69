// A range of a dataset's values in row-major order, cut into boxes (whole rows where it can):
// the library reads boxes of positions, not ranges of values.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <vector>

namespace velkran::io::hdf5 {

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

}  // namespace velkran::io::hdf5
