#include "mesh/array_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velkran::mesh {

namespace {

// Below this a buffer spans at most one whole huge page, and the advice is not worth its call.
constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

}  // namespace

void advise_huge_pages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < kHugePageAdviceBytes) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = (first + page - 1) & ~(page - 1);
  const auto end = (first + bytes) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace velkran::mesh
