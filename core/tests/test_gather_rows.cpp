// Rows of a block's array picked by element index.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "field_fixtures.h"
#include "mesh/gather_rows.h"

using namespace velkran::testing;

namespace {

constexpr auto kNoLimit = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Any layout of the source, rows of one value or of a component shape, repeats and list order
// kept: the rows NumPy's take along axis 0 gives, on every pool size.
TEST(GatherRows, RowsInListOrderFromEveryLayout) {
  const std::size_t n = 1000;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t k = 0; k < 3 * n; ++k) ids.push_back((k * 7919) % n);
  for (const ArrayF64& a : {iota({n}), iota({n, 3}), column_major(iota({n, 2, 2})), strided(iota({n, 3}))}) {
    const std::size_t width = a.size() / n;
    const auto [one, eight] = on_pools_1_and_8([&] { return gather_rows(a, ids).to_vec(); });
    EXPECT_EQ(one, eight);
    Shape shape = a.shape();
    shape[0] = ids.size();
    EXPECT_EQ(gather_rows(a, ids).shape(), shape);
    const auto all = a.to_vec();
    ASSERT_EQ(one.size(), ids.size() * width);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      for (std::size_t c = 0; c < width; ++c) ASSERT_EQ(one[k * width + c], all[ids[k] * width + c]);
    }
  }
  EXPECT_EQ(gather_rows(u64s({3, 2}, {1, 2, 3, 4, 5, 6}), std::vector<std::uint64_t>{2, 0}).to_vec(),
            (std::vector<std::uint64_t>{5, 6, 1, 2}));
  EXPECT_EQ(gather_rows(iota({0, 3}), {}).shape(), (Shape{0, 3}));
}

// The checked gather names the block type; an array without axes has no rows to pick, which is
// no failure while none is asked for.
TEST(GatherRows, CheckedIndicesNameTheBlockType) {
  EXPECT_EQ(stop_text([] { (void)gather_element_rows(TRI3, iota({3}), std::vector<std::uint64_t>{0, 3}); }),
            "index out of bounds: TRI3 element 3 of 3");
  EXPECT_EQ(stop_text([] { check_element_rows(QUAD4, iota({5, 2}), std::vector<std::uint64_t>{1, 2}, 2); }),
            "index out of bounds: QUAD4 element 2 of 2");
  EXPECT_EQ(stop_text([] { (void)gather_element_rows(SEG2, ArrayF64::scalar(1.0), std::vector<std::uint64_t>{0}); }),
            "cannot pick SEG2 element rows from an array with no element axis");
  EXPECT_EQ(gather_element_rows(SEG2, ArrayF64::scalar(1.0), {}).shape(), (Shape{0}));
  EXPECT_NO_THROW(check_element_rows(TRI3, iota({3}), std::vector<std::uint64_t>{2, 0, 2}, kNoLimit));
}
