// Data-parallel loops on one process-wide work-stealing pool.
//
// The pool is created on first use with one thread per processor the process may run on, or with
// the count given by the environment variable VELKRAN_NUM_THREADS (a positive integer). Work is cut into chunks that
// depend only on the length of the loop and the minimum chunk length, never on the pool size or
// on scheduling; every chunk writes its own results, so the output of a parallel loop is
// identical to that of a sequential run. A `Stop` raised in a chunk reaches the caller; when
// several chunks stop, the one earliest in sequential order wins.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace velkran::mesh {

// Minimum number of elements per chunk of the per-element loops.
inline constexpr std::size_t kMinChunk = 200;

// Number of threads of the process-wide pool (creating it if needed).
std::size_t pool_size();

// Calls body(chunk, begin, end) for consecutive chunks covering [0, n), each at least
// `min_chunk` long (the last one may be shorter when n is), in parallel.
void parallel_chunks(std::size_t n, std::size_t min_chunk,
                     const std::function<void(std::size_t chunk, std::size_t begin, std::size_t end)>& body);

// Number of chunks `parallel_chunks` uses for a loop of length n.
std::size_t chunk_count(std::size_t n, std::size_t min_chunk);

// Calls f(i) for every i in [0, n), in parallel chunks.
template <class F>
void parallel_for(std::size_t n, F&& f, std::size_t min_chunk = kMinChunk) {
  parallel_chunks(n, min_chunk, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) f(i);
  });
}

// out[i] = f(i) for every i in [0, n), each result in its own slot.
template <class R, class F>
std::vector<R> parallel_map(std::size_t n, F&& f, std::size_t min_chunk = kMinChunk) {
  std::vector<R> out(n);
  parallel_for(n, [&](std::size_t i) { out[i] = f(i); }, min_chunk);
  return out;
}

// Each chunk appends to its own list through emit(i, list); the lists are joined in chunk order,
// so the result is what a sequential loop would append.
template <class R, class F>
std::vector<R> parallel_collect(std::size_t n, F&& emit, std::size_t min_chunk = kMinChunk) {
  std::vector<std::vector<R>> pieces(chunk_count(n, min_chunk));
  parallel_chunks(n, min_chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) emit(i, pieces[c]);
  });
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  std::vector<R> out;
  out.reserve(total);
  for (auto& p : pieces) out.insert(out.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  return out;
}

// Runs two tasks at once and returns when both are done; a stop of the first wins.
void parallel_invoke(const std::function<void()>& a, const std::function<void()>& b);

// Runs f with a pool of `threads` threads instead of the process-wide one (for tests comparing
// pool sizes).
void with_pool_size(std::size_t threads, const std::function<void()>& f);

}  // namespace velkran::mesh
