/*
 * Checks that spreading element appends over chunks yields the same blocks as one ElementAppender
 * fed every item in order. Both append_in_parallel and append_in_chunks followed by
 * ElementAppender::join are tried, across item counts, chunk sizes and pool sizes. listed_by gives
 * each item a fixed, uneven list of elements, so any chunk boundary is tested. A node count that
 * does not match the element type must stop as a direct add does. The walk under
 * append_in_parallel runs once to count and once to write; if the two walks list different
 * elements, it must stop.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "mesh/element_appender.h"
#include "param_names.h"
#include "topology_fixtures.h"

using namespace velkran::testing;

namespace {

struct Listed {
  ElementType type;
  std::vector<std::uint64_t> nodes;
};

// What item i of a walk lists: nothing for every fifth item, else a regular element, and for
// every third item also a polygon of 1 to 4 nodes, so that chunks hold uneven shares of each type.
std::vector<Listed> listed_by(std::size_t i) {
  const std::uint64_t n = i;
  if (i % 5 == 0) return {};
  std::vector<Listed> out;
  // Odd items give a TRI3 on n, n+1, n+2, even items a SEG2 from n+1 to n. For example, item 6
  // lists SEG2 {7, 6} and PGON {6, 7, 8}.
  out.push_back(i % 2 ? Listed{ElementType::TRI3, {n, n + 1, n + 2}} : Listed{ElementType::SEG2, {n + 1, n}});
  if (i % 3 == 0) {
    std::vector<std::uint64_t> pgon;
    // k runs from 0 to i % 4 inclusive: item 3 gets four nodes, item 9 gets two.
    for (std::uint64_t k = 0; k <= i % 4; ++k) pgon.push_back(n + k);
    out.push_back({ElementType::PGON, pgon});
  }
  return out;
}

template <class Sink>
void list_items(std::size_t b, std::size_t e, Sink& sink) {
  for (std::size_t i = b; i < e; ++i) {
    for (const auto& l : listed_by(i)) sink.add(l.type, l.nodes);
  }
}

UMeshBase appended_in_order(std::size_t n) {
  ElementAppender all;
  list_items(0, n, all);
  // The highest node listed is (n − 1) + 3, so n + 4 coordinate rows cover every item.
  return std::move(all).finish(ArrayF64(Shape{n + 4, 2}));
}

void expect_same_blocks(const UMeshBase& got, const UMeshBase& want) {
  EXPECT_EQ(block_types(got), block_types(want));
  for (const auto t : block_types(want)) EXPECT_EQ(rows_of(got, t), rows_of(want, t)) << name(t);
}

struct ParallelCase {
  std::size_t items, min_chunk;
};

// Lets gtest print a case as, e.g., "97_items_chunk_7".
void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.items << "_items_chunk_" << c.min_chunk; }

class ParallelAppend : public ::testing::TestWithParam<ParallelCase> {};

}  // namespace

TEST_P(ParallelAppend, HoldsTheElementsOfAnAppenderFedInOrderForEveryPoolSize) {
  const auto [n, min_chunk] = GetParam();
  const UMeshBase want = appended_in_order(n);
  for (const std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE("pool size " + std::to_string(threads));
    with_pool_size(threads, [&] {
      // The walk is handed each half-open item range [b, e) of a chunk together with the sink it
      // should add to.
      expect_same_blocks(append_in_parallel(n, min_chunk, [](std::size_t b, std::size_t e, ElementSink& s) {
                           list_items(b, e, s);
                         }, ArrayF64(Shape{n + 4, 2})),
                         want);
      auto parts = append_in_chunks(n, min_chunk, [](std::size_t b, std::size_t e, ElementAppender& a) {
        list_items(b, e, a);
      });
      expect_same_blocks(ElementAppender::join(parts, ArrayF64(Shape{n + 4, 2})), want);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, ParallelAppend,
                         ::testing::Values(ParallelCase{0, 1}, ParallelCase{1, 1}, ParallelCase{5, 1},
                                           ParallelCase{97, 1}, ParallelCase{97, 7}, ParallelCase{1000, 1000},
                                           ParallelCase{3000, 200}),
                         CaseName{});

TEST(ParallelAppend, WrongNodeCountStopsAsAddElementDoes) {
  const std::string want = "Connectivity length does not match the number of nodes for element type TRI3";
  const std::vector<std::uint64_t> two{0, 1};
  ElementAppender a;
  EXPECT_EQ(stop_text([&] { a.add(ElementType::TRI3, two); }), want);
  EXPECT_EQ(stop_text([&] {
              append_in_parallel(500, 1, [&](std::size_t b, std::size_t e, ElementSink& s) {
                // Only the chunk holding item 321 adds the two-node TRI3.
                if (b <= 321 && 321 < e) s.add(ElementType::TRI3, two);
              }, ArrayF64(Shape{2, 2}));
            }),
            want);
}

TEST(ParallelAppend, AWalkListingOtherElementsTheSecondTimeStopsInsteadOfWritingPastItsShare) {
  for (const bool poly : {false, true}) {
    for (const int extra : {1, -1}) {
      // Atomic because walks of different chunks may run at once.
      std::atomic<int> walks{0};
      const std::string got = stop_text([&] {
        append_in_parallel(4, 1, [&](std::size_t b, std::size_t, ElementSink& s) {
          // Walks 0 to 3 count, 4 to 7 write.
          const bool writing = walks++ >= 4;
          const std::vector<std::uint64_t> row{b, b + 1, b + 2};
          const ElementType t = poly ? ElementType::PGON : ElementType::TRI3;
          // Only the writing walk of the chunk starting at item 2 adds one row more or one fewer
          // than its counting walk did.
          const int times = 1 + (writing && b == 2 ? extra : 0);
          for (int k = 0; k < times; ++k) s.add(t, row);
        }, ArrayF64(Shape{8, 2}));
      });
      EXPECT_EQ(got, "element walk: the counting and the writing walks disagree") << poly << " " << extra;
    }
  }
}
