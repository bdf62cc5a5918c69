#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "mesh/parallel.h"
#include "mesh_fixtures.h"
#include "tools/spatial_index.h"

using namespace velkran::testing;
using velkran::tools::bvh2;
using velkran::tools::bvh3;

namespace {

// Hits with each type's indices sorted: the hierarchy's order within a type is not fixed.
std::map<ElementType, std::vector<std::uint64_t>> sorted(ElementIds ids) {
  for (auto& [t, v] : ids.ids) std::sort(v.begin(), v.end());
  return ids.ids;
}

using Hits = std::map<ElementType, std::vector<std::uint64_t>>;

// [0, 1] x [0, 1] and [1, 2] x [0, 1].
UMeshBase two_squares() {
  UMeshBase m(f64s({6, 2}, {0, 0, 1, 0, 1, 1, 0, 1, 2, 0, 2, 1}));
  m.element_blocks.emplace(ElementType::QUAD4,
                           ElementBlockBase::new_regular(ElementType::QUAD4, u64s({2, 4}, {0, 1, 2, 3, 1, 4, 5, 2})));
  return m;
}

// n random triangles of random sizes in [0, 10]^2.
UMeshBase random_triangles(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(0, 10), size(0, 0.5);
  std::vector<double> xy;
  std::vector<std::uint64_t> conn;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = pos(rng), y = pos(rng), s = size(rng);
    for (int k = 0; k < 3; ++k) {
      xy.push_back(x + s * pos(rng) / 10);
      xy.push_back(y + s * pos(rng) / 10);
      conn.push_back(3 * i + k);
    }
  }
  UMeshBase m(f64s({3 * n, 2}, xy));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({n, 3}, conn)));
  return m;
}

}  // namespace

TEST(SpatialIndex, ColumnCountMustMatch) {
  const UMeshBase three(ArrayF64(Shape{0, 3}));
  EXPECT_EQ(stop_text([&] { bvh2(three); }), "A 2D spatial index needs coordinates with 2 columns, got 3");
  EXPECT_EQ(stop_text([&] { bvh3(two_squares()); }), "A 3D spatial index needs coordinates with 3 columns, got 2");
}

TEST(SpatialIndex, EmptyMeshAnswersNothing) {
  UMeshBase m(ArrayF64(Shape{0, 2}));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{0, 3})));
  const auto index = bvh2(m);
  EXPECT_TRUE(index.boxes.empty());
  EXPECT_TRUE(index.hierarchy.empty());
  EXPECT_TRUE(index.intersects(0, 0).ids.empty());
  EXPECT_TRUE(index.in_bounds(-1e30, -1e30, 1e30, 1e30).ids.empty());
}

TEST(SpatialIndex, TouchingCountsAndNaNHitsNothing) {
  const auto index = bvh2(two_squares());
  EXPECT_EQ(sorted(index.intersects(1, 0.5)), (Hits{{ElementType::QUAD4, {0, 1}}}));
  EXPECT_EQ(sorted(index.in_bounds(2, 0, 3, 1)), (Hits{{ElementType::QUAD4, {1}}}));
  EXPECT_TRUE(index.in_bounds(2.0001, 0, 3, 1).ids.empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(index.intersects(nan, 0.5).ids.empty());
  EXPECT_TRUE(index.in_bounds(nan, 0, 3, 1).ids.empty());
  // A single-element index still tests its one box.
  UMeshBase one = two_squares();
  one.element_blocks.at(ElementType::QUAD4) = ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 2, 3}));
  EXPECT_TRUE(bvh2(one).intersects(5, 5).ids.empty());
  EXPECT_EQ(sorted(bvh2(one).intersects(0.5, 0.5)), (Hits{{ElementType::QUAD4, {0}}}));
}

TEST(SpatialIndex, SinglePrecisionBoxesKeepTheirNodes) {
  // 0.1 and 0.7 are not single-precision values; points exactly on them still hit.
  UMeshBase m(f64s({3, 2}, {0.1, 0.1, 0.7, 0.1, 0.1, 0.7}));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  const auto index = bvh2(m);
  EXPECT_EQ(sorted(index.intersects(0.1, 0.1)), (Hits{{ElementType::TRI3, {0}}}));
  EXPECT_EQ(sorted(index.intersects(0.7, 0.7)), (Hits{{ElementType::TRI3, {0}}}));
  // Stored relative to the lowest corner, outwards.
  EXPECT_EQ(index.origin, (std::array<double, 2>{0.1, 0.1}));
  EXPECT_LE(static_cast<double>(index.boxes[0].box.lo[0]), 0.0);
  EXPECT_GE(static_cast<double>(index.boxes[0].box.hi[1]), 0.7 - 0.1);
}

