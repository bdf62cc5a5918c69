#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <cmath>
#include <random>

#include "element_traits/element_topo.h"
#include "geometry/predicates.h"
#include "mesh/parallel.h"
#include "mesh_fixtures.h"
#include "param_names.h"
#include "tools/transfer/constant_piecewise.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::tools::transfer;
using velkran::geometry::orient3d;
using velkran::geometry::Point3;

namespace {

// One VERTEX per point: a target whose cells' centroids are exactly these points.
UMeshBase vertices(std::size_t d, const std::vector<double>& xy) {
  const std::size_t n = xy.size() / d;
  UMeshBase m(f64s({n, d}, xy));
  std::vector<std::uint64_t> conn(n);
  for (std::size_t i = 0; i < n; ++i) conn[i] = i;
  m.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({n, 1}, conn)));
  return m;
}

TransferOperator locate(const UMeshBase& source, const UMeshBase& target) {
  return TransferOperator::create(source, target, ConstantPiecewise{PointLocation::Centroid});
}

// The located source cell number of every row, -1 for an empty row.
std::vector<long> located(const TransferOperator& op, std::size_t entry = 0) {
  const auto& r = op.data.at(entry).second;
  std::vector<long> out;
  for (std::size_t t = 0; t + 1 < r.row_ptr.size(); ++t) {
    out.push_back(r.row_ptr[t] == r.row_ptr[t + 1] ? -1 : static_cast<long>(r.src_idx[r.row_ptr[t]]));
  }
  return out;
}

// The PHED row of a cell: the faces of its HEX8 node list, each closed by the separator.
std::vector<std::uint64_t> phed_of_hex(const std::vector<std::uint64_t>& hex) {
  std::vector<std::uint64_t> row;
  velkran::element_traits::for_each_subentity(ElementType::HEX8, hex, Dimension::D1, [&](ElementType, std::span<const std::uint64_t> face) {
    row.insert(row.end(), face.begin(), face.end());
    row.push_back(kFaceSeparator);
  });
  row.pop_back();
  return row;
}

// The six tetrahedra of the box with corners c(i, j, k), i, j, k in {0, 1}, around its diagonal
// from c(0, 0, 0) to c(1, 1, 1): two boxes side by side split this way share the same triangles.
template <class Corner>
std::vector<std::vector<std::uint64_t>> six_tets(Corner c) {
  const int ring[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  std::vector<std::vector<std::uint64_t>> out;
  for (int r = 0; r < 6; ++r) {
    const int* a = ring[r];
    const int* b = ring[(r + 1) % 6];
    out.push_back({c(0, 0, 0), c(a[0], a[1], a[2]), c(b[0], b[1], b[2]), c(1, 1, 1)});
  }
  return out;
}

// Whether the tetrahedron holds p, inside or on its boundary: p put in place of each corner in
// turn never turns the tetrahedron over.
bool tet_holds(const UMeshBase& m, std::span<const std::uint64_t> tet, const Point3& p) {
  std::array<Point3, 4> c;
  for (int i = 0; i < 4; ++i) c[i] = {m.coords.at(tet[i], 0), m.coords.at(tet[i], 1), m.coords.at(tet[i], 2)};
  const double whole = orient3d(c[0], c[1], c[2], c[3]);
  for (int i = 0; i < 4; ++i) {
    auto q = c;
    q[i] = p;
    const double part = orient3d(q[0], q[1], q[2], q[3]);
    if (part != 0.0 && (part > 0.0) != (whole > 0.0)) return false;
  }
  return true;
}

// The first tetrahedron of the TET4 block that holds p, -1 for none.
long first_tet_holding(const UMeshBase& m, const Point3& p) {
  const auto& block = m.element_blocks.at(ElementType::TET4);
  for (std::size_t i = 0; i < block.len(); ++i) {
    if (tet_holds(m, block.element(m.coords_view(), i).nodes, p)) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

TEST(ConstantPiecewise, LocatesCentroidsAndLeavesStrangersEmpty) {
  // TRI3 0 below the diagonal of the unit square, TRI3 1 above it, QUAD4 (cell 2) beside it.
  const auto source = two_tris_and_a_quad();
  const auto op = locate(source, vertices(2, {0.25, 0.25, 1.5, 0.5, 5, 5, 0.5, 0.5, 0.75, 0.75}));
  EXPECT_EQ(op.n_src, 3u);
  EXPECT_EQ(op.src_dim, Dimension::D2);
  EXPECT_EQ(op.target_dim, Dimension::D0);
  ASSERT_EQ(op.data.size(), 1u);
  const auto& r = op.data[0].second;
  // (0.5, 0.5) lies on the edge the two triangles share: both hold it, and the first wins.
  EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, 1, 2, 2, 3, 4}));
  EXPECT_EQ(r.src_idx, (std::vector<std::uint64_t>{0, 2, 0, 1}));
  EXPECT_EQ(r.weights, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(r.target_measure, ArrayF64::from_vec({1, 1, 1, 1, 1}));
  const auto values = FieldBase::create({{ElementType::TRI3, ArrayF64::from_vec({10, 20})}, {ElementType::QUAD4, ArrayF64::from_vec({30})}});
  EXPECT_EQ(op.apply(values, FieldNature::Intensive, -1).map.at(ElementType::VERTEX), ArrayF64::from_vec({10, 30, -1, 10, 20}));
}

TEST(ConstantPiecewise, SmallestContainingCellWins) {
  // Twelve TRI3 cells and one QUAD4 cell; triangles 3..11 and the quad all contain (0.2, 0.2).
  UMeshBase source(f64s({8, 2}, {0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6, -1, -1, 2, 2}));
  for (int i = 0; i < 12; ++i) {
    const std::vector<std::uint64_t> tri = i < 3 ? std::vector<std::uint64_t>{3, 4, 5} : std::vector<std::uint64_t>{0, 1, 2};
    source.add_element(ElementType::TRI3, tri);
  }
  source.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{6, 7, 7, 6});  // degenerate: contains nothing
  source.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 2});
  EXPECT_EQ(located(locate(source, vertices(2, {0.2, 0.2, 5.2, 5.2}))), (std::vector<long>{3, 0}));
}

