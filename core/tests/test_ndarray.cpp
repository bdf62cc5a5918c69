/*
 * Checks the copy-on-write n-dimensional arrays and the parallel loop helpers. For arrays,
 * buffer_id tells whether two arrays share storage, so the tests can see when a write or an append
 * copies and when it grows in place. They also cover views with strides, bounds and shape checks,
 * the buffer helpers, and the zeroing and huge-page advice of new buffers. The parallel tests
 * check that results come back in index order, that chunks keep a minimum length, which error
 * reaches the caller, and that a configured pool size holds for every loop.
 */
#include <gtest/gtest.h>

#include "mesh/array_buffer.h"
#include "mesh/ndarray.h"
#include "mesh/parallel.h"
#include "param_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>

using namespace velkran::mesh;
using velkran::testing::CaseName;

// A copy shares the buffer until values_mut on one side gives that side a buffer of its own, and
// the other keeps the old values.
TEST(NdArray, CopiesShareUntilOneSideWrites) {
  ArrayF64 a(Shape{2, 2}, {1, 2, 3, 4});
  ArrayF64 b = a;
  EXPECT_EQ(a.buffer_id(), b.buffer_id());
  b.values_mut()[0] = 10;
  EXPECT_NE(a.buffer_id(), b.buffer_id());
  EXPECT_EQ(a.at(0, 0), 1);
  EXPECT_EQ(b.at(0, 0), 10);
}

TEST(NdArray, ViewsSeeTheSameBufferAndNeverLaterWrites) {
  ArrayF64 a(Shape{3, 2}, {0, 1, 2, 3, 4, 5});
  // The row view shares a's buffer, so the write to a below copies a instead, and the view keeps
  // reading 2.
  const ArrayF64 row = a.index_axis0(1);
  EXPECT_EQ(row.to_vec(), (std::vector<double>{2, 3}));
  EXPECT_EQ(row.buffer_id(), a.buffer_id());
  // Index 2 of the row-major 3 by 2 values is element (1, 0).
  a.values_mut()[2] = 99;
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(a.at(1, 0), 99);
}

