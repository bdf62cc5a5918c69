#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "modify/merge_nodes.h"
#include "modify_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
using velkran::modify::duplicates_dim_n;
using velkran::modify::merge_nodes;

namespace {

using Rows = std::vector<std::vector<std::uint64_t>>;

Rows rows_of(const IndirectIndex& idx) {
  Rows out;
  for (auto& r : idx.into_rows()) out.push_back(r);
  return out;
}

// The sweep itself: used nodes in point order, every unmarked node a seed whose scan runs until a
// node lies more than eps beyond it in x. Quadratic on shared x values, fine for test sizes.
template <std::size_t D>
Rows sweep(const UMeshBase& m, double eps) {
  const auto used = m.used_nodes();
  const auto pts = points_of<D>(m, used);
  const auto sorted = velkran::modify::sorted_indices_for<D>(pts);
  std::vector<bool> marked(used.size(), false);
  Rows out;
  for (std::size_t s = 0; s < sorted.size(); ++s) {
    const auto seed = sorted[s];
    if (marked[seed]) continue;
    marked[seed] = true;
    std::vector<std::uint64_t> group{used[seed]};
    for (std::size_t t = s + 1; t < sorted.size(); ++t) {
      const auto p = sorted[t];
      if (marked[p]) continue;
      if (pts[p][0] - pts[seed][0] > eps) break;
      if (velkran::modify::squared_distance<D>(pts[seed], pts[p]) <= eps * eps) {
        group.push_back(used[p]);
        marked[p] = true;
      }
    }
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end());
    out.push_back(group);
  }
  return out;
}

template <std::size_t D>
void expect_same_groups_as_the_sweep(const std::vector<double>& xyz, double eps, const std::string& what) {
  const auto m = vertex_mesh(D, xyz);
  const auto expected = sweep<D>(m, eps);
  EXPECT_EQ(rows_of(duplicates_dim_n<D>(m, eps)), expected) << what << ", eps " << eps;
}

std::vector<std::uint64_t> conn_of(const UMeshBase& m, ElementType t) {
  const auto& c = m.element_blocks.at(t).connectivity;
  return c.is_regular() ? c.regular().to_vec() : c.poly().data.to_vec();
}

}  // namespace

// The grid search must find exactly the sweep's groups, in the sweep's order, on the inputs
// where a search is easy to get wrong: shared x values, exact and near copies, overlapping
// clusters, chains, large coordinates next to a tiny eps, eps at the limits of the doubles.
TEST(DuplicatesDimN, FindsTheSweepsGroupsInTheSweepsOrder) {
  std::mt19937_64 rng(20261214);
  const double tolerances[] = {1e-12, DBL_EPSILON, 0.25, 0.0, 1e-170, 1e-320, 1e200};
  for (const double eps : tolerances) {
    const double step = eps == 0.0 ? 1.0 : std::max(3.0 * eps, 1e-300);
    // The last origin puts the lattice across the magnitude where coordinates become too coarse
    // for cells of the tolerance's size.
    const double coarse = eps > 0.0 && eps < 1e100 ? 1.5 * eps * 0x1p53 - 10.0 * step : 1.0;
    for (const double origin : {0.0, -7.5, 3e6, coarse}) {
      expect_same_groups_as_the_sweep<1>(lattice_with_copies(1, 300, origin, step, eps, rng), eps, "line lattice");
      expect_same_groups_as_the_sweep<2>(lattice_with_copies(2, 30, origin, step, eps, rng), eps, "plane lattice");
      expect_same_groups_as_the_sweep<3>(lattice_with_copies(3, 10, origin, step, eps, rng), eps, "space lattice");
    }
    if (eps > 1e-300 && eps < 1e100) {
      expect_same_groups_as_the_sweep<2>(clusters(2, 600, eps, rng), eps, "clusters");
      expect_same_groups_as_the_sweep<3>(clusters(3, 600, eps, rng), eps, "clusters");
      expect_same_groups_as_the_sweep<3>(chain(3, 50, eps), eps, "chain");
    }
  }
  // Infinite eps: every node joins the first seed.
  expect_same_groups_as_the_sweep<2>(lattice_with_copies(2, 10, 0.0, 1.0, 0.0, rng), INFINITY, "all");
}