TEST(ConstantPiecewise, ClockwiseCellsAndBoundarySegments) {
  // A clockwise triangle, preceded in element-type order by boundary segments that are never
  // chosen and take no source numbers. It holds the points on its edges, and nothing beyond.
  UMeshBase source(f64s({3, 2}, {0, 0, 0, 1, 1, 0}));
  source.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  source.add_element(ElementType::SEG2, std::vector<std::uint64_t>{1, 2});
  source.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  const double below_zero = -std::ldexp(1.0, -60);
  const auto op = locate(source, vertices(2, {0.2, 0.2, 0, 0.5, below_zero, 0.5, 0.5, 0.5, 0.5, std::nextafter(0.5, 1.0)}));
  EXPECT_EQ(op.n_src, 1u);
  EXPECT_EQ(located(op), (std::vector<long>{0, 0, -1, 0, -1}));
}

TEST(ConstantPiecewise, QuadraticCellsAreWalkedAlongTheirBoundary) {
  // Corners of a triangle (0,0), (2,0), (0,2) and of a square [3,5] x [0,2], then the mid-side
  // nodes, then the centres.
  UMeshBase source(f64s({15, 2}, {0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 0.6, 0.6,
                                  3, 0, 5, 0, 5, 2, 3, 2, 4, 0, 5, 1, 4, 2, 3, 1}));
  source.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  source.add_element(ElementType::TRI7, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6});
  source.add_element(ElementType::QUAD8, std::vector<std::uint64_t>{7, 8, 9, 10, 11, 12, 13, 14});
  std::vector<std::uint64_t> quad9{7, 8, 9, 10, 11, 12, 13, 14, 8};  // centre node unused by the walk
  source.add_element(ElementType::QUAD9, quad9);
  // Interior points (among them some that the stored node order, read as a polygon, would leave
  // outside), one outside each cell, and points on their boundaries, which these cells, unlike
  // the straight-sided ones, do not hold.
  const auto op = locate(source, vertices(2, {1.6, 0.2, 0.2, 1.6, 0.8, 0.3, 0.9, 0.9, 3.2, 1.8, 3.5, 0.9, 4.8, 0.2, 1.2, 1.2, 5.5, 1,
                                              1, 0, 0.5, 0, 4, 2, 5, 1.5}));
  // TRI6 (cell 0) precedes TRI7 (1); QUAD8 is cell 2, QUAD9 cell 3.
  EXPECT_EQ(located(op), (std::vector<long>{0, 0, 0, 0, 2, 2, 2, -1, -1, -1, -1, -1, -1}));
}

