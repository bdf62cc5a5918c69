#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string_view>

#include "mesh/parallel.h"
#include "mesh_fixtures.h"
#include "param_names.h"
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

// Random triangles, alone and with a stray triangle 1000 away, which leaves the smaller triangles
// in double precision: the hits of both hierarchies are those
// of a test of every box, each in the precision it is held in.
struct BruteForceCase {
  const char* name;
  std::optional<std::array<double, 2>> stray;
};

void PrintTo(const BruteForceCase& c, std::ostream* os) { *os << c.name; }

class AgreesWithBruteForce : public ::testing::TestWithParam<BruteForceCase> {};

TEST_P(AgreesWithBruteForce, AndWithEveryPoolSize) {
  UMeshBase m = random_triangles(40000, 7);  // big enough for the parallel build
  if (const auto stray = GetParam().stray) {
    const std::uint64_t first = m.coords.dim(0);
    std::vector<double> xy = m.coords.to_vec();
    xy.insert(xy.end(), {(*stray)[0], (*stray)[1], (*stray)[0] + 1, (*stray)[1], (*stray)[0], (*stray)[1] + 1});
    m.coords = f64s({first + 3, 2}, xy);
    m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{first, first + 1, first + 2});
  }
  const auto index = bvh2(m);
  const auto xy = m.coords.to_vec();
  const auto conn = m.element_blocks.at(ElementType::TRI3).connectivity.regular().to_vec();
  std::size_t doubles = 0;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(-0.5, 10.5), size(0, 1);
  for (int q = 0; q < 100; ++q) {
    const double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
    std::vector<std::uint64_t> boxed, pointed;
    // Single-precision boxes are stored relative to the index's origin; queries move there before
    // their rounding.
    const float x0 = static_cast<float>(x - index.origin[0]), x1 = static_cast<float>(x + w - index.origin[0]);
    const float y0 = static_cast<float>(y - index.origin[1]), y1 = static_cast<float>(y + h - index.origin[1]);
    doubles = 0;
    for (const auto& b : index.boxes) {
      if (b.node < index.hierarchy.num_nodes()) {
        const auto& bx = b.box;
        if (bx.lo[0] <= x1 && bx.hi[0] >= x0 && bx.lo[1] <= y1 && bx.hi[1] >= y0) boxed.push_back(b.index);
        if (bx.lo[0] <= x0 && x0 <= bx.hi[0] && bx.lo[1] <= y0 && y0 <= bx.hi[1]) pointed.push_back(b.index);
        continue;
      }
      ++doubles;
      std::array<double, 2> lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
      for (int k = 0; k < 3; ++k) {
        for (int a = 0; a < 2; ++a) {
          lo[a] = std::min(lo[a], xy[2 * conn[3 * b.index + k] + a]);
          hi[a] = std::max(hi[a], xy[2 * conn[3 * b.index + k] + a]);
        }
      }
      if (lo[0] <= x + w && hi[0] >= x && lo[1] <= y + h && hi[1] >= y) boxed.push_back(b.index);
      if (lo[0] <= x && x <= hi[0] && lo[1] <= y && y <= hi[1]) pointed.push_back(b.index);
    }
    std::sort(boxed.begin(), boxed.end());
    std::sort(pointed.begin(), pointed.end());
    const auto got_box = sorted(index.in_bounds(x, y, x + w, y + h));
    const auto got_point = sorted(index.intersects(x, y));
    EXPECT_EQ(got_box.empty() ? std::vector<std::uint64_t>{} : got_box.at(ElementType::TRI3), boxed);
    EXPECT_EQ(got_point.empty() ? std::vector<std::uint64_t>{} : got_point.at(ElementType::TRI3), pointed);
  }
  // Alone, only the few triangles below 2^-15 of their distance from the corner are held in
  // double; beside the stray one, every triangle below about 3 cm.
  if (GetParam().stray) {
    EXPECT_GT(doubles, 1000u);
    EXPECT_LT(doubles, 39000u);
  } else {
    EXPECT_LT(doubles, 100u);
  }
  // The hierarchies, and so the order of hits, do not depend on the pool.
  velkran::tools::SpatialIndex2 one, eight;
  with_pool_size(1, [&] { one = bvh2(m); });
  with_pool_size(8, [&] { eight = bvh2(m); });
  EXPECT_EQ(one.in_bounds(0, 0, 10, 10), eight.in_bounds(0, 0, 10, 10));
  for (std::size_t i = 0; i < one.boxes.size(); ++i) ASSERT_EQ(one.boxes[i].node, eight.boxes[i].node);
}

