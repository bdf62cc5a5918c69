/*
 * Checks SortedKeyIndex, which gives each distinct key a number in order of first insertion. Keys
 * are node lists compared regardless of order, and nodes() returns a key's nodes sorted.
 */
#include <gtest/gtest.h>

#include "element_traits/sorted_key_index.h"
#include "mesh_fixtures.h"

using namespace velkran::testing;
using velkran::element_traits::SortedKeyIndex;
using velkran::element_traits::SortedVecKey;

namespace {
SortedVecKey key(std::vector<std::uint64_t> v) { return SortedVecKey(v); }
}  // namespace

TEST(SortedKeyIndex, NumbersKeysInOrderOfFirstInsertion) {
  SortedKeyIndex index;
  EXPECT_FALSE(index.find(key({1, 2})).has_value());
  // insert returns the key's number and whether it was new.
  EXPECT_EQ(index.insert(key({2, 1})), (std::pair<std::size_t, bool>{0, true}));
  EXPECT_EQ(index.insert(key({3, 1, 2})), (std::pair<std::size_t, bool>{1, true}));
  // {1, 2} equals the earlier {2, 1}, so it gets back number 0 and inserts nothing.
  EXPECT_EQ(index.insert(key({1, 2})), (std::pair<std::size_t, bool>{0, false}));
  // Same leading nodes, other lengths: other keys, long ones included.
  EXPECT_EQ(index.insert(key({1})).first, 2u);
  EXPECT_EQ(index.insert(key({6, 5, 4, 3, 2, 1})).first, 3u);
  EXPECT_EQ(index.insert(key({1, 2, 3, 4, 5})).first, 4u);
  EXPECT_EQ(index.insert(key({1, 2, 3, 4, 5, 6})), (std::pair<std::size_t, bool>{3, false}));
  EXPECT_EQ(index.insert(key({})).first, 5u);
  EXPECT_EQ(index.insert(key({2, 2})).first, 6u);
  EXPECT_EQ(index.size(), 7u);
  EXPECT_EQ(index.key(3), key({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<std::uint64_t>(index.nodes(1).begin(), index.nodes(1).end()), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(index.find(key({5, 4, 3, 2, 1})), 4u);
  // Number 7 is past the seven keys, so nodes() stops.
  EXPECT_THROW(index.nodes(7), Stop);
}

TEST(SortedKeyIndex, GrowingKeepsEveryNumber) {
  SortedKeyIndex index;
  // A reserve of 10 followed by 20000 insertions forces repeated growth, and the numbers must
  // survive it.
  index.reserve(10);
  for (std::uint64_t i = 0; i < 20000; ++i) {
    const std::uint64_t n = i % 7 + 1;
    std::vector<std::uint64_t> v;
    for (std::uint64_t k = 0; k < n; ++k) v.push_back(i * 8 + k);
    ASSERT_EQ(index.insert(SortedVecKey(v)), (std::pair<std::size_t, bool>{i, true}));
  }
  for (std::uint64_t i = 0; i < 20000; i += 7) {
    const std::uint64_t n = i % 7 + 1;
    std::vector<std::uint64_t> v;
    // Rebuilds each key in reverse node order, so find must ignore the order.
    for (std::uint64_t k = n; k-- > 0;) v.push_back(i * 8 + k);
    ASSERT_EQ(index.find(SortedVecKey(v)), i);
    ASSERT_EQ(index.nodes(i).size(), n);
  }
}