TEST(ConstantPiecewise, LocatesInThreeDimensions) {
  // HEX8 [0,1]^3, TET4 and PHED on the same tetrahedron beside it in x in [2, 3].
  UMeshBase source(f64s({12, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1,
                                  2, 0, 0, 3, 0, 0, 2, 1, 0, 2, 0, 1}));
  source.add_element(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7});
  source.add_element(ElementType::TET4, std::vector<std::uint64_t>{8, 9, 10, 11});
  auto phed = tet_phed_row();
  for (auto& n : phed) n = n == kFaceSeparator ? n : n + 8;
  source.add_element(ElementType::PHED, phed);
  const auto op = locate(source, vertices(3, {0.5, 0.5, 0.5, 0.9, 0.1, 0.95, 2.2, 0.2, 0.2, 2.9, 0.9, 0.9, 1.5, 0.5, 0.5}));
  EXPECT_EQ(op.n_src, 3u);
  // TET4 (cell 0) wins over the identical PHED (cell 2); HEX8 is cell 1.
  EXPECT_EQ(located(op), (std::vector<long>{1, 1, 0, -1, -1}));
  UMeshBase only_phed(source.coords);
  only_phed.add_element(ElementType::PHED, phed);
  EXPECT_EQ(located(locate(only_phed, vertices(3, {2.2, 0.2, 0.2, 2.6, 0.1, 0.1, 0.5, 0.5, 0.5}))), (std::vector<long>{0, 0, -1}));
}

namespace {

// The unit cube as one HEX8, as its PHED, or as six TET4 around its diagonal.
struct CubeCase {
  const char* name;
  ElementType type;
};

class UnitCube : public ::testing::TestWithParam<CubeCase> {};

}  // namespace

