// Room for the large arrays a file reader or writer fills in one go. On Linux the system is asked
// to back such buffers with huge pages (where it backs them only on request), so filling tens of
// megabytes takes a few page faults instead of thousands: the same advice NumPy gives for its own
// large arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velkran::io {

template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const auto end = begin + n * sizeof(T);
  const auto first = (begin + kHuge - 1) & ~(kHuge - 1), last = end & ~(kHuge - 1);
  // Only the whole huge pages inside the buffer; the advice is a hint, its failure harmless.
  if (n * sizeof(T) >= 2 * kHuge && last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace velkran::io