struct GroupCase {
  std::string name;
  std::size_t dim;
  std::vector<double> xyz;
  double eps;
  Rows groups;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class DuplicateGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(DuplicateGroups, AreAsListed) {
  const auto& c = GetParam();
  const auto m = vertex_mesh(c.dim, c.xyz);
  const auto found = c.dim == 1 ? duplicates_dim_n<1>(m, c.eps) : c.dim == 2 ? duplicates_dim_n<2>(m, c.eps) : duplicates_dim_n<3>(m, c.eps);
  EXPECT_EQ(rows_of(found), c.groups);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateGroups,
    ::testing::Values(
        // Merging is inclusive: squared distance 0.25 is at most 0.25.
        GroupCase{"DistanceEqualToEps", 1, {0.0, 0.5}, 0.5, {{0, 1}}},
        GroupCase{"NotTransitive", 1, {0.0, 0.6, 1.2}, 1.0, {{0, 1}}},
        GroupCase{"SeedIsTheFirstInPointOrder", 1, {1.2, 0.6, 0.0}, 1.0, {{1, 2}}},
        GroupCase{"IdenticalNodesInAnyOrder", 2, {5, 5, 1, 1, 5, 5, 1, 1, 5, 5}, 1e-12, {{1, 3}, {0, 2, 4}}},
        GroupCase{"OnlyTheSeedCounts", 2, {0, 0, 0.9, 0, 0.9, 0.9}, 1.0, {{0, 1}}},
        GroupCase{"NegativeEpsMergesNothing", 1, {0.0, 0.0}, -1.0, {}},
        GroupCase{"NaNEpsMergesNothing", 1, {0.0, 0.0}, kNaN, {}},
        GroupCase{"NonFiniteNodesNeverMerge", 2, {kNaN, 0, kNaN, 0, INFINITY, 0, INFINITY, 0, 1, 1}, 1.0, {}},
        GroupCase{"ZeroEpsMergesEqualNodes", 3, {0, 0, 0, -0.0, 0, 0, 1e-300, 0, 0}, 0.0, {{0, 1}}}),
    CaseName{});

TEST(DuplicatesDimN, CountsUsedNodesOnly) {
  UMeshBase m(f64s({4, 1}, {0, 0, 0, 0}));
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {3, 1})));
  EXPECT_EQ(rows_of(duplicates_dim_n<1>(m, 0.1)), (Rows{{1, 3}}));
  EXPECT_TRUE(rows_of(duplicates_dim_n<1>(UMeshBase(f64s({2, 1}, {0, 0})), 0.1)).empty());
}

TEST(MergeNodes, SmallestIdRepresentsTheGroupAndKeepsItsCoordinates) {
  // Node 5 at x = 0 seeds the group; node 2 at 0.5 eps has the smaller id and wins.
  const double eps = 1e-9;
  auto m = vertex_mesh(1, {9, 9, 0.5 * eps, 9, 9, 0.0});
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({2, 2}, {5, 2, 0, 5})));
  const auto coords = m.coords;
  merge_nodes(m, eps);
  EXPECT_EQ(conn_of(m, ElementType::SEG2), (std::vector<std::uint64_t>{2, 2, 0, 2}));
  EXPECT_EQ(conn_of(m, ElementType::VERTEX), (std::vector<std::uint64_t>{0, 0, 2, 0, 0, 2}));
  // Nodes 0, 1, 3, 4 (all at 9) merge into 0; nothing else changes, the node count included.
  EXPECT_EQ(m.coords, coords);
  EXPECT_EQ(m.element_blocks.at(ElementType::SEG2).len(), 2u);
}

TEST(MergeNodes, KeepsPolyhedronSeparatorsFieldsFamiliesAndGroups) {
  auto m = vertex_mesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0});
  m.element_blocks.clear();
  auto phed = tet_phed_row();
  phed[6] = 4;  // node 4 stands where node 1 is, in one face
  m.element_blocks.emplace(ElementType::PHED, ElementBlockBase::new_poly(ElementType::PHED, ArrayU64::from_vec(buffer_of(phed)),
                                                                        ArrayU64::from_vec({phed.size()})));
  auto& b = m.element_blocks.at(ElementType::PHED);
  b.fields["f"] = ArrayF64::from_vec({3.0});
  b.families = ArrayU64::from_vec({7});
  b.groups = ArcGroups(GroupMap{{"g", {7}}});
  const auto before = b;
  merge_nodes(m, 1e-12);
  const auto& after = m.element_blocks.at(ElementType::PHED);
  EXPECT_EQ(after.connectivity.poly().data.to_vec(), tet_phed_row());
  EXPECT_EQ(after.connectivity.poly().offsets, before.connectivity.poly().offsets);
  EXPECT_EQ(after.fields, before.fields);
  EXPECT_EQ(after.families, before.families);
  EXPECT_EQ(after.groups, before.groups);
}

TEST(MergeNodes, CollapsedElementsStayAndCopiesAreUntouched) {
  auto m = vertex_mesh(2, {0, 0, 0, 0, 1, 1});
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 1})));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 2, 2, 2})));
  const UMeshBase original = m;
  auto copy = m;
  merge_nodes(copy, 1e-12);
  EXPECT_EQ(conn_of(copy, ElementType::SEG2), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(m, original);
  // Arrays without a change keep being shared.
  EXPECT_EQ(copy.element_blocks.at(ElementType::QUAD4).connectivity.regular().buffer_id(),
            m.element_blocks.at(ElementType::QUAD4).connectivity.regular().buffer_id());
  EXPECT_EQ(copy.coords.buffer_id(), m.coords.buffer_id());
}

TEST(MergeNodes, MeshWithoutElementsIsUnchanged) {
  UMeshBase m(f64s({2, 2}, {0, 0, 0, 0}));
  const auto before = m;
  merge_nodes(m, 1.0);
  EXPECT_EQ(m, before);
}

