#include "mesh/array_buffer.h"

#include <cstdint>

#include "mesh/parallel.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velkran::mesh {

namespace {

// Below this a buffer spans at most one whole huge page, and the advice is not worth its call.
constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// Pages touched per chunk of the parallel first touch: 2 MiB, one huge page, per chunk at least.
constexpr std::size_t kPagesPerChunk = 512;
constexpr std::size_t kPageBytes = 4096;

}  // namespace

void prefault_pages(void* data, std::size_t bytes) {
  if (bytes < kHugePageAdviceBytes) return;
  volatile unsigned char* const first = static_cast<unsigned char*>(data);
  parallel_chunks((bytes + kPageBytes - 1) / kPageBytes, kPagesPerChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) first[k * kPageBytes] = 0;
  });
}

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