// Every point of the closed cube is found, on each face, edge and corner as much as inside;
// points a hair outside are not. The tetrahedra answer with the first one that holds the point.
TEST_P(UnitCube, HoldsEveryPointOfTheClosedCube) {
  UMeshBase source(f64s({8, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}));
  const std::vector<std::uint64_t> hex{0, 1, 2, 3, 4, 5, 6, 7};
  const ElementType t = GetParam().type;
  if (t == ElementType::HEX8) source.add_element(t, hex);
  if (t == ElementType::PHED) source.add_element(t, phed_of_hex(hex));
  if (t == ElementType::TET4) {
    const std::uint64_t corner[2][2][2] = {{{0, 4}, {3, 7}}, {{1, 5}, {2, 6}}};  // [i][j][k] at (i, j, k)
    for (const auto& tet : six_tets([&](int i, int j, int k) { return corner[i][j][k]; })) source.add_element(t, tet);
  }
  // The faces at the largest x, y and z first, then a lattice that meets every face, edge and
  // corner, then points a hair off the faces: one ulp off those at 1, 2^-60 off those at 0 (one
  // ulp of 0 is subnormal, below the range in which the exact predicates are exact).
  std::vector<Point3> points{{1, 0.5, 0.5}, {0.5, 0.5, 1}, {0, 0.5, 0.5}, {0.5, 0.5, 0}, {0.5, 1, 0.5}};
  for (int i = -1; i <= 5; ++i) {
    for (int j = -1; j <= 5; ++j) {
      for (int k = -1; k <= 5; ++k) points.push_back({i / 4.0, j / 4.0, k / 4.0});
    }
  }
  for (double edge : {0.0, 1.0}) {
    for (int axis = 0; axis < 3; ++axis) {
      for (double dir : {-1.0, 1.0}) {
        Point3 p{0.25, 0.75, 0.5};
        p[axis] = edge == 0.0 ? std::ldexp(dir, -60) : std::nextafter(edge, edge + dir);
        points.push_back(p);
      }
    }
  }
  std::vector<double> flat;
  for (const auto& p : points) flat.insert(flat.end(), p.begin(), p.end());
  const auto cells = located(locate(source, vertices(3, flat)));
  for (std::size_t n = 0; n < points.size(); ++n) {
    const auto& p = points[n];
    const bool in_cube = p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1 && p[2] >= 0 && p[2] <= 1;
    const long want = t == ElementType::TET4 ? first_tet_holding(source, p) : (in_cube ? 0 : -1);
    ASSERT_EQ(in_cube, want >= 0) << p[0] << ", " << p[1] << ", " << p[2];
    ASSERT_EQ(cells[n], want) << p[0] << ", " << p[1] << ", " << p[2];
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, UnitCube,
                         ::testing::Values(CubeCase{"HEX8", ElementType::HEX8}, CubeCase{"PHED", ElementType::PHED},
                                           CubeCase{"six_TET4", ElementType::TET4}),
                         CaseName{});

// Eight boxes of side 0.5 filling the unit cube, each split into six tetrahedra around its
// diagonal. Points on the shared faces and their diagonals, whose +x ray runs through edges and
// vertices of the triangulation, land in a tetrahedron that holds them; none of the unit cube is
// lost.
TEST(ConstantPiecewise, TetrahedraSplitFromBoxesLoseNoPoint) {
  std::vector<double> xyz;
  for (int k = 0; k <= 2; ++k) {
    for (int j = 0; j <= 2; ++j) {
      for (int i = 0; i <= 2; ++i) xyz.insert(xyz.end(), {i / 2.0, j / 2.0, k / 2.0});
    }
  }
  UMeshBase source(f64s({27, 3}, xyz));
  for (int bk = 0; bk < 2; ++bk) {
    for (int bj = 0; bj < 2; ++bj) {
      for (int bi = 0; bi < 2; ++bi) {
        const auto corner = [&](int i, int j, int k) { return static_cast<std::uint64_t>((bi + i) + 3 * (bj + j) + 9 * (bk + k)); };
        for (const auto& tet : six_tets(corner)) source.add_element(ElementType::TET4, tet);
      }
    }
  }
  std::vector<Point3> points{{0.5, 0.5833333333333333, 1.0 / 12}, {5.0 / 22, 0.5, 16.0 / 22}};
  for (int i = -1; i <= 13; ++i) {
    for (int j = -1; j <= 13; ++j) {
      for (int k = -1; k <= 13; ++k) points.push_back({i / 12.0, j / 12.0, k / 12.0});
    }
  }
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-0.1, 1.1);
  for (int n = 0; n < 3000; ++n) points.push_back({u(rng), u(rng), u(rng)});
  std::vector<double> flat;
  for (const auto& p : points) flat.insert(flat.end(), p.begin(), p.end());
  const auto cells = located(locate(source, vertices(3, flat)));
  for (std::size_t n = 0; n < points.size(); ++n) {
    const auto& p = points[n];
    const long want = first_tet_holding(source, p);
    if (p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1 && p[2] >= 0 && p[2] <= 1) {
      ASSERT_GE(want, 0) << p[0] << ", " << p[1] << ", " << p[2];
    }
    ASSERT_EQ(cells[n], want) << p[0] << ", " << p[1] << ", " << p[2];
  }
}

namespace {

// Two cells [0, 1] x [0, 1]^2 and [1, 2] x [0, 1]^2 whose shared face has its corner (1, 1, 1)
// moved to (warp, 1, 1), as HEX8 or PHED, the right one numbered first or second.
struct WarpedCase {
  const char* name;
  ElementType left, right;
  double warp;
  bool right_first;
};

class WarpedSharedFace : public ::testing::TestWithParam<WarpedCase> {};

}  // namespace

