#include <gtest/gtest.h>

#include <map>
#include <random>

#include "mesh_fixtures.h"
#include "param_names.h"
#include "tools/key_groups.h"

using namespace velkran::testing;
using namespace velkran::tools;

namespace {

using Key = std::vector<std::uint64_t>;

// Units of explicit keys, each sorted ascending.
struct Units {
  std::vector<std::vector<Key>> keys;
  std::vector<std::uint64_t> start{0};

  void add(std::vector<Key> unit) {
    for (auto& k : unit) std::sort(k.begin(), k.end());
    start.push_back(start.back() + unit.size());
    keys.push_back(std::move(unit));
  }

  KeySource source(std::uint64_t value_bound) const {
    KeySource s;
    s.start = start;
    s.max_length = 0;
    for (const auto& u : keys) {
      for (const auto& k : u) s.max_length = std::max(s.max_length, k.size());
    }
    s.value_bound = value_bound;
    s.keys = [this](std::size_t b, std::size_t e, KeySink& sink) {
      for (std::size_t u = b; u < e; ++u) {
        for (const auto& k : keys[u]) sink.add(k);
      }
    };
    return s;
  }

  std::vector<Key> all() const {
    std::vector<Key> out;
    for (const auto& u : keys) out.insert(out.end(), u.begin(), u.end());
    return out;
  }
};

// The groups as a sequential table gives them: every group's positions, groups by first position.
std::vector<std::vector<std::uint64_t>> expected_groups(const std::vector<Key>& keys) {
  std::map<Key, std::size_t> index;
  std::vector<std::vector<std::uint64_t>> groups;
  for (std::uint64_t pos = 0; pos < keys.size(); ++pos) {
    const auto [it, fresh] = index.emplace(keys[pos], groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(pos);
  }
  return groups;
}

void expect_grouped_as_a_table(const Units& units, std::uint64_t value_bound) {
  const auto want = expected_groups(units.all());
  std::vector<std::uint8_t> want_marks(units.start.back(), kRepeat);
  for (const auto& g : want) want_marks[g[0]] = g.size() == 1 ? kOnly : kFirst;
  const KeySource source = units.source(value_bound);
  for (const std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE("pool size " + std::to_string(threads));
    with_pool_size(threads, [&] {
      const auto marks = mark_first_occurrences(source);
      EXPECT_EQ(std::vector<std::uint8_t>(marks.begin(), marks.end()), want_marks);
      const KeyGroups groups(source, KeyGroups::Keep::groups);
      std::vector<std::vector<std::uint64_t>> got;
      for (std::size_t p = 0; p < groups.partitions(); ++p) {
        const auto sizes = groups.group_sizes(p);
        std::size_t k = 0;
        groups.for_each_group(p, [&](std::span<const std::uint64_t> positions) {
          EXPECT_EQ(positions.size(), sizes[k++]);
          got.emplace_back(positions.begin(), positions.end());
        });
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    });
  }
}

// count keys of 1 to max_length values below `values`, plus `offset`, in units of 1 to 6 keys.
Units random_units(unsigned seed, std::size_t count, std::size_t max_length, std::uint64_t values, std::uint64_t offset) {
  std::mt19937_64 random(seed);
  Units units;
  std::size_t made = 0;
  while (made < count) {
    std::vector<Key> unit(1 + random() % 6);
    for (auto& k : unit) {
      k.resize(1 + random() % max_length);
      for (auto& v : k) v = offset + random() % values;
    }
    made += unit.size();
    units.add(std::move(unit));
  }
  return units;
}

}  // namespace

TEST(KeyGroups, KeysDifferingOnlyInLengthOrPaddingAreDistinct) {
  Units units;
  units.add({{0}, {0, 0}, {0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
  units.add({});
  units.add({{0, 0, 0, 0, 0}, {1, 2}, {1, 2, 0}, {0, 1, 2}, {2, 1}, {0}});
  units.add({{std::uint64_t{1} << 32, 1}, {1, 0}, {1}, {std::uint64_t{1} << 32}});
  expect_grouped_as_a_table(units, 0);
  expect_grouped_as_a_table(units, 3);
}

struct RandomKeys {
  const char* name;
  unsigned seed;
  std::size_t count;
  std::size_t max_length;
  std::uint64_t values;
  std::uint64_t offset;
  std::uint64_t value_bound;
};

class KeyGroupsRandom : public ::testing::TestWithParam<RandomKeys> {};

TEST_P(KeyGroupsRandom, GroupLikeASequentialTable) {
  const auto& c = GetParam();
  expect_grouped_as_a_table(random_units(c.seed, c.count, c.max_length, c.values, c.offset), c.value_bound);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyGroupsRandom,
    ::testing::Values(
        // Many partitions by range of the first value, values in 32 bits.
        RandomKeys{"Ranges", 1, 60000, 4, 3000, 0, 3000},
        // The same spread by hash (no bound).
        RandomKeys{"Hashed", 2, 60000, 4, 3000, 0, 0},
        // Every value far below the bound: lopsided ranges, spread by hash instead.
        RandomKeys{"Crowded", 3, 100000, 3, 50, 0, 1000000},
        // Values past 32 bits, and past the bound.
        RandomKeys{"Wide", 4, 30000, 4, 500, std::uint64_t{1} << 40, 1000},
        // Keys of up to nine values, kept aside past four.
        RandomKeys{"Long", 5, 30000, 9, 6, 0, 6},
        // Edges only: two values to a key.
        RandomKeys{"Pairs", 6, 50000, 2, 400, 0, 400}),
    CaseName{});

TEST(KeyGroups, ASourceListingOtherKeysTheSecondTimeStops) {
  // Walks disagreeing on the number of keys must never write past the counted slots.
  Units units = random_units(7, 5000, 4, 100, 0);
  KeySource source = units.source(100);
  auto walks = std::make_shared<int>(0);
  const auto listing = source.keys;
  source.keys = [&, walks](std::size_t b, std::size_t e, KeySink& sink) {
    listing(b, e, sink);
    // One extra key per chunk from the second walk on: chunk count is what the first walk counts.
    if (b == 0 && ++*walks > 1) sink.add(Key{1, 2});
  };
  EXPECT_THROW(mark_first_occurrences(source), Stop);
}
