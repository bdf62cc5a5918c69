// Helpers for the flat arrays of the parallel topology passes: vectors whose elements every
// pass writes before reading (so nobody pays a sequential zero fill of millions of entries), and
// prefix sums that turn per-item counts into offsets over the pool. The chunks of the sums depend
// only on the length, so the offsets are the same for every pool size.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mesh/array_buffer.h"
#include "mesh/parallel.h"

namespace velkran::tools {

// Scratch arrays of this size and more start on a huge-page boundary, and large ones are advised
// into huge pages like every large array buffer (mesh/array_buffer.h): they are filled once by
// the pool and read at random, so fewer page faults and TLB misses matter.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
void* allocate_scratch(std::size_t bytes);
void free_scratch(void* p) noexcept;

// An allocator that leaves new elements of trivial types uninitialised, in scratch memory.
template <class T>
struct NoInitAllocator : mesh::DefaultInitAllocator<T> {
  using value_type = T;
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_scratch(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { free_scratch(p); }
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
};

// A vector whose elements start undefined: every one must be written before it is read.
template <class T>
using ScratchVector = std::vector<T, NoInitAllocator<T>>;

// Long enough that the two passes cost more than their scheduling.
inline constexpr std::size_t kScanChunk = std::size_t{1} << 14;

// The n + 1 running totals of count(0), ..., count(n - 1), starting at 0: out[i] is the sum of
// the counts before i, out[n] the sum of all. count is called twice per index.
template <class Count>
std::vector<std::uint64_t> offsets_of(std::size_t n, Count&& count) {
  std::vector<std::uint64_t> out(n + 1);
  std::vector<std::uint64_t> chunk_total(mesh::chunk_count(n, kScanChunk) + 1, 0);
  mesh::parallel_chunks(n, kScanChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::uint64_t s = 0;
    for (std::size_t i = b; i < e; ++i) s += count(i);
    chunk_total[c + 1] = s;
  });
  for (std::size_t c = 1; c < chunk_total.size(); ++c) chunk_total[c] += chunk_total[c - 1];
  mesh::parallel_chunks(n, kScanChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::uint64_t s = chunk_total[c];
    for (std::size_t i = b; i < e; ++i) {
      out[i] = s;
      s += count(i);
    }
  });
  out[n] = chunk_total.back();
  return out;
}

}  // namespace velkran::tools