// The shared face is not planar. Split from its smallest node, (1, 0, 0), it is the surface
// x = 1 + (warp - 1) min(y, z) for both cells, although each lists it from another node and in
// the other direction: a point on it goes to the cell numbered first, a point beside it to the
// cell on its side, and no point in [0, 2] x [0, 1]^2 is lost. (Had the cells split the face
// differently, they would overlap, or leave a gap, between the two surfaces.)
TEST_P(WarpedSharedFace, NoPointFallsBetweenTheCells) {
  const auto& c = GetParam();
  UMeshBase source(f64s({12, 3}, {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0,
                                  0, 0, 1, 1, 0, 1, 2, 0, 1, 0, 1, 1, c.warp, 1, 1, 2, 1, 1}));
  const std::vector<std::uint64_t> left{0, 1, 4, 3, 6, 7, 10, 9}, right{1, 2, 5, 4, 7, 8, 11, 10};
  const auto add = [&](ElementType t, const std::vector<std::uint64_t>& hex) {
    source.add_element(t, t == ElementType::PHED ? phed_of_hex(hex) : hex);
  };
  if (c.right_first) add(c.right, right);
  add(c.left, left);
  if (!c.right_first) add(c.right, right);
  // Cells are numbered by type first (HEX8 before PHED), then by the order they came in.
  const long left_number = c.left != c.right ? (c.left < c.right ? 0 : 1) : (c.right_first ? 1 : 0);
  const long right_number = 1 - left_number;
  const auto surface = [&](double y, double z) { return 1 + (c.warp - 1) * std::min(y, z); };
  std::vector<Point3> points;
  for (int j = -1; j <= 9; ++j) {
    for (int k = -1; k <= 9; ++k) {
      const double y = j / 8.0, z = k / 8.0;
      for (int i = -2; i <= 34; ++i) points.push_back({i / 16.0, y, z});
      const double s = surface(y, z);
      for (double x : {s, std::nextafter(s, 0.0), std::nextafter(s, 3.0)}) points.push_back({x, y, z});
    }
  }
  std::vector<double> flat;
  for (const auto& p : points) flat.insert(flat.end(), p.begin(), p.end());
  const auto cells = located(locate(source, vertices(3, flat)));
  for (std::size_t n = 0; n < points.size(); ++n) {
    const auto& [x, y, z] = points[n];
    long want = -1;
    if (x >= 0 && x <= 2 && y >= 0 && y <= 1 && z >= 0 && z <= 1) {
      const double s = surface(y, z);
      want = x < s ? left_number : (x > s ? right_number : 0);
    }
    ASSERT_EQ(cells[n], want) << x << ", " << y << ", " << z;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, WarpedSharedFace,
    ::testing::Values(WarpedCase{"two_HEX8_pulled_out", ElementType::HEX8, ElementType::HEX8, 1.5, false},
                      WarpedCase{"two_HEX8_pulled_out_right_first", ElementType::HEX8, ElementType::HEX8, 1.5, true},
                      WarpedCase{"two_HEX8_pushed_in", ElementType::HEX8, ElementType::HEX8, 0.5, false},
                      WarpedCase{"two_PHED_pulled_out_right_first", ElementType::PHED, ElementType::PHED, 1.5, true},
                      WarpedCase{"two_PHED_pushed_in", ElementType::PHED, ElementType::PHED, 0.5, false},
                      WarpedCase{"HEX8_beside_PHED_pushed_in", ElementType::HEX8, ElementType::PHED, 0.5, false},
                      WarpedCase{"PHED_beside_HEX8_pulled_out", ElementType::PHED, ElementType::HEX8, 1.5, false}),
    CaseName{});

TEST(ConstantPiecewise, TargetBlocksOfTheTopologicalDimensionWithCells) {
  const auto source = two_tris_and_a_quad();
  // Target: segments (D1) located by their midpoints, a TRI3 block and an empty QUAD4 block.
  UMeshBase target(f64s({4, 2}, {0, 0, 1.4, 0.2, 1.6, 0.2, 1.5, 0.9}));
  target.add_element(ElementType::SEG2, std::vector<std::uint64_t>{1, 2});
  target.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, ArrayU64(Shape{0, 4})));
  auto segments = target;
  segments.element_blocks.erase(ElementType::QUAD4);
  const auto on_segments = locate(source, segments);
  EXPECT_EQ(on_segments.target_dim, Dimension::D1);
  EXPECT_EQ(located(on_segments), (std::vector<long>{2}));
  target.add_element(ElementType::TRI3, std::vector<std::uint64_t>{1, 2, 3});
  const auto op = locate(source, target);
  ASSERT_EQ(op.data.size(), 1u);
  EXPECT_EQ(op.data[0].first, ElementType::TRI3);
  EXPECT_EQ(located(op), (std::vector<long>{2}));
}

