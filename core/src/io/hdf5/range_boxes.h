// A range of a dataset's values in row-major order, cut into boxes (whole rows where it can):
// the library reads boxes of positions, not ranges of values. And the walk over the positions
// of a box, in the same order.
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

// Calls f(i) for every multi-index i below `count` in its first `dims` dimensions (the others
// held at 0), the last varying fastest; once when `dims` is 0, never when one of them is 0.
template <class F>
void for_each_index(const std::vector<hsize_t>& count, std::size_t dims, F&& f) {
  for (std::size_t k = 0; k < dims; ++k) {
    if (count[k] == 0) return;
  }
  std::vector<hsize_t> i(count.size(), 0);
  while (true) {
    f(i);
    std::size_t k = dims;
    while (k > 0 && ++i[k - 1] == count[k - 1]) i[--k] = 0;
    if (k == 0) return;
  }
}

// The number of chunks of `chunk` that a box touches.
std::uint64_t chunks_touched(const Box& box, const std::vector<std::uint64_t>& chunk);

}  // namespace velkran::io::hdf5
