// Ordering doubles by the IEEE 754 total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN),
// for the stable angle and position sorts of the overlay, whose results must not depend on how a
// sort treats NaN or signed zeros.
//
//   total_order_key(v)            an unsigned key whose integer order is the total order of v
//   stable_sort_short(v, less)    a stable sort: insertion for up to 20 items, merging above
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace velkran::mesh {

inline std::uint64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

template <class T, class Less>
void stable_sort_short(std::vector<T>& items, Less less) {
  if (items.size() > 20) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  for (std::size_t i = 1; i < items.size(); ++i) {
    for (std::size_t j = i; j > 0 && less(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
  }
}

}  // namespace velkran::mesh