TEST(ConstantPiecewise, Stops) {
  const auto source = two_tris_and_a_quad();
  const auto target = vertices(2, {0.2, 0.2});
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, ConstantPiecewise{PointLocation::Barycenter}); }),
            "not yet implemented: PointLocation::Barycenter is not implemented yet");
  EXPECT_EQ(stop_text([&] { TransferOperator::create(source, target, ConstantPiecewise{PointLocation::StrictInterior}); }),
            "not yet implemented: PointLocation::StrictInterior is not implemented yet");
  UMeshBase lines(f64s({2, 2}, {0, 0, 1, 0}));
  lines.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  EXPECT_EQ(stop_text([&] { locate(lines, target); }),
            "Source mesh should be full-dimensional (topological dimension = space dimension), got topological D1 in a 2D space");
  EXPECT_EQ(stop_text([&] { locate(source, UMeshBase(ArrayF64(Shape{0, 2}))); }), "Target mesh should not be empty");
  UMeshBase quadratic_target(source.coords);
  quadratic_target.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  EXPECT_EQ(stop_text([&] { locate(source, quadratic_target); }),
            "not implemented: centroid2 is not implemented for element type TRI6");
}

TEST(ConstantPiecewise, SameOperatorForEveryPoolSize) {
  // A 60 x 60 grid of unit squares, each split in two triangles, and 20000 random points.
  const std::size_t g = 60;
  std::vector<double> xy;
  for (std::size_t j = 0; j <= g; ++j) {
    for (std::size_t i = 0; i <= g; ++i) {
      xy.push_back(static_cast<double>(i));
      xy.push_back(static_cast<double>(j));
    }
  }
  UMeshBase source(f64s({(g + 1) * (g + 1), 2}, xy));
  for (std::uint64_t j = 0; j < g; ++j) {
    for (std::uint64_t i = 0; i < g; ++i) {
      const std::uint64_t a = j * (g + 1) + i, b = a + 1, c = a + g + 2, d = a + g + 1;
      source.add_element(ElementType::TRI3, std::vector<std::uint64_t>{a, b, c});
      source.add_element(ElementType::TRI3, std::vector<std::uint64_t>{a, c, d});
    }
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1, 61);
  std::vector<double> pts(40000);
  for (auto& x : pts) x = u(rng);
  const auto target = vertices(2, pts);
  TransferOperator one, eight;
  with_pool_size(1, [&] { one = locate(source, target); });
  with_pool_size(8, [&] { eight = locate(source, target); });
  EXPECT_EQ(one, eight);
  // Every point inside the grid is found, in the triangle that holds it.
  const auto cells = located(one);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double x = pts[2 * i], y = pts[2 * i + 1];
    if (x <= 0 || y <= 0 || x >= 60 || y >= 60) {
      ASSERT_EQ(cells[i], -1);
      continue;
    }
    const auto ci = static_cast<long>(x), cj = static_cast<long>(y);
    const long expected = 2 * (cj * 60 + ci) + ((x - ci) > (y - cj) ? 0 : 1);
    ASSERT_EQ(cells[i], expected) << x << ", " << y;
  }
}