TEST(MergeNodes, StopsOnAnInvalidDimensionOrAnOutsideNode) {
  for (const std::size_t dim : {0u, 4u}) {
    UMeshBase m(ArrayF64(Shape{2, dim}));
    EXPECT_EQ(stop_text([&] { merge_nodes(m, 1.0); }), "Could not find duplicates because of invalid dimension.");
  }
  auto m = vertex_mesh(2, {0, 0, 1, 1});
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 9})));
  EXPECT_EQ(stop_text([&] { merge_nodes(m, 1.0); }), "node 9 is out of range: the mesh has 2 nodes");
  EXPECT_EQ(stop_text([&] { (void)duplicates_dim_n<3>(m, 1.0); }), "Could not find duplicates because of invalid dimension.");
}

// The used nodes are marked over the pool, yet a poly block with broken offsets stops as a walk
// row by row would: at an outside node of a row before the break, else at the break.
TEST(MergeNodes, StopsOnBrokenOffsetsAfterTheRowsBeforeThem) {
  const auto with_pgon = [](std::vector<std::uint64_t> data, std::vector<std::uint64_t> offsets) {
    auto m = vertex_mesh(2, {0, 0, 1, 1, 2, 2});
    m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec(buffer_of(data)),
                                                                          ArrayU64::from_vec(buffer_of(offsets))));
    return m;
  };
  for (auto m : {with_pgon({0, 1, 2, 0}, {3, 2}), with_pgon({0, 1, 2}, {3, 9})}) {
    EXPECT_EQ(stop_text([&] { merge_nodes(m, 1.0); }), "indirect index: row offsets run backwards or past the data");
  }
  auto outside_first = with_pgon({0, 1, 7, 0}, {3, 2});
  EXPECT_EQ(stop_text([&] { merge_nodes(outside_first, 1.0); }), "node 7 is out of range: the mesh has 3 nodes");
}

namespace {

// Base points with copies nearby: exact copies, copies scattered by a fraction of eps (small
// cliques, one group whoever comes first), and copies far enough out that their neighbourhoods
// overlap without all touching (parts only the sweep's order settles). Spread so that several
// thousand nodes fill many grid cells and many parallel chunks.
std::vector<double> copies_around(std::size_t dim, std::size_t bases, double eps, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> where(0.0, 20.0 * eps * static_cast<double>(bases));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> copies(0, 3), kind(0, 2);
  std::vector<std::vector<double>> pts;
  for (std::size_t b = 0; b < bases; ++b) {
    std::vector<double> p(dim);
    for (auto& v : p) v = where(rng) / (dim == 1 ? 1.0 : 16.0);
    pts.push_back(p);
    for (int c = copies(rng); c > 0; --c) {
      auto q = p;
      const double reach = std::array{0.0, 0.15 * eps, 0.45 * eps}[kind(rng)];
      for (auto& v : q) v += reach * unit(rng);
      pts.push_back(q);
    }
  }
  return shuffled_flat(std::move(pts), rng);
}

template <std::size_t D>
void expect_the_sweeps_groups_on_pools_1_and_8(const std::vector<double>& xyz, double eps, const std::string& what) {
  const auto m = vertex_mesh(D, xyz);
  const auto want = sweep<D>(m, eps);
  for (const std::size_t threads : {1u, 8u}) {
    with_pool_size(threads, [&] {
      EXPECT_EQ(rows_of(duplicates_dim_n<D>(m, eps)), want) << what << " on " << threads << " threads";
      auto merged = m;
      merge_nodes(merged, eps);
      std::vector<std::uint64_t> rep(m.num_nodes());
      for (std::size_t i = 0; i < rep.size(); ++i) rep[i] = i;
      for (const auto& g : want) {
        for (const auto v : g) rep[v] = g.front();
      }
      EXPECT_EQ(conn_of(merged, ElementType::VERTEX), rep) << what << " on " << threads << " threads";
    });
  }
}

}  // namespace

// Node merging runs over the pool: the same groups as the sweep, and the same merged mesh, for
// any pool size, on inputs large enough for many chunks of nodes and buckets.
TEST(MergeNodes, SameGroupsAsTheSweepOnEveryPoolSize) {
  std::mt19937_64 rng(977);
  const double eps = 1e-6;
  expect_the_sweeps_groups_on_pools_1_and_8<1>(copies_around(1, 3000, eps, rng), eps, "copies on a line");
  expect_the_sweeps_groups_on_pools_1_and_8<2>(copies_around(2, 3000, eps, rng), eps, "copies in a plane");
  expect_the_sweeps_groups_on_pools_1_and_8<3>(copies_around(3, 3000, eps, rng), eps, "copies in space");
  expect_the_sweeps_groups_on_pools_1_and_8<3>(lattice_with_copies(3, 16, 0.5, 3.0 * eps, eps, rng), eps, "lattice");
  expect_the_sweeps_groups_on_pools_1_and_8<2>(clusters(2, 4000, eps, rng), eps, "clusters");
}
