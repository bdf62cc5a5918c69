/*
 * Checks IndexSet, a set of 64-bit indices held either as a bitmap of words or as a list, against
 * std::set as the reference. Five seeded sets of known density cover both forms, so each operation
 * meets every pair of forms. expect_holds reads a result every way the type offers and compares
 * each reading with one ascending vector. Filtering and listing run under several pool sizes and
 * must give the same answer each time. The ElementIdsSet tests then check the per-type map on top:
 * walk order, repeats, empty types and what intersection, difference and filter keep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>

#include "mesh/parallel.h"
#include "param_names.h"
#include "select_fixtures.h"

using namespace velkran::testing;

namespace {

// --- IndexSet against std::set, over every pair of forms ---------------------------------------

struct Generated {
  // Label shown by SCOPED_TRACE, so a failure names the set that caused it.
  const char* name;
  std::vector<std::uint64_t> list;  // with repeats, unordered
  bool bitmap;                      // the form from_list must choose
};

// The seeds and bounds fix each set's form: 3000 draws below 4000 and 500 below 700 fill most of
// their range and must become bitmaps. 40 below 4000 is too sparse for one. Two outliers near 2^64
// force a list, since a bitmap reaching them would need about 2^58 words.
std::vector<Generated> generated_sets() {
  // A fixed seed makes every run draw the same sets, so the expected forms in the table stay true.
  std::mt19937_64 rng(7);
  const auto draw = [&](std::size_t count, std::uint64_t below) {
    std::vector<std::uint64_t> v;
    // Values may repeat and come in any order; from_list must sort them and drop repeats.
    for (std::size_t k = 0; k < count; ++k) v.push_back(rng() % below);
    return v;
  };
  // Twenty small values plus the two outliers added below.
  std::vector<std::uint64_t> far = draw(20, 1000);
  far.push_back(std::uint64_t{1} << 62);
  far.push_back(~std::uint64_t{0});
  return {
      {"empty", {}, false},
      {"dense", draw(3000, 4000), true},
      {"dense, other block length", draw(500, 700), true},
      {"scattered", draw(40, 4000), false},
      {"far outliers", far, false},
  };
}

// Sorts and drops repeats, giving the reference content for a raw list.
std::set<std::uint64_t> as_std(const std::vector<std::uint64_t>& v) { return {v.begin(), v.end()}; }
std::vector<std::uint64_t> as_vec(const std::set<std::uint64_t>& s) { return {s.begin(), s.end()}; }

// Applies a std set algorithm such as std::set_union to two std::sets. Their iteration is
// ascending, which the algorithms require, so the output is ascending with no repeats, the same
// shape expect_holds wants.
template <class Op>
std::vector<std::uint64_t> expected(const std::set<std::uint64_t>& a, const std::set<std::uint64_t>& b, Op op) {
  std::vector<std::uint64_t> out;
  op(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Compares every way of reading the set with one ascending list: to_vector, write_to, size,
// for_each order, and contains for each member. Non-members are not probed here.
void expect_holds(const IndexSet& s, const std::vector<std::uint64_t>& want) {
  EXPECT_EQ(s.to_vector(), want);
  // The buffer has exactly want.size() slots because write_to stops on any other size.
  std::vector<std::uint64_t> written(want.size());
  s.write_to(written);
  EXPECT_EQ(written, want);
  EXPECT_EQ(s.size(), want.size());
  std::vector<std::uint64_t> walked;
  s.for_each([&](std::uint64_t i) { walked.push_back(i); });
  EXPECT_EQ(walked, want);
  for (auto i : want) EXPECT_TRUE(s.contains(i)) << i;
}

}  // namespace

TEST(IndexSet, FromListChoosesTheFormByDensityAndCollapsesRepeats) {
  for (const auto& g : generated_sets()) {
    SCOPED_TRACE(g.name);
    const auto s = IndexSet::from_list(g.list);
    // The form is part of the contract: the same indices must land in the form the table names.
    EXPECT_EQ(s.is_bitmap(), g.bitmap);
    expect_holds(s, as_vec(as_std(g.list)));
  }
  // 130 is not a multiple of 64, so indices 128 and 129 sit past two whole words and check the
  // partial tail.
  expect_holds(IndexSet::range(130), [] {
    std::vector<std::uint64_t> v(130);
    for (std::uint64_t i = 0; i < 130; ++i) v[i] = i;
    return v;
  }());
  // range(0) must give an empty set, not a set holding 0.
  EXPECT_TRUE(IndexSet::range(0).empty());
}

TEST(IndexSet, FromWordsChoosesTheFormByDensity) {
  for (const auto& g : generated_sets()) {
    SCOPED_TRACE(g.name);
    const std::set<std::uint64_t> held = as_std(g.list);
    // Only the far-outlier set is skipped: its largest index 2^64-1 would need 2^58 words.
    if (!held.empty() && *held.rbegin() > (std::uint64_t{1} << 24)) continue;  // words of a far index
    // One word per 64 indices up to the largest, e.g. a largest index of 3999 gives 3999 / 64 + 1
    // = 63 words. An empty set gives no words.
    std::vector<std::uint64_t> words(held.empty() ? 0 : *held.rbegin() / 64 + 1);
    // Index i is bit i % 64 of word i / 64.
    for (auto i : held) words[i / 64] |= std::uint64_t{1} << (i % 64);
    const auto s = IndexSet::from_words(words);
    EXPECT_EQ(s.is_bitmap(), g.bitmap && !held.empty());
    expect_holds(s, as_vec(held));
  }
  // Trailing empty words do not make a few indices a bitmap.
  std::vector<std::uint64_t> sparse(1000, 0);
  // Bit 0 of word 3 is index 3 * 64 = 192; the other 996 words after it are empty.
  sparse[3] = 1;
  EXPECT_FALSE(IndexSet::from_words(sparse).is_bitmap());
  expect_holds(IndexSet::from_words(sparse), {192});
  // Nine all-zero words hold nothing, and the result must say empty.
  EXPECT_TRUE(IndexSet::from_words(std::vector<std::uint64_t>(9, 0)).empty());
}

TEST(IndexSet, SetOperationsAgreeWithStdSetForEveryPairOfForms) {
  const auto sets = generated_sets();
  for (const auto& a : sets) {
    for (const auto& b : sets) {
      SCOPED_TRACE(std::string(a.name) + " with " + b.name);
      const auto sa = as_std(a.list), sb = as_std(b.list);
      // Each operation changes its left side in place, so run rebuilds a fresh copy from a's list
      // each time. Both sides come through from_list, so each side's form follows its density. The
      // two loops cover all 25 ordered pairs of the five sets.
      const auto run = [&](auto op) {
        auto s = IndexSet::from_list(a.list);
        op(s, IndexSet::from_list(b.list));
        return s;
      };
      expect_holds(run([](IndexSet& s, const IndexSet& o) { s.intersect(o); }),
                   expected(sa, sb, [](auto... x) { return std::set_intersection(x...); }));
      expect_holds(run([](IndexSet& s, const IndexSet& o) { s.subtract(o); }),
                   expected(sa, sb, [](auto... x) { return std::set_difference(x...); }));
      expect_holds(run([](IndexSet& s, const IndexSet& o) { s.unite(o); }),
                   expected(sa, sb, [](auto... x) { return std::set_union(x...); }));
      expect_holds(run([](IndexSet& s, const IndexSet& o) { s.symmetric_difference(o); }),
                   expected(sa, sb, [](auto... x) { return std::set_symmetric_difference(x...); }));
    }
  }
}

TEST(IndexSet, AFarIndexNeverGrowsABitmapToItsReach) {
  // A union or xor with an index near 2^64 must not allocate 2^58 words.
  for (bool as_xor : {false, true}) {
    auto s = IndexSet::range(1000);
    // Index 5 is already in range(1000); the other sits two below 2^64.
    const auto far = IndexSet::from_list(std::vector<std::uint64_t>{5, ~std::uint64_t{0} - 1});
    as_xor ? s.symmetric_difference(far) : s.unite(far);
    EXPECT_FALSE(s.is_bitmap());
    // Union: 1000 + 1 new index = 1001. Xor: 5 leaves and the far index enters, so the size stays
    // 1000.
    EXPECT_EQ(s.size(), as_xor ? 1000u : 1001u);
    EXPECT_TRUE(s.contains(~std::uint64_t{0} - 1));
    EXPECT_EQ(s.contains(5), !as_xor);
  }
}

// Keeping multiples of 3 must not change the form: the result is a bitmap exactly when the input
// was.
TEST(IndexSet, FilterKeepsThePassingIndicesForEveryPoolSize) {
  for (const auto& g : generated_sets()) {
    SCOPED_TRACE(g.name);
    std::vector<std::uint64_t> want;
    for (auto i : as_std(g.list)) {
      if (i % 3 == 0) want.push_back(i);
    }
    // The same filter runs under one, three and eight pool threads, and all must list the same
    // ascending result.
    for (std::size_t threads : {1, 3, 8}) {
      with_pool_size(threads, [&] {
        const auto s = IndexSet::from_list(g.list).filter([](std::uint64_t i) { return i % 3 == 0; });
        EXPECT_EQ(s.is_bitmap(), g.bitmap);
        expect_holds(s, want);
      });
    }
  }
}

// Bitmaps of every density, full words among them, long enough for many chunks (each chunk writes
// its own part of the list, a byte's positions at a time where they fit): every pool size lists
// every index once, ascending.
TEST(IndexSet, ListsABitmapOfAnyDensityForEveryPoolSize) {
  std::mt19937_64 rng(11);
  // With 64, every bit is set; with 1, a word holds about one index.
  for (const unsigned density : {1u, 8u, 32u, 56u, 63u, 64u}) {  // set bits per 64
    // 1000 words is 64000 positions, long enough to split across many chunks.
    std::vector<std::uint64_t> words(1000);
    std::vector<std::uint64_t> want;
    for (std::size_t w = 0; w < words.size(); ++w) {
      for (std::uint64_t j = 0; j < 64; ++j) {
        // Words 5, 102, 199 and so on are forced full at every density, so full words always
        // appear. Indices are pushed in ascending order, w * 64 + j, which is the order the
        // listing must give.
        if (rng() % 64 < density || (w % 97 == 5)) {  // now and then a full word
          words[w] |= std::uint64_t{1} << j;
          want.push_back(w * 64 + j);
        }
      }
    }
    // Built once and listed under each pool size, so only the listing varies.
    const auto s = IndexSet::from_words(words);
    for (std::size_t threads : {1, 3, 8}) {
      with_pool_size(threads, [&] { EXPECT_EQ(s.to_vector(), want) << density << " per 64, " << threads << " threads"; });
    }
  }
}

TEST(IndexSet, WritesOnlyIntoABufferOfItsSize) {
  for (const std::size_t slots : {2, 4}) {
    // Slots pre-filled with 7 show whether anything was written before the stop.
    std::vector<std::uint64_t> out(slots, 7);
    EXPECT_EQ(stop_text([&] { IndexSet::range(3).write_to(out); }),
              "an index list of " + std::to_string(slots) + " slots for 3 indices");
    // The size is checked before any write: a too-small or too-large buffer is left untouched.
    EXPECT_EQ(out, std::vector<std::uint64_t>(slots, 7));
  }
}

TEST(IndexSet, AStopInAFilterReachesTheCaller) {
  // 100000 indices is large enough to split into pieces; the stop at 50000 must still surface as
  // the call's own stop.
  const auto s = IndexSet::range(100000);
  EXPECT_EQ(stop_text([&] {
              (void)s.filter([](std::uint64_t i) {
                if (i >= 50000) stop("at " + std::to_string(i));
                return true;
              });
            }),
            "at 50000");
}

// --- ElementIdsSet ------------------------------------------------------------------------------

TEST(ElementIdsSet, FromElementIdsCollapsesRepeatsAndKeepsEmptyTypes) {
  // Repeats 3, 1, 3 collapse to 1, 3, and the QUAD4 type stays as a key even with no indices.
  EXPECT_EQ(contents(set_of({{T::TRI3, {3, 1, 3}}, {T::QUAD4, {}}})), ids({{T::TRI3, {1, 3}}, {T::QUAD4, {}}}));
  const auto empty_tri = set_of({{T::TRI3, {}}});
  std::size_t walked = 0;
  empty_tri.for_each([&](ElementId) { ++walked; });
  EXPECT_EQ(walked, 0u);
  // A default set has no type entries at all.
  EXPECT_TRUE(ElementIdsSet().sets.empty());
}

TEST(ElementIdsSet, ForEachWalksTypesThenIndicesAscending) {
  std::vector<ElementId> walked;
  // The types are given QUAD4 first, yet the walk starts with TRI3, which comes earlier in the
  // element type order. Indices run ascending within each type.
  set_of({{T::QUAD4, {9, 2}}, {T::TRI3, {5, 0}}}).for_each([&](ElementId e) { walked.push_back(e); });
  EXPECT_EQ(walked, (std::vector<ElementId>{{T::TRI3, 0}, {T::TRI3, 5}, {T::QUAD4, 2}, {T::QUAD4, 9}}));
}

struct SetOpCase {
  const char* name;
  std::map<ElementType, std::vector<std::uint64_t>> a, b;
  bool intersect;  // else difference
  std::map<ElementType, std::vector<std::uint64_t>> want;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const SetOpCase& c, std::ostream* os) { *os << c.name; }

class ElementIdsSetOps : public ::testing::TestWithParam<SetOpCase> {};

TEST_P(ElementIdsSetOps, GiveTheListedSet) {
  const auto& c = GetParam();
  auto a = set_of(c.a);
  // Both operations change a in place; b is only read.
  c.intersect ? a.intersection(set_of(c.b)) : a.difference(set_of(c.b));
  EXPECT_EQ(contents(std::move(a)), ids(c.want));
}

// Intersection keeps only types present in both sets and drops any that end empty. Difference
// drops types it empties, but keeps an empty type the other set does not name, and keeps every
// type when the other set is empty.
INSTANTIATE_TEST_SUITE_P(
    Edges, ElementIdsSetOps,
    ::testing::Values(
        SetOpCase{"intersection keeps common elements only",
                  {{T::TRI3, {0, 1, 2}}, {T::QUAD4, {0}}}, {{T::TRI3, {2, 5}}, {T::HEX8, {1}}}, true, {{T::TRI3, {2}}}},
        SetOpCase{"intersection with the empty set empties", {{T::TRI3, {0}}, {T::QUAD4, {}}}, {}, true, {}},
        SetOpCase{"intersection drops an empty type", {{T::TRI3, {}}, {T::QUAD4, {1}}}, {{T::TRI3, {0}}, {T::QUAD4, {1}}},
                  true, {{T::QUAD4, {1}}}},
        SetOpCase{"difference drops emptied types and keeps untouched ones",
                  {{T::TRI3, {0, 1, 2}}, {T::QUAD4, {7}}}, {{T::TRI3, {0, 1, 2}}, {T::QUAD4, {}}}, false, {{T::QUAD4, {7}}}},
        SetOpCase{"difference keeps an empty type the other set lacks", {{T::TRI3, {}}, {T::QUAD4, {1, 2}}},
                  {{T::QUAD4, {2}}, {T::HEX8, {0}}}, false, {{T::TRI3, {}}, {T::QUAD4, {1}}}},
        SetOpCase{"difference with the empty set changes nothing", {{T::TRI3, {4, 2}}, {T::QUAD4, {}}}, {}, false,
                  {{T::TRI3, {2, 4}}, {T::QUAD4, {}}}}),
    CaseName{});

TEST(ElementIdsSet, FilterDropsTypesWithoutSurvivorsAndEmptyTypesRoundTripToNothing) {
  // Keeps every index of every type.
  const auto keep_all = [](ElementType, const IndexSet& s) { return s.filter([](std::uint64_t) { return true; }); };
  // Empty types are gone after filter even though nothing was removed, so the result has no
  // entries at all.
  EXPECT_TRUE(set_of({{T::TRI3, {}}, {T::QUAD4, {}}}).filter(keep_all).sets.empty());
  EXPECT_TRUE(ElementIdsSet().filter(keep_all).sets.empty());
  // The predicate empties QUAD4 and HEX8 starts empty, so only TRI3 survives.
  const auto no_quads = set_of({{T::TRI3, {1, 2}}, {T::QUAD4, {0, 5}}, {T::HEX8, {}}}).filter([](ElementType t, const IndexSet& s) {
    return s.filter([t](std::uint64_t) { return t != T::QUAD4; });
  });
  EXPECT_EQ(contents(no_quads), ids({{T::TRI3, {1, 2}}}));
}

TEST(ElementIdsSet, FilterResultIsTheSameForEveryPoolSize) {
  // TRI3 holds 0 to 49999, dense. HEX8 holds multiples of 7000 up to about 50 million, so it is
  // sparse.
  std::map<ElementType, std::vector<std::uint64_t>> big;
  for (std::uint64_t i = 0; i < 50000; ++i) {
    big[T::TRI3].push_back(i);
    if (i % 7 == 0) big[T::HEX8].push_back(i * 1000);  // a list form
  }
  // Drops indices with i % 5 == 1, one in five.
  const auto keep = [](ElementType, const IndexSet& s) { return s.filter([](std::uint64_t i) { return i % 5 != 1; }); };
  ElementIds one;
  // The one-thread result is the reference the six-thread run must match exactly.
  with_pool_size(1, [&] { one = contents(set_of(big).filter(keep)); });
  with_pool_size(6, [&] { EXPECT_EQ(contents(set_of(big).filter(keep)), one); });
  // 50000 indices less the 10000 with i % 5 == 1 leaves 40000.
  EXPECT_EQ(one.ids.at(T::TRI3).size(), 40000u);
}