TEST(SpatialIndex, NaNCoordinatesAndSeparatorsAreSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A PHED tetrahedron on nodes 0..3 plus a far node 4 that no face uses.
  UMeshBase m(f64s({5, 3}, {0, 0, 0, 1, 0, 0, 0, 1, nan, 0, 0, 1, 50, 50, 50}));
  const auto row = tet_phed_row();
  m.add_element(ElementType::PHED, row);
  const auto index = bvh3(m);
  ASSERT_EQ(index.boxes.size(), 1u);
  const auto& b = index.boxes[0].box;
  EXPECT_EQ(b.lo, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(b.hi, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(sorted(index.intersects({0.5, 0.5, 0.5})), (Hits{{ElementType::PHED, {0}}}));
  EXPECT_TRUE(index.intersects({50, 50, 50}).ids.empty());
}

TEST(SpatialIndex, ResultsGroupedInElementTypeOrder) {
  const auto m = two_tris_and_a_quad();
  const auto hits = bvh2(m).in_bounds(-1, -1, 3, 3);
  ASSERT_EQ(hits.ids.size(), 2u);
  EXPECT_EQ(hits.ids.begin()->first, ElementType::TRI3);
  EXPECT_EQ(sorted(hits), (Hits{{ElementType::TRI3, {0, 1}}, {ElementType::QUAD4, {0}}}));
}

TEST(SpatialIndex, AgreesWithBruteForceAndEveryPoolSize) {
  const auto m = random_triangles(40000, 7);  // big enough for the parallel build
  const auto index = bvh2(m);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(-0.5, 10.5), size(0, 1);
  for (int q = 0; q < 100; ++q) {
    const double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
    std::vector<std::uint64_t> boxed, pointed;
    // Boxes are stored relative to the index's origin; queries move there before their rounding.
    const float x0 = static_cast<float>(x - index.origin[0]), x1 = static_cast<float>(x + w - index.origin[0]);
    const float y0 = static_cast<float>(y - index.origin[1]), y1 = static_cast<float>(y + h - index.origin[1]);
    for (const auto& b : index.boxes) {
      const auto& bx = b.box;
      if (bx.lo[0] <= x1 && bx.hi[0] >= x0 && bx.lo[1] <= y1 && bx.hi[1] >= y0) boxed.push_back(b.index);
      if (bx.lo[0] <= x0 && x0 <= bx.hi[0] && bx.lo[1] <= y0 && y0 <= bx.hi[1]) pointed.push_back(b.index);
    }
    const auto got_box = sorted(index.in_bounds(x, y, x + w, y + h));
    const auto got_point = sorted(index.intersects(x, y));
    EXPECT_EQ(got_box.empty() ? std::vector<std::uint64_t>{} : got_box.at(ElementType::TRI3), boxed);
    EXPECT_EQ(got_point.empty() ? std::vector<std::uint64_t>{} : got_point.at(ElementType::TRI3), pointed);
  }
  // The hierarchy, and so the order of hits, does not depend on the pool.
  velkran::tools::SpatialIndex2 one, eight;
  with_pool_size(1, [&] { one = bvh2(m); });
  with_pool_size(8, [&] { eight = bvh2(m); });
  EXPECT_EQ(one.in_bounds(0, 0, 10, 10), eight.in_bounds(0, 0, 10, 10));
  for (std::size_t i = 0; i < one.boxes.size(); ++i) ASSERT_EQ(one.boxes[i].node, eight.boxes[i].node);
}

// In projected coordinates (eastings near 5e5, northings near 5e6, or further out) absolute
// single-precision boxes would be at least one float spacing wide (0.5 at 5e6): a 1 cm cell
// would meet every cell within half a metre. Relative to the mesh's own corner, each query meets
// its few neighbours, exactly the cells whose double-precision boxes touch it, and misses none.
TEST(SpatialIndex, FarFromTheOriginBoxesStayAsFineAsTheCells) {
  for (const std::array<double, 2> far : {std::array<double, 2>{5e5, 5e6}, std::array<double, 2>{1e8, -1e8}}) {
    const std::size_t n = 60;
    const double h = 0.01;
    std::vector<double> xy;
    std::vector<std::uint64_t> conn;
    for (std::size_t j = 0; j <= n; ++j) {
      for (std::size_t i = 0; i <= n; ++i) {
        xy.insert(xy.end(), {far[0] + static_cast<double>(i) * h, far[1] + static_cast<double>(j) * h});
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t a = j * (n + 1) + i;
        conn.insert(conn.end(), {a, a + 1, a + n + 2, a + n + 1});
      }
    }
    UMeshBase m(f64s({xy.size() / 2, 2}, xy));
    m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({n * n, 4}, conn)));
    const auto index = bvh2(m);
    const auto node = [&](std::uint64_t k) { return std::array<double, 2>{xy[2 * k], xy[2 * k + 1]}; };
    for (const std::size_t cell : {std::size_t{0}, n * n / 2 + 7, n * n - 1}) {
      const auto lo = node(conn[4 * cell]), hi = node(conn[4 * cell + 2]);
      std::vector<std::uint64_t> touching;
      for (std::size_t c = 0; c < n * n; ++c) {
        const auto clo = node(conn[4 * c]), chi = node(conn[4 * c + 2]);
        if (clo[0] <= hi[0] && chi[0] >= lo[0] && clo[1] <= hi[1] && chi[1] >= lo[1]) touching.push_back(c);
      }
      EXPECT_LE(touching.size(), 9u);
      EXPECT_EQ(sorted(index.in_bounds(lo[0], lo[1], hi[0], hi[1])), (Hits{{ElementType::QUAD4, touching}}))
          << far[0] << " " << cell;
      const double cx = 0.5 * (lo[0] + hi[0]), cy = 0.5 * (lo[1] + hi[1]);
      EXPECT_EQ(sorted(index.intersects(cx, cy)), (Hits{{ElementType::QUAD4, {cell}}})) << far[0] << " " << cell;
    }
  }
}