namespace {

// Polygons with notches, their edges parallel to the axes: each closed polygon is the union of a
// few closed boxes, an exact oracle. Corner 0 of the L is the (2, 0): from there the fan
// reaches over the notch.
struct NotchedPolygon {
  std::vector<std::array<double, 2>> corners;
  std::vector<std::array<double, 4>> boxes;  // x0, x1, y0, y1
  std::vector<std::array<double, 4>> notches;  // the squares that fill the notches
};

const std::map<std::string, NotchedPolygon>& notched_polygons() {
  static const std::map<std::string, NotchedPolygon> shapes{
      {"L", {{{2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}}, {{0, 2, 0, 1}, {0, 1, 0, 2}}, {{1, 2, 1, 2}}}},
      {"L with corners amid its sides",
       {{{2, 0}, {2, 1}, {1.5, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0}}, {{0, 2, 0, 1}, {0, 1, 0, 2}}, {{1, 2, 1, 2}}}},
      {"U",
       {{{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
        {{0, 3, 0, 1}, {0, 1, 0, 2}, {2, 3, 0, 2}},
        {{1, 2, 1, 2}}}},
      {"comb",
       {{{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
        {{0, 5, 0, 1}, {0, 1, 0, 2}, {2, 3, 0, 2}, {4, 5, 0, 2}},
        {{1, 2, 1, 2}, {3, 4, 1, 2}}}},
  };
  return shapes;
}

// How a prism over the polygon (x, y) from height z = 0 to 1 stands in space: upright, lying
// with its caps in planes of constant x, or upright with its caps tilted out of every coordinate
// plane. On the lattice points of the prism's own coordinates each map is exact.
enum class Stand { Upright, Lying, Tilted };

Point3 place(Stand s, const Point3& q) {
  if (s == Stand::Lying) return {q[2], q[0], q[1]};
  if (s == Stand::Tilted) return {q[0], q[1], q[2] + q[0] / 2 + q[1] / 4};
  return q;
}

// Cells that fill the notches: none, numbered before the prism, or after it.
enum class Fill { None, Before, After };

struct NotchedPrismCase {
  std::string name;
  std::string shape;
  Stand stand;
  Fill fill;
  friend void PrintTo(const NotchedPrismCase& c, std::ostream* os) { *os << c.name; }
};

class NotchedPrism : public ::testing::TestWithParam<NotchedPrismCase> {};

// One PHED cell: the prism over `corners` whose corner i has node number `number(i)` at the
// bottom and n + number(i) at the top (n = corner count) plus `first`.
void add_prism(UMeshBase& m, std::size_t n, std::uint64_t first, const std::function<std::uint64_t(std::size_t)>& number) {
  std::vector<std::uint64_t> row;
  const auto bottom = [&](std::size_t i) { return first + number(i % n); };
  const auto top = [&](std::size_t i) { return first + n + number(i % n); };
  for (std::size_t i = 0; i < n; ++i) row.push_back(bottom(i));
  row.push_back(kFaceSeparator);
  for (std::size_t i = n; i > 0; --i) row.push_back(top(i - 1));
  for (std::size_t i = 0; i < n; ++i) {
    row.insert(row.end(), {kFaceSeparator, bottom(i), bottom(i + 1), top(i + 1), top(i)});
  }
  m.add_element(ElementType::PHED, row);
}

}  // namespace

// A prism whose caps are non-convex, as one PHED, with the smallest node number at every corner
// of the caps in turn, alone and with cells filling its notches. Split into a fan from that
// corner, a cap's triangles may reach over a notch; a point there, in the cap's plane, is
// outside the prism all the same, and on a filling cell's face it goes to that cell. Every point
// goes to the first cell whose closed region holds it: points on the caps' planes (inside a cap,
// over a notch, on its edges and corners), on the side faces, inside and outside, and a hair off
// each in every direction.
TEST_P(NotchedPrism, HoldsExactlyThePrismOverTheClosedPolygon) {
  const auto& c = GetParam();
  const NotchedPolygon& shape = notched_polygons().at(c.shape);
  const std::size_t n = shape.corners.size();
  double width = 0;
  for (const auto& corner : shape.corners) width = std::max(width, corner[0]);
  const auto in = [](double v, double lo, double hi) { return lo <= v && v <= hi; };
  const auto in_boxes = [&](const std::vector<std::array<double, 4>>& boxes, const Point3& q) {
    return in(q[2], 0, 1) && std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) {
             return in(q[0], b[0], b[1]) && in(q[1], b[2], b[3]);
           });
  };
  // Points in the prism's own coordinates; hairs only where the placing is a permutation.
  std::vector<Point3> points{{1.2, 1.2, 0}, {1.2, 1.2, 1}, {1.2, 1.2, 0.5}, {0.8, 0.8, 0}};
  for (double x = -0.5; x <= width + 0.5; x += 0.25) {
    for (double y = -0.5; y <= 2.5; y += 0.25) {
      for (double z : {-0.5, 0.0, 0.5, 1.0, 1.5}) {
        points.push_back({x, y, z});
        if (c.stand == Stand::Tilted) continue;
        for (int axis = 0; axis < 3; ++axis) {
          for (double dir : {-1.0, 1.0}) {
            Point3 q{x, y, z};
            q[axis] = q[axis] == 0.0 ? std::ldexp(dir, -60) : std::nextafter(q[axis], dir * 10);
            points.push_back(q);
          }
        }
      }
    }
  }
  if (c.stand == Stand::Tilted) points.erase(points.begin(), points.begin() + 4);  // not exact when tilted
  std::vector<double> flat;
  for (const auto& q : points) {
    const Point3 p = place(c.stand, q);
    flat.insert(flat.end(), p.begin(), p.end());
  }
  const auto target = vertices(3, flat);
  for (std::size_t smallest = 0; smallest < n; ++smallest) {
    std::vector<double> xyz;
    const auto add_node = [&](double x, double y, double z) {
      const Point3 p = place(c.stand, {x, y, z});
      xyz.insert(xyz.end(), p.begin(), p.end());
    };
    // Node number (i - smallest) mod n for corner i.
    for (double z : {0.0, 1.0}) {
      for (std::size_t k = 0; k < n; ++k) add_node(shape.corners[(k + smallest) % n][0], shape.corners[(k + smallest) % n][1], z);
    }
    for (const auto& b : shape.notches) {
      for (double z : {0.0, 1.0}) {
        for (const auto& [x, y] : {std::array{b[0], b[2]}, std::array{b[1], b[2]}, std::array{b[1], b[3]}, std::array{b[0], b[3]}}) add_node(x, y, z);
      }
    }
    UMeshBase source(f64s({xyz.size() / 3, 3}, xyz));
    const auto add_prism_cell = [&] { add_prism(source, n, 0, [&](std::size_t i) { return (i + n - smallest) % n; }); };
    const auto add_notch_cells = [&] {
      for (std::size_t b = 0; b < shape.notches.size(); ++b) add_prism(source, 4, 2 * n + 8 * b, [](std::size_t i) { return i; });
    };
    if (c.fill == Fill::Before) add_notch_cells();
    add_prism_cell();
    if (c.fill == Fill::After) add_notch_cells();
    const long prism_number = c.fill == Fill::Before ? static_cast<long>(shape.notches.size()) : 0;
    const long first_notch = c.fill == Fill::Before ? 0 : 1;
    const auto cells = located(locate(source, target));
    for (std::size_t k = 0; k < points.size(); ++k) {
      const Point3& q = points[k];
      // The first cell by number that holds the point.
      long want = in_boxes(shape.boxes, q) ? prism_number : -1;
      for (std::size_t b = 0; b < shape.notches.size() && c.fill != Fill::None; ++b) {
        const long number = first_notch + static_cast<long>(b);
        if (in_boxes({shape.notches[b]}, q) && (want < 0 || number < want)) want = number;
      }
      ASSERT_EQ(cells[k], want) << "smallest node at corner " << smallest << ", point " << q[0] << ", " << q[1] << ", " << q[2];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Prisms, NotchedPrism, ::testing::ValuesIn([] {
                           std::vector<NotchedPrismCase> cases;
                           const std::pair<Stand, const char*> stands[] = {
                               {Stand::Upright, "upright"}, {Stand::Lying, "lying"}, {Stand::Tilted, "tilted"}};
                           for (const auto& [shape, polygon] : notched_polygons()) {
                             for (const auto& [stand, stand_name] : stands) {
                               const std::pair<Fill, const char*> fills[] = {
                                   {Fill::None, "alone"}, {Fill::Before, "after its notches"}, {Fill::After, "before its notches"}};
                               for (const auto& [fill, fill_name] : fills) {
                                 cases.push_back({shape + " " + stand_name + " " + fill_name, shape, stand, fill});
                               }
                             }
                           }
                           return cases;
                         }()),
                         CaseName{});