INSTANTIATE_TEST_SUITE_P(SpatialIndex, AgreesWithBruteForce,
                         ::testing::Values(BruteForceCase{"compact", std::nullopt},
                                           BruteForceCase{"stretched by a stray triangle", std::array<double, 2>{-1000, -1000}}),
                         CaseName{});

// A query meets the cells whose double-precision boxes touch it, exactly those, wherever the mesh
// lies and whatever it spans: in projected coordinates (eastings near 5e5, northings near 5e6, or
// further out), where absolute single-precision boxes would be at least one float spacing wide
// (0.5 at 5e6); when one stray cell at the origin stretches a mesh of 1 cm cells near 1e8 to
// 1.4e8 (a float spacing there is 8 m: every cell would meet every query); for cells too small
// or too large for single precision. A grid of n x n QUAD4 (D = 2) or one layer of HEX8 (D = 3)
// of cells h across from `corner`, and maybe one stray square or cube.
struct GridCase {
  const char* name;
  int dim;
  double h;
  std::array<double, 3> corner;
  std::optional<std::array<double, 4>> stray{};  // x, y, z of its lowest corner, and its side
  // Which of the grid's cells keep double boxes ("none", "some", "all"), and whether the stray does.
  std::string_view grid_in_double = "none";
  bool stray_in_double = false;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class FarAndStretchedMeshes : public ::testing::TestWithParam<GridCase> {};

// The grid's mesh, and each cell's box as its lowest and highest node.
struct Grid {
  UMeshBase mesh;
  std::vector<std::array<std::array<double, 3>, 2>> cells;
};

Grid grid(const GridCase& c, std::size_t n) {
  const std::size_t layers = c.dim == 3 ? 2 : 1;
  std::vector<double> xyz;
  for (std::size_t k = 0; k < layers; ++k) {
    for (std::size_t j = 0; j <= n; ++j) {
      for (std::size_t i = 0; i <= n; ++i) {
        xyz.push_back(c.corner[0] + static_cast<double>(i) * c.h);
        xyz.push_back(c.corner[1] + static_cast<double>(j) * c.h);
        if (c.dim == 3) xyz.push_back(c.corner[2] + static_cast<double>(k) * c.h);
      }
    }
  }
  const std::uint64_t layer = (n + 1) * (n + 1);
  std::vector<std::uint64_t> conn;
  std::vector<std::array<std::array<double, 3>, 2>> cells;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t a = j * (n + 1) + i;
      conn.insert(conn.end(), {a, a + 1, a + n + 2, a + n + 1});
      if (c.dim == 3) conn.insert(conn.end(), {a + layer, a + 1 + layer, a + n + 2 + layer, a + n + 1 + layer});
      const auto node = [&](std::uint64_t k) {
        return std::array<double, 3>{xyz[c.dim * k], xyz[c.dim * k + 1], c.dim == 3 ? xyz[c.dim * k + 2] : 0.0};
      };
      cells.push_back({node(a), node(c.dim == 3 ? a + n + 2 + layer : a + n + 2)});
    }
  }
  const ElementType type = c.dim == 3 ? ElementType::HEX8 : ElementType::QUAD4;
  const std::size_t width = c.dim == 3 ? 8 : 4;
  if (c.stray) {
    const auto [x, y, z, side] = *c.stray;
    const std::uint64_t first = xyz.size() / c.dim;
    for (std::size_t k = 0; k < layers; ++k) {
      for (const auto [dx, dy] : {std::array<double, 2>{0, 0}, {side, 0}, {side, side}, {0, side}}) {
        xyz.insert(xyz.end(), {x + dx, y + dy});
        if (c.dim == 3) xyz.push_back(z + static_cast<double>(k) * side);
      }
    }
    for (std::uint64_t k = 0; k < width; ++k) conn.push_back(first + k);
    cells.push_back({std::array<double, 3>{x, y, c.dim == 3 ? z : 0.0},
                         std::array<double, 3>{x + side, y + side, c.dim == 3 ? z + side : 0.0}});
  }
  UMeshBase m(f64s({xyz.size() / c.dim, static_cast<std::size_t>(c.dim)}, xyz));
  m.element_blocks.emplace(type, ElementBlockBase::new_regular(type, u64s({conn.size() / width, width}, conn)));
  return {std::move(m), std::move(cells)};
}

