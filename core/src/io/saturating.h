// Sums and products of sizes taken from files, held at the largest value instead of wrapping
// around: a bound compared with them then refuses what overflows.
#pragma once

#include <cstdint>
#include <limits>

namespace velkran::io {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace velkran::io
