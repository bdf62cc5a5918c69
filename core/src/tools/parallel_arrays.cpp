#include "tools/parallel_arrays.h"

#include <cstdlib>
#include <new>

#include "mesh/array_buffer.h"

namespace velkran::tools {

void* allocate_scratch(std::size_t bytes) {
  if (bytes < kHugePage) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
  }
  // Aligned to a huge page and a whole number of them, so that every page of the array can be one.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
  mesh::advise_huge_pages(p, rounded);
  return p;
}

void free_scratch(void* p) noexcept { std::free(p); }

}  // namespace velkran::tools