template <int D>
void expect_exact_candidates(const GridCase& c, const Grid& g, std::size_t n) {
  velkran::tools::SpatialIndex<D> index;
  if constexpr (D == 2) {
    index = bvh2(g.mesh);
  } else {
    index = bvh3(g.mesh);
  }
  const ElementType type = D == 3 ? ElementType::HEX8 : ElementType::QUAD4;
  const auto point = [](const std::array<double, 3>& p) {
    std::array<double, D> q;
    for (int a = 0; a < D; ++a) q[a] = p[a];
    return q;
  };
  for (const std::size_t cell : {std::size_t{0}, n * n / 2 + 7, n * n - 1}) {
    const auto [lo, hi] = g.cells[cell];
    std::vector<std::uint64_t> touching;
    for (std::size_t k = 0; k < g.cells.size(); ++k) {
      bool meets = true;
      for (int a = 0; a < D; ++a) meets &= g.cells[k][0][a] <= hi[a] && g.cells[k][1][a] >= lo[a];
      if (meets) touching.push_back(k);
    }
    EXPECT_LE(touching.size(), 9u);
    EXPECT_EQ(sorted(index.in_bounds(point(lo), point(hi))), (Hits{{type, touching}})) << c.name << " " << cell;
    std::array<double, 3> centre;
    for (int a = 0; a < 3; ++a) centre[a] = 0.5 * (lo[a] + hi[a]);
    EXPECT_EQ(sorted(index.intersects(point(centre))), (Hits{{type, {cell}}})) << c.name << " " << cell;
  }
  // A compact mesh keeps every box in single precision; the others keep double boxes for the
  // cells that single precision would widen, and for those only.
  const auto in_double = [&](std::size_t k) { return index.boxes[k].node >= index.hierarchy.num_nodes(); };
  std::size_t grid_doubles = 0;
  for (std::size_t k = 0; k < n * n; ++k) grid_doubles += in_double(k);
  EXPECT_EQ(grid_doubles == 0 ? "none" : grid_doubles == n * n ? "all" : "some", c.grid_in_double) << c.name;
  if (c.stray) EXPECT_EQ(in_double(n * n), c.stray_in_double) << c.name;
}

TEST_P(FarAndStretchedMeshes, QueriesMeetExactlyTheTouchingCells) {
  const GridCase& c = GetParam();
  const std::size_t n = 40;
  const Grid g = grid(c, n);
  if (c.dim == 2) {
    expect_exact_candidates<2>(c, g, n);
  } else {
    expect_exact_candidates<3>(c, g, n);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SpatialIndex, FarAndStretchedMeshes,
    ::testing::Values(
        GridCase{"1 cm cells in projected coordinates", 2, 0.01, {5e5, 5e6, 0}},
        GridCase{"1 cm cells near 1e8", 2, 0.01, {1e8, -1e8, 0}},
        GridCase{"1 cm cells near 1e8 and a 1 m cell at the origin", 2, 0.01, {1e8, 1e8, 0}, {{0, 0, 0, 1}}, "all"},
        GridCase{"1 cm cells at the origin and a 1 m cell at 1e8", 2, 0.01, {0, 0, 0}, {{1e8, 1e8, 0, 1}}, "none", true},
        GridCase{"1 cm cubes near 1e8 and a 1 m cube at the origin", 3, 0.01, {1e8, 1e8, 1e8}, {{0, 0, 0, 1}}, "all"},
        GridCase{"1 cm cubes near 5e6", 3, 0.01, {5e5, 5e6, 250}},
        GridCase{"cells of 1e-300 at the origin", 2, 1e-300, {0, 0, 0}, {}, "all"},
        GridCase{"cubes of 1e-300 and a unit cube 1 away", 3, 1e-300, {0, 0, 0}, {{-2, -2, -2, 1}}, "all"},
        GridCase{"cells of 1e37 reaching beyond the single-precision range", 2, 1e37, {0, 0, 0}, {}, "some"}),
    CaseName{});