TEST(NdArray, StridedAndReversedViewsReadInLogicalOrder) {
  const ArrayF64 a(Shape{2, 3}, {0, 1, 2, 3, 4, 5});
  // The transpose of the 2 by 3 array is read column by column, 0, 3, 1, 4, 2, 5, though its
  // buffer is untouched.
  EXPECT_EQ(a.transposed().to_vec(), (std::vector<double>{0, 3, 1, 4, 2, 5}));
  EXPECT_FALSE(a.transposed().is_standard_layout());
  EXPECT_EQ(a.reversed_axis(0).to_vec(), (std::vector<double>{3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(a.reversed_axis(1).to_standard().to_vec(), (std::vector<double>{2, 1, 0, 5, 4, 3}));
  // Rows 1 up to 2, that is row 1 alone.
  EXPECT_EQ(a.slice_axis0(1, 2).to_vec(), (std::vector<double>{3, 4, 5}));
  ArrayF64 t = a.transposed();
  t.values_mut()[1] = -1;  // writing a strided view first makes it standard and unique
  EXPECT_EQ(t.to_vec(), (std::vector<double>{0, -1, 1, 4, 2, 5}));
  // The write copied into t's own buffer, so a still holds 3 at (1, 0).
  EXPECT_EQ(a.at(1, 0), 3);
}

TEST(NdArray, AppendingRowsIsAmortisedAndCopiesOnlyWhenShared) {
  ArrayU64 a(Shape{0, 3});
  const std::uint64_t row[3] = {1, 2, 3};
  a.push_row(row);
  const void* id = a.buffer_id();
  const ArrayU64 snapshot = a;
  // The snapshot shares the one-row buffer, so this append copies, and the snapshot keeps 1 row.
  a.push_row(row);  // shared: copies once
  EXPECT_NE(a.buffer_id(), id);
  EXPECT_EQ(snapshot.dim(0), 1u);
  const void* grown = a.buffer_id();
  for (int i = 0; i < 1000; ++i) a.push_row(row);
  EXPECT_EQ(a.buffer_id(), grown);  // unique: grows in place
  EXPECT_EQ(a.dim(0), 1002u);
  // After 1002 appends the rows are still packed, three values per row.
  EXPECT_EQ(a.strides(), (Strides{3, 1}));
}

TEST(NdArray, BadIndicesAndShapesStop) {
  const ArrayF64 a(Shape{2, 2}, {1, 2, 3, 4});
  EXPECT_THROW(a.at(2, 0), Stop);
  EXPECT_THROW(a.row(5), Stop);
  // Single-index access needs a one-axis array.
  EXPECT_THROW(a[0], Stop);  // two axes
  EXPECT_THROW(ArrayF64(Shape{3}, {1, 2}), Stop);
  // 2^40 times 2^40 values is 2^80, more than a 64-bit size can count, so the shape is refused and
  // nothing is allocated.
  EXPECT_THROW(ArrayF64(Shape{std::size_t(1) << 40, std::size_t(1) << 40}), Stop);
  ArrayU64 b(Shape{0, 2});
  const std::uint64_t row[3] = {1, 2, 3};
  // A 3-value row does not fit 2 columns; the array stays empty.
  EXPECT_THROW(b.push_row(row), Stop);
  EXPECT_EQ(b.dim(0), 0u);
}

TEST(ArrayBuffer, ReservingKeepsTheValuesAndGrowsOnlyWhenShort) {
  std::vector<std::uint64_t> v = {4, 5, 6};
  reserve_buffer(v, 1000);
  EXPECT_EQ(v, (std::vector<std::uint64_t>{4, 5, 6}));
  EXPECT_GE(v.capacity(), 1000u);
  const auto* data = v.data();
  reserve_buffer(v, 10);
  // A request below the capacity keeps the same storage.
  EXPECT_EQ(v.data(), data);
  EXPECT_EQ(zeroed_buffer<double>(0).size(), 0u);
}

// Buffers fill only where asked: the memory of a freed buffer of non-zero values, which the next
// allocation of that size usually gets back, must not show through an array said to be zeros.
TEST(ArrayBuffer, ZeroFilledArraysShowNoEarlierValues) {
  // 4096 doubles, 32 KiB; each scribble fills and frees a buffer of that size with 7.0 just before
  // a zero check.
  constexpr std::size_t n = 4096;
  const auto all_zero = [](std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
  };
  const auto scribble = [] { (void)filled_buffer<double>(n, 7.0); };
  scribble();
  EXPECT_TRUE(all_zero(ArrayF64(Shape{n}).values()));
  scribble();
  EXPECT_TRUE(all_zero(zeroed_buffer<double>(n)));
  scribble();
  ArrayBuffer<double> grown;
  grown.resize(n, 0.0);
  EXPECT_TRUE(all_zero(grown));
  // for_overwrite promises no values, so only its shape and layout are checked.
  const auto fresh = ArrayF64::for_overwrite(Shape{64, 64});
  EXPECT_EQ(fresh.shape(), (Shape{64, 64}));
  EXPECT_TRUE(fresh.is_unique() && fresh.is_standard_layout());
}

namespace {

// The memory-map flags ("rd wr ... hg") of the mapping that holds `p`, from /proc/self/smaps;
// nothing where the kernel does not list them.
std::optional<std::string> mapping_flags(const void* p) {
  // Lines of the form "lo-hi ..." in hex open a mapping; any other line is a field of the mapping
  // opened last.
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      // Ranges are half-open, so an address equal to hi belongs to the next mapping.
      inside = lo <= at && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // A space is added so that every flag, the last included, is followed by one, and a search
      // for " hg " finds it wherever it stands.
      return line + " ";
    }
  }
  return std::nullopt;
}

constexpr std::size_t kLarge = std::size_t{1} << 20;  // 8 MiB of values

// Values 0, 1, 2, 0, 1, 2, ... written over every value of `a`.
ArrayF64 written(ArrayF64 a) {
  auto v = a.values_mut();
  // For example index 4099 gets 4099 % 3 = 1.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 3);
  return a;
}

// The same in a new zero-filled array of the given shape.
ArrayF64 pattern(Shape shape) { return written(ArrayF64(std::move(shape))); }

// One way of making a large array: name is printed for the case, and make builds the array.
struct LargeArrayCase {
  const char* name;
  std::function<ArrayF64()> make;
  friend void PrintTo(const LargeArrayCase& c, std::ostream* os) { *os << c.name; }
};

class LargeArrays : public testing::TestWithParam<LargeArrayCase> {};

}  // namespace

// Every path that makes a new large buffer advises it into huge pages, and the values are the
// ones that path always gave.
TEST_P(LargeArrays, FreshBuffersAreAdvisedIntoHugePages) {
  const ArrayF64 a = GetParam().make();
  ASSERT_EQ(a.size(), kLarge);
  // The step of 4099 samples 256 positions across the 2^20 values.
  for (std::size_t i = 0; i < kLarge; i += 4099) ASSERT_EQ(a.data()[i], static_cast<double>(i % 3)) << i;
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  // The middle of the array, well inside the mapping that holds its values.
  const auto flags = mapping_flags(a.data() + kLarge / 2);
  if (!thp || !flags) GTEST_SKIP() << "no transparent huge pages or no mapping flags on this system";
  EXPECT_NE(flags->find(" hg "), std::string::npos) << *flags;
}

INSTANTIATE_TEST_SUITE_P(
    NdArray, LargeArrays,
    testing::Values(
        LargeArrayCase{"zero_filled", [] { return pattern(Shape{kLarge}); }},
        LargeArrayCase{"for_overwrite", [] { return written(ArrayF64::for_overwrite(Shape{kLarge})); }},
        LargeArrayCase{"deep_copy", [] { return pattern(Shape{kLarge}).deep_copy(); }},
        LargeArrayCase{"written_while_shared",
                       [] {
                         // keep shares the buffer, so this write forces a new one; index 0 holds 0
                         // either way, so the pattern stays.
                         ArrayF64 a = pattern(Shape{kLarge});
                         const ArrayF64 keep = a;
                         a.values_mut()[0] = 0;
                         return a;
                       }},
        LargeArrayCase{"grown_by_appending",
                       [] {
                         ArrayF64 a = pattern(Shape{kLarge / 2});
                         std::vector<double> rest(kLarge / 2);
                         // The pattern continues from the first half: 524288 % 3 = 2, so rest
                         // starts 2, 0, 1.
                         for (std::size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<double>((kLarge / 2 + i) % 3);
                         a.extend(rest);
                         return a;
                       }}),
    CaseName{});

// Both helpers must give the sequential result for 1, 2 and 8 threads: squares in index order, and
// the 50000 even indices sorted.
TEST(Parallel, ResultsLandInSequentialOrderForEveryPoolSize) {
  const std::size_t n = 100000;
  std::vector<std::uint64_t> expected(n);
  for (std::size_t i = 0; i < n; ++i) expected[i] = i * i;
  for (std::size_t threads : {1, 2, 8}) {
    with_pool_size(threads, [&] {
      EXPECT_EQ(parallel_map<std::uint64_t>(n, [](std::size_t i) { return i * i; }), expected);
      const auto evens = parallel_collect<std::uint64_t>(n, [](std::size_t i, std::vector<std::uint64_t>& out) {
        if (i % 2 == 0) out.push_back(i);
      });
      ASSERT_EQ(evens.size(), n / 2);
      EXPECT_TRUE(std::is_sorted(evens.begin(), evens.end()));
    });
  }
}

TEST(Parallel, ChunksRespectTheMinimumLength) {
  std::vector<std::size_t> lengths(chunk_count(1000, 200));
  // Each call gets its chunk number and the half-open range [b, e) of that chunk.
  parallel_chunks(1000, 200, [&](std::size_t c, std::size_t b, std::size_t e) { lengths[c] = e - b; });
  // The last chunk is left out: with 399 items and a minimum of 200 there are 2 chunks, so one of
  // them is shorter than 200.
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_GE(lengths[i], 200u);
  EXPECT_EQ(chunk_count(399, 200), 2u);
  EXPECT_EQ(chunk_count(0, 200), 0u);
}

// Both 50000 and 90000 stop; the caller must get the message of the lower index, whichever thread
// fails first.
TEST(Parallel, TheEarliestStopReachesTheCaller) {
  try {
    parallel_for(100000, [](std::size_t i) {
      if (i == 50000 || i == 90000) stop("failed at " + std::to_string(i));
    });
    FAIL();
  } catch (const Stop& s) {
    EXPECT_STREQ(s.what(), "failed at 50000");
  }
}

TEST(Parallel, EveryLoopRunsOnTheConfiguredPool) {
  // The pool size holds for every loop of the process, not only the first one.
  for (int round = 0; round < 3; ++round) {
    std::set<std::thread::id> seen;
    std::mutex m;
    with_pool_size(1, [&] {
      parallel_for(100000, [&](std::size_t) {
        std::lock_guard<std::mutex> lock(m);
        seen.insert(std::this_thread::get_id());
      });
    });
    EXPECT_EQ(seen.size(), 1u);
  }
  // A loop outside any scoped size, so the scoped size below is checked after the default pool has
  // run.
  parallel_for(1000, [](std::size_t) {});
  std::size_t inner = 0;
  with_pool_size(2, [&] { inner = pool_size(); });
  EXPECT_EQ(inner, 2u);
}

// The environment variable sets the pool size; each round may use no more threads than that, and
// pool_size must report it.
TEST(Parallel, EnvironmentSetsThePoolSizeOfEveryLoop) {
  const char* env = std::getenv("VELKRAN_NUM_THREADS");
  if (!env) GTEST_SKIP() << "run with VELKRAN_NUM_THREADS set (CTest does)";
  const std::size_t want = std::strtoul(env, nullptr, 10);
  for (int round = 0; round < 3; ++round) {
    std::set<std::thread::id> seen;
    std::mutex m;
    parallel_for(200000, [&](std::size_t) {
      std::lock_guard<std::mutex> lock(m);
      seen.insert(std::this_thread::get_id());
    });
    EXPECT_LE(seen.size(), want) << "round " << round;
    EXPECT_EQ(pool_size(), want);
  }
}
