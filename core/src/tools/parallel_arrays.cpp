#include "tools/parallel_arrays.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace velkran::tools {

void* allocate_scratch(std::size_t bytes) {
  if (bytes < kHugePage) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
  }
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
  // Only a hint: without huge pages the memory is used as it is.
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void free_scratch(void* p) noexcept { std::free(p); }

}  // namespace velkran::tools
