#include "io/hdf5/range_boxes.h"

#include <algorithm>

#include "io/saturating.h"

namespace velkran::io::hdf5 {

namespace {

// Cuts a range into boxes one dimension after the other: in each dimension, a partial position
// at the start, the whole positions between, a partial position at the end; each partial one is
// cut again in the next dimensions.
class BoxCutter {
 public:
  explicit BoxCutter(const std::vector<std::uint64_t>& extent)
      : extent_(extent), stride_(extent.size(), 1), box_{std::vector<hsize_t>(extent.size(), 0),
                                                         std::vector<hsize_t>(extent.begin(), extent.end())} {
    for (std::size_t k = extent.size() - 1; k > 0; --k) stride_[k - 1] = stride_[k] * extent[k];
  }

  // Cuts the values [a, e) below the positions the box holds in the dimensions before k, the
  // first of them at `at` (dimension rank - 1 has a stride of 1, so no cut goes below it).
  void cut(std::size_t k, std::uint64_t a, std::uint64_t e, std::uint64_t at) {
    const std::uint64_t s = stride_[k];
    if (a % s != 0) {
      const std::uint64_t i = a / s, end = std::min(e, (i + 1) * s);
      cut_position(k, i, a - i * s, end - i * s, at);
      at += end - a;
      a = end;
    }
    if (a < e && e / s > a / s) {
      box_.start[k] = a / s;
      box_.count[k] = e / s - a / s;
      for (std::size_t j = k + 1; j < extent_.size(); ++j) {
        box_.start[j] = 0;
        box_.count[j] = extent_[j];
      }
      boxes.push_back({box_, at});
      at += e / s * s - a;
      a = e / s * s;
    }
    if (a < e) cut_position(k, a / s, 0, e - a, at);
  }

  std::vector<PlacedBox> boxes;

 private:
  // The values [from, to) of position i of dimension k, cut in the dimensions after it.
  void cut_position(std::size_t k, std::uint64_t i, std::uint64_t from, std::uint64_t to, std::uint64_t at) {
    box_.start[k] = i;
    box_.count[k] = 1;
    cut(k + 1, from, to, at);
  }

  const std::vector<std::uint64_t>& extent_;
  std::vector<std::uint64_t> stride_;  // the values of one position of each dimension
  Box box_;                            // the positions taken in the dimensions cut so far
};

}  // namespace

std::vector<PlacedBox> boxes_of(const std::vector<std::uint64_t>& extent, std::uint64_t first, std::uint64_t n) {
  if (n == 0 || extent.empty()) return {};
  BoxCutter cutter(extent);
  cutter.cut(0, first, first + n, 0);
  return std::move(cutter.boxes);
}

std::uint64_t chunks_touched(const Box& box, const std::vector<std::uint64_t>& chunk) {
  std::uint64_t n = 1;
  for (std::size_t k = 0; k < chunk.size(); ++k) {
    n = saturating_mul(n, (box.start[k] + box.count[k] - 1) / chunk[k] - box.start[k] / chunk[k] + 1);
  }
  return n;
}

}  // namespace velkran::io::hdf5
