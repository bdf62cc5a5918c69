/*
 * Tests for ConnectivityBase over regular and poly (IndirectIndex) storage: row access through end
 * offsets, the Stop thrown for bad offsets or rows past the end, copy-on-write when writing
 * through index_mut, appending with IndirectIndex::push, and the exact debug strings.
 */
#include <gtest/gtest.h>

#include "mesh/connectivity.h"
#include "mesh_fixtures.h"

using namespace velkran::testing;

namespace {
// Copies a row span into a vector so rows compare by value.
std::vector<std::uint64_t> vec(std::span<const std::uint64_t> s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Connectivity, PolyRowsFollowTheEndOffsets) {
  // Offsets are end positions: row 0 is data[0, 2), row 1 is [2, 2) and so empty, and row 2 is [2,
  // 5).
  ConnectivityBase c(IndirectIndex(ArrayU64::from_vec({10, 11, 12, 13, 14}), ArrayU64::from_vec({2, 2, 5})));
  ASSERT_EQ(c.len(), 3u);
  EXPECT_EQ(vec(c.index(0)), (std::vector<std::uint64_t>{10, 11}));
  EXPECT_TRUE(c.index(1).empty());
  EXPECT_EQ(vec(c.index(2)), (std::vector<std::uint64_t>{12, 13, 14}));
  std::vector<std::vector<std::uint64_t>> rows;
  c.for_each([&](auto r) { rows.push_back(vec(r)); });
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_THROW(c.index(3), Stop);
}

TEST(Connectivity, BackwardOffsetsStopAtRandomAccessAndIteration) {
  // The offsets 3 then 2 make row 1 run backwards from 3 to 2. index(1) and for_each throw while
  // row 0 stays readable.
  ConnectivityBase c(IndirectIndex(ArrayU64::from_vec({1, 2, 3}), ArrayU64::from_vec({3, 2})));
  EXPECT_NO_THROW(c.index(0));
  EXPECT_THROW(c.index(1), Stop);
  EXPECT_THROW(c.for_each([](auto) {}), Stop);
  // An end offset of 7 lies past the three data values, so even row 0 throws.
  ConnectivityBase past(IndirectIndex(ArrayU64::from_vec({1, 2, 3}), ArrayU64::from_vec({7})));
  EXPECT_THROW(past.index(0), Stop);
}

TEST(Connectivity, RegularIndexChecksTheRow) {
  // The shape {3, 2} gives three rows of two nodes each.
  ConnectivityBase c(u64s({3, 2}, {0, 1, 1, 2, 2, 0}));
  EXPECT_EQ(vec(c.index(2)), (std::vector<std::uint64_t>{2, 0}));
  EXPECT_THROW(c.index(3), Stop);
}

TEST(Connectivity, IndexMutCopiesASharedBuffer) {
  ConnectivityBase c(u64s({2, 2}, {0, 1, 1, 2}));
  const ConnectivityBase clone = c;
  // Writing through index_mut leaves the earlier copy unchanged.
  c.index_mut(1)[0] = 7;
  EXPECT_EQ(vec(clone.index(1)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(vec(c.index(1)), (std::vector<std::uint64_t>{7, 2}));

  ConnectivityBase p(IndirectIndex(ArrayU64::from_vec({0, 1, 2, 3}), ArrayU64::from_vec({2, 4})));
  const ConnectivityBase pclone = p;
  p.index_mut(1)[1] = 9;
  EXPECT_EQ(vec(pclone.index(1)), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(vec(p.index(1)), (std::vector<std::uint64_t>{2, 9}));
  // For poly storage only the data buffer is copied on write; the offsets buffer stays shared with
  // the clone.
  EXPECT_EQ(p.poly().offsets.buffer_id(), pclone.poly().offsets.buffer_id());
}

TEST(IndirectIndex, PushAppendsRowsAndEmptyRowsRepeatTheOffset) {
  IndirectIndex idx = IndirectIndex::create();
  EXPECT_EQ(idx.len(), 0u);
  const std::uint64_t r[] = {4, 5, 6};
  idx.push(r);
  // An empty row repeats the last end offset, 3.
  idx.push({});
  EXPECT_EQ(idx.data.to_vec(), (std::vector<std::uint64_t>{4, 5, 6}));
  EXPECT_EQ(idx.offsets.to_vec(), (std::vector<std::uint64_t>{3, 3}));
  EXPECT_EQ(idx.into_rows(), (std::vector<std::vector<std::uint64_t>>{{4, 5, 6}, {}}));
  EXPECT_EQ(tet_phed_row().size(), 15u);
}

TEST(Connectivity, PrintedForms) {
  ConnectivityBase c(u64s({1, 2}, {0, 1}));
  // The printed forms are compared character for character, so any change to array or layout
  // formatting breaks these expectations.
  EXPECT_EQ(debug_string(c), "Regular([[0, 1]], shape=[1, 2], strides=[2, 1], layout=CFcf (0xf), dynamic ndim=2)");
  ConnectivityBase p(IndirectIndex(ArrayU64::from_vec({0, 1}), ArrayU64::from_vec({2})));
  EXPECT_EQ(debug_string(p),
            "Poly(IndirectIndex { data: [0, 1], shape=[2], strides=[1], layout=CFcf (0xf), dynamic ndim=1, "
            "offsets: [2], shape=[1], strides=[1], layout=CFcf (0xf), dynamic ndim=1 })");
}
