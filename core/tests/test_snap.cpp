#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "modify/merge_nodes.h"
#include "modify/snap.h"
#include "modify_fixtures.h"

using namespace velkran::testing;
using velkran::modify::snap;

namespace {

// Snapping as the window search does it: the reference's used nodes sorted in point order, each
// node of the mesh moved onto `closest_within` of its coordinates.
template <std::size_t D>
ArrayF64 snapped_by_window_search(const UMeshBase& m, const UMeshBase& ref, double eps) {
  using velkran::modify::Point;
  const auto pts = points_of<D>(ref, ref.used_nodes());
  const velkran::modify::SortedPoints<D> sorted(pts);
  auto out = m.coords.deep_copy();
  auto values = out.values_mut();
  for (const auto node : m.used_nodes()) {
    Point<D> q;
    for (std::size_t c = 0; c < D; ++c) q[c] = m.coords.at(node, c);
    if (const auto hit = velkran::modify::closest_within<D>(sorted, pts, q, eps)) {
      for (std::size_t c = 0; c < D; ++c) values[node * D + c] = pts[*hit][c];
    }
  }
  return out;
}

}  // namespace

// Same targets as the window search, ties included, on lattices (many nodes share an x) snapped
// onto jittered copies of themselves and onto tight clusters.
TEST(Snap, MovesNodesWhereTheWindowSearchMovesThem) {
  std::mt19937_64 rng(7);
  for (const double eps : {1e-12, DBL_EPSILON, 0.3}) {
    for (const double origin : {0.0, 2e5}) {
      const double step = 3.0 * eps;
      const auto mesh2 = vertex_mesh(2, lattice_with_copies(2, 30, origin, step, eps, rng));
      const auto ref2 = vertex_mesh(2, lattice_with_copies(2, 30, origin, step, eps, rng));
      auto m2 = mesh2;
      snap(m2, ref2, eps);
      EXPECT_EQ(m2.coords, snapped_by_window_search<2>(mesh2, ref2, eps)) << eps;
      const auto mesh3 = vertex_mesh(3, lattice_with_copies(3, 9, origin, step, eps, rng));
      const auto ref3 = vertex_mesh(3, clusters(3, 500, eps, rng));
      auto m3 = mesh3;
      snap(m3, ref3, eps);
      EXPECT_EQ(m3.coords, snapped_by_window_search<3>(mesh3, ref3, eps)) << eps;
    }
  }
}

TEST(Snap, IsStrictAtEps) {
  const auto ref = vertex_mesh(2, {0.5, 0.0});
  auto at_eps = vertex_mesh(2, {0.0, 0.0});
  snap(at_eps, ref, 0.5);
  EXPECT_EQ(at_eps.coords.to_vec(), (std::vector<double>{0.0, 0.0}));
  auto inside = vertex_mesh(2, {0.01, 0.0});
  snap(inside, ref, 0.5);
  EXPECT_EQ(inside.coords.to_vec(), (std::vector<double>{0.5, 0.0}));
}

TEST(Snap, EquallyCloseTargetsGoToTheFirstInPointOrder) {
  auto m = vertex_mesh(2, {1, 0, 7, 7});
  snap(m, vertex_mesh(2, {1, 1, 1, -1}), 2.0);
  EXPECT_EQ(m.coords.at(0, 1), -1.0);
  // Equal reference points: the smaller id, which only shows through the equal values.
  auto n = vertex_mesh(2, {0, 0});
  snap(n, vertex_mesh(2, {0.5, 0.5, 0.5, 0.5}), 1.0);
  EXPECT_EQ(n.coords.to_vec(), (std::vector<double>{0.5, 0.5}));
}

TEST(Snap, OnlyUsedNodesMoveAndOnlyUsedReferenceNodesAreTargets) {
  UMeshBase m(f64s({3, 2}, {0, 0, 0.1, 0, 5, 5}));
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 1})));
  UMeshBase ref(f64s({3, 2}, {0.01, 0, 0.2, 0, 5.01, 5}));
  ref.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({2, 1}, {1, 2})));
  snap(m, ref, 0.5);
  // Node 0 would go to the unused reference node 0; it takes node 1. Node 2 is unused.
  EXPECT_EQ(m.coords.to_vec(), (std::vector<double>{0.2, 0, 0.2, 0, 5, 5}));
}

TEST(Snap, SnappedNodesStayDistinctUntilMerged) {
  auto m = vertex_mesh(3, {0, 0, 0, 0.1, 0, 0});
  const auto original = m;
  auto copy = m;
  snap(copy, vertex_mesh(3, {0.05, 0, 0}), 0.2);
  EXPECT_EQ(copy.coords.to_vec(), (std::vector<double>{0.05, 0, 0, 0.05, 0, 0}));
  EXPECT_EQ(m, original);  // copy-on-write: the mesh sharing the coordinates is untouched
  velkran::modify::merge_nodes(copy, 0.0);
  EXPECT_EQ(copy.element_blocks.at(ElementType::VERTEX).connectivity.regular().to_vec(),
            (std::vector<std::uint64_t>{0, 0}));
}

TEST(Snap, OntoItselfChangesNothing) {
  auto m = vertex_mesh(2, {0, 0, 1e-13, 0, 1, 1});
  const auto before = m;
  snap(m, m, 1e-12);
  // Node 1 is at distance 0 from itself: no other node is closer.
  EXPECT_EQ(m, before);
}

TEST(Snap, ToleranceOrReferenceThatCannotMoveAnything) {
  const auto ref = vertex_mesh(2, {0.1, 0});
  for (const double eps : {0.0, -1.0, std::nan("")}) {
    auto m = vertex_mesh(2, {0, 0});
    snap(m, ref, eps);
    EXPECT_EQ(m.coords.to_vec(), (std::vector<double>{0, 0})) << eps;
  }
  auto m = vertex_mesh(2, {0, 0});
  snap(m, UMeshBase(f64s({1, 2}, {0, 0})), 1.0);  // no used node in the reference
  snap(m, UMeshBase(f64s({1, 4}, {0, 0, 0, 0})), 1.0);  // nor here, whatever its dimension
  EXPECT_EQ(m.coords.to_vec(), (std::vector<double>{0, 0}));
}

TEST(Snap, StopsOnDimensionsBeforeMovingAnything) {
  for (const std::size_t dim : {1u, 4u}) {
    UMeshBase m(ArrayF64(Shape{1, dim}));
    EXPECT_EQ(stop_text([&] { snap(m, vertex_mesh(2, {0, 0}), 1.0); }), "Could not snap the mesh because of its dimension.");
  }
  auto m = vertex_mesh(2, {0, 0});
  EXPECT_EQ(stop_text([&] { snap(m, vertex_mesh(3, {0, 0, 0}), 1.0); }),
            "Could not snap the mesh: its nodes have 2 coordinates but those of the reference 3");
  EXPECT_EQ(m.coords.to_vec(), (std::vector<double>{0, 0}));
}
