#include <gtest/gtest.h>

#include "mesh/ndarray.h"
#include "mesh/parallel.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

using namespace velkran::mesh;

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
  const ArrayF64 row = a.index_axis0(1);
  EXPECT_EQ(row.to_vec(), (std::vector<double>{2, 3}));
  EXPECT_EQ(row.buffer_id(), a.buffer_id());
  a.values_mut()[2] = 99;
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(a.at(1, 0), 99);
}

TEST(NdArray, StridedAndReversedViewsReadInLogicalOrder) {
  const ArrayF64 a(Shape{2, 3}, {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(a.transposed().to_vec(), (std::vector<double>{0, 3, 1, 4, 2, 5}));
  EXPECT_FALSE(a.transposed().is_standard_layout());
  EXPECT_EQ(a.reversed_axis(0).to_vec(), (std::vector<double>{3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(a.reversed_axis(1).to_standard().to_vec(), (std::vector<double>{2, 1, 0, 5, 4, 3}));
  EXPECT_EQ(a.slice_axis0(1, 2).to_vec(), (std::vector<double>{3, 4, 5}));
  ArrayF64 t = a.transposed();
  t.values_mut()[1] = -1;  // writing a strided view first makes it standard and unique
  EXPECT_EQ(t.to_vec(), (std::vector<double>{0, -1, 1, 4, 2, 5}));
  EXPECT_EQ(a.at(1, 0), 3);
}

TEST(NdArray, AppendingRowsIsAmortisedAndCopiesOnlyWhenShared) {
  ArrayU64 a(Shape{0, 3});
  const std::uint64_t row[3] = {1, 2, 3};
  a.push_row(row);
  const void* id = a.buffer_id();
  const ArrayU64 snapshot = a;
  a.push_row(row);  // shared: copies once
  EXPECT_NE(a.buffer_id(), id);
  EXPECT_EQ(snapshot.dim(0), 1u);
  const void* grown = a.buffer_id();
  for (int i = 0; i < 1000; ++i) a.push_row(row);
  EXPECT_EQ(a.buffer_id(), grown);  // unique: grows in place
  EXPECT_EQ(a.dim(0), 1002u);
  EXPECT_EQ(a.strides(), (Strides{3, 1}));
}

TEST(NdArray, BadIndicesAndShapesStop) {
  const ArrayF64 a(Shape{2, 2}, {1, 2, 3, 4});
  EXPECT_THROW(a.at(2, 0), Stop);
  EXPECT_THROW(a.row(5), Stop);
  EXPECT_THROW(a[0], Stop);  // two axes
  EXPECT_THROW(ArrayF64(Shape{3}, {1, 2}), Stop);
  EXPECT_THROW(ArrayF64(Shape{std::size_t(1) << 40, std::size_t(1) << 40}), Stop);
  ArrayU64 b(Shape{0, 2});
  const std::uint64_t row[3] = {1, 2, 3};
  EXPECT_THROW(b.push_row(row), Stop);
  EXPECT_EQ(b.dim(0), 0u);
}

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
  parallel_chunks(1000, 200, [&](std::size_t c, std::size_t b, std::size_t e) { lengths[c] = e - b; });
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_GE(lengths[i], 200u);
  EXPECT_EQ(chunk_count(399, 200), 2u);
  EXPECT_EQ(chunk_count(0, 200), 0u);
}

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
  parallel_for(1000, [](std::size_t) {});
  std::size_t inner = 0;
  with_pool_size(2, [&] { inner = pool_size(); });
  EXPECT_EQ(inner, 2u);
}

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
