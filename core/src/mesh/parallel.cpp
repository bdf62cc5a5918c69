#include "mesh/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace velkran::mesh {

namespace {

// Upper bound on the number of chunks of one loop: enough to balance any pool we run on,
// few enough that scheduling costs nothing next to the work.
constexpr std::size_t kMaxChunks = 256;

std::size_t configured_threads() {
  if (const char* env = std::getenv("VELKRAN_NUM_THREADS")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v > 0 && v <= 4096) return static_cast<std::size_t>(v);
  }
  // The processors this process may run on (its affinity mask and CPU quota), not every
  // processor of the machine.
  return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
}

// Lets arenas of up to `threads` threads have all their workers. oneTBB caps the workers of the
// process at the processors it may use, and warns on standard error when an arena asks for more;
// a pool size asked for explicitly (the environment, `with_pool_size`) is honoured instead. The
// control lives as long as the process: releasing it at exit would race oneTBB's own teardown.
void allow_threads(std::size_t threads) {
  static std::mutex mutex;
  static tbb::global_control* allowed = nullptr;
  static std::size_t allowed_threads = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
  std::lock_guard lock(mutex);
  if (threads <= allowed_threads) return;
  // The lowest limit of the live controls holds: the wider one is made before the narrower goes.
  auto* wider = new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
  delete allowed;
  allowed = wider;
  allowed_threads = threads;
}

tbb::task_arena& process_pool() {
  static tbb::task_arena arena = [] {
    const std::size_t threads = configured_threads();
    allow_threads(threads);
    return tbb::task_arena(static_cast<int>(threads));
  }();
  return arena;
}

// Set while this thread runs work of one of our arenas (the process pool, or the arena of
// `with_pool_size`); nested loops then run in that arena. oneTBB's own thread index cannot tell:
// a thread stays attached to a default arena after its first parallel call.
thread_local int pool_depth = 0;

struct InPool {
  InPool() { ++pool_depth; }
  ~InPool() { --pool_depth; }
  InPool(const InPool&) = delete;
  InPool& operator=(const InPool&) = delete;
};

bool inside_arena() { return pool_depth > 0; }

template <class F>
void run_in_pool(F&& f) {
  if (inside_arena()) {
    f();
  } else {
    process_pool().execute([&] {
      InPool in;
      f();
    });
  }
}

std::size_t chunk_length(std::size_t n, std::size_t min_chunk) {
  return std::max<std::size_t>({min_chunk, 1, (n + kMaxChunks - 1) / kMaxChunks});
}

}  // namespace

std::size_t pool_size() {
  if (inside_arena()) return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  return static_cast<std::size_t>(process_pool().max_concurrency());
}

std::size_t chunk_count(std::size_t n, std::size_t min_chunk) {
  if (n == 0) return 0;
  const std::size_t len = chunk_length(n, min_chunk);
  return (n + len - 1) / len;
}

void parallel_chunks(std::size_t n, std::size_t min_chunk,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  const std::size_t chunks = chunk_count(n, min_chunk);
  if (chunks == 0) return;
  if (chunks == 1) {
    body(0, 0, n);
    return;
  }
  const std::size_t len = chunk_length(n, min_chunk);
  std::vector<std::exception_ptr> errors(chunks);
  run_in_pool([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t c = r.begin(); c != r.end(); ++c) {
        const std::size_t b = c * len;
        const std::size_t e = std::min(n, b + len);
        InPool in;
        try {
          body(c, b, e);
        } catch (...) {
          errors[c] = std::current_exception();
        }
      }
    });
  });
  for (auto& err : errors) {
    if (err) std::rethrow_exception(err);
  }
}

void parallel_invoke(const std::function<void()>& a, const std::function<void()>& b) {
  std::exception_ptr ea, eb;
  run_in_pool([&] {
    tbb::parallel_invoke(
        [&] {
          InPool in;
          try {
            a();
          } catch (...) {
            ea = std::current_exception();
          }
        },
        [&] {
          InPool in;
          try {
            b();
          } catch (...) {
            eb = std::current_exception();
          }
        });
  });
  if (ea) std::rethrow_exception(ea);
  if (eb) std::rethrow_exception(eb);
}

void with_pool_size(std::size_t threads, const std::function<void()>& f) {
  threads = std::max<std::size_t>(1, threads);
  allow_threads(threads);
  tbb::task_arena arena(static_cast<int>(threads));
  std::exception_ptr err;
  arena.execute([&] {
    InPool in;
    try {
      f();
    } catch (...) {
      err = std::current_exception();
    }
  });
  if (err) std::rethrow_exception(err);
}

}  // namespace velkran::mesh
