#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "modify/grid.h"
#include "modify/split_cells.h"
#include "tools/poly_conversion.h"
#include "geometry_fixtures.h"
#include "modify_fixtures.h"

using namespace velkran::testing;
using velkran::modify::split;

namespace {

std::vector<std::uint64_t> conn(const UMeshBase& m, ElementType t) {
  return m.element_blocks.at(t).connectivity.regular().to_vec();
}

UMeshBase with_block(ArrayF64 coords, ElementType t, std::size_t width, std::vector<std::uint64_t> rows) {
  UMeshBase m(std::move(coords));
  const std::size_t n = width == 0 ? 0 : rows.size() / width;
  m.element_blocks.emplace(t, ElementBlockBase::new_regular(t, u64s({n, width}, std::move(rows))));
  return m;
}

// Six times the signed volume of the tetrahedron (a, b, c, d).
double triple(const UMeshBase& m, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  double u[3], v[3], w[3];
  for (std::size_t k = 0; k < 3; ++k) {
    u[k] = m.coords.at(b, k) - m.coords.at(a, k);
    v[k] = m.coords.at(c, k) - m.coords.at(a, k);
    w[k] = m.coords.at(d, k) - m.coords.at(a, k);
  }
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

}  // namespace

TEST(Split, TwoQuadrangles) {
  const auto m = with_block(f64s({6, 2}, {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1}), ElementType::QUAD4, 4,
                            {0, 1, 4, 3, 1, 2, 5, 4});
  const auto s = split(m);
  ASSERT_EQ(s.coords.dim(0), 16u);
  EXPECT_EQ(conn(s, ElementType::QUAD4),
            (std::vector<std::uint64_t>{0, 6, 10, 9, 6, 1, 7, 10, 10, 7, 4, 8, 9, 10, 8, 3,  //
                                        1, 11, 15, 7, 11, 2, 12, 15, 15, 12, 5, 13, 7, 15, 13, 4}));
  // Node 14, the second copy of (1, 0.5), stays behind unused.
  EXPECT_EQ(s.coords.at(14, 0), 1.0);
  EXPECT_EQ(s.coords.at(14, 1), 0.5);
  EXPECT_EQ(s.used_nodes().size(), 15u);
  EXPECT_EQ(s.coords.at(10, 0), 0.5);
}

TEST(Split, TrianglesAndSegmentsMakeNoSharedNodes) {
  auto m = with_block(f64s({4, 2}, {0, 0, 3, 0, 0, 3, 3, 3}), ElementType::TRI3, 3, {0, 1, 2, 1, 3, 2});
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({2, 2}, {0, 1, 1, 3})));
  const auto s = split(m);
  // SEG2 first (element-type order): midpoints 4 and 5; then the two centroids 6 and 7.
  EXPECT_EQ(conn(s, ElementType::SEG2), (std::vector<std::uint64_t>{0, 4, 4, 1, 1, 5, 5, 3}));
  EXPECT_EQ(conn(s, ElementType::TRI3), (std::vector<std::uint64_t>{0, 1, 6, 1, 2, 6, 2, 0, 6, 1, 3, 7, 3, 2, 7, 2, 1, 7}));
  EXPECT_EQ(s.coords.dim(0), 8u);
  EXPECT_EQ(s.coords.at(6, 0), 1.0);
  EXPECT_EQ(s.coords.at(7, 1), ((0.0 + 3.0) + 3.0) / 3.0);
}

TEST(Split, TetrahedronPiecesKeepTheCellsOrientationAndFillIt) {
  for (const bool flipped : {false, true}) {
    const std::vector<std::uint64_t> cell = flipped ? std::vector<std::uint64_t>{0, 2, 1, 3} : std::vector<std::uint64_t>{0, 1, 2, 3};
    const auto m = with_block(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}), ElementType::TET4, 4, cell);
    const auto s = split(m);
    const auto rows = conn(s, ElementType::TET4);
    ASSERT_EQ(rows.size(), 16u);
    const double whole = triple(m, cell[0], cell[1], cell[2], cell[3]);
    double sum = 0.0;
    for (std::size_t p = 0; p < 4; ++p) {
      const double piece = triple(s, rows[4 * p], rows[4 * p + 1], rows[4 * p + 2], rows[4 * p + 3]);
      EXPECT_EQ(piece, whole / 4.0) << "piece " << p;
      sum += piece;
    }
    EXPECT_EQ(sum, whole);
  }
}

// Hexahedra sharing faces: every shared face centre is computed from the same summation order in
// both cells, so the refined block is conforming even where the order changes the rounding.
TEST(Split, HexahedraStayConforming) {
  velkran::modify::RegularUMeshBuilder b;
  b.add_axis({0.0, 1000.1, 2000.3});
  b.add_axis({0.0, 999.7, 2000.9});
  b.add_axis({0.0, 1000.3, 2001.7});
  auto m = std::move(b).build();
  // Move the interior node off the lattice so no face is planar.
  auto xyz = m.coords.values_mut();
  for (std::size_t k = 0; k < 3; ++k) xyz[13 * 3 + k] += 0.1 * static_cast<double>(k + 1) / 3.0;
  const auto s = split(m);
  EXPECT_EQ(s.used_nodes().size(), 125u);
  std::map<std::array<std::uint64_t, 4>, int> faces;
  const auto rows = conn(s, ElementType::HEX8);
  const int local[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {0, 3, 7, 4}};
  for (std::size_t e = 0; e < rows.size() / 8; ++e) {
    for (const auto& f : local) {
      std::array<std::uint64_t, 4> key{};
      for (int k = 0; k < 4; ++k) key[k] = rows[8 * e + f[k]];
      std::sort(key.begin(), key.end());
      ++faces[key];
    }
  }
  std::size_t boundary = 0;
  for (const auto& [key, count] : faces) {
    EXPECT_LE(count, 2);
    if (count == 1) ++boundary;
  }
  EXPECT_EQ(boundary, 6u * 16u);
  for (std::size_t e = 0; e < rows.size() / 8; ++e) EXPECT_GT(triple(s, rows[8 * e], rows[8 * e + 1], rows[8 * e + 3], rows[8 * e + 4]), 0.0);
}

TEST(Split, CopiesEveryBlockItDoesNotRefineWithoutWhatIsAttached) {
  auto m = with_block(f64s({9, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8}), ElementType::QUAD4, 4, {});
  m.element_blocks.emplace(ElementType::TRI6, ElementBlockBase::new_regular(ElementType::TRI6, u64s({1, 6}, {0, 1, 2, 3, 4, 5}),
                                                                          ArrayU64::from_vec({4}),
                                                                          FieldMap{{"f", ArrayF64::from_vec({1.0})}}));
  m.element_blocks.at(ElementType::TRI6).groups = ArcGroups(GroupMap{{"g", {4}}});
  // A polygon with a value past its last row, which belongs to no element.
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({5, 6, 7, 8}),
                                                                        ArrayU64::from_vec({3}),
                                                                        FieldMap{{"f", ArrayF64::from_vec({2.0})}}));
  m.element_blocks.at(ElementType::PGON).families = ArrayU64::from_vec({3});
  m.element_blocks.at(ElementType::PGON).groups = ArcGroups(GroupMap{{"g", {3}}});
  const auto s = split(m);
  EXPECT_EQ(s.element_blocks.size(), 3u);
  EXPECT_EQ(s.element_blocks.at(ElementType::QUAD4).len(), 0u);
  const auto& tri6 = s.element_blocks.at(ElementType::TRI6);
  EXPECT_EQ(tri6.connectivity.regular().to_vec(), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  const auto& pgon = s.element_blocks.at(ElementType::PGON);
  EXPECT_EQ(pgon.connectivity.poly().data.to_vec(), (std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_EQ(pgon.connectivity.poly().offsets.to_vec(), (std::vector<std::uint64_t>{3}));
  for (const auto* b : {&tri6, &pgon}) {
    EXPECT_EQ(b->families.to_vec(), (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(b->fields.empty());
    EXPECT_TRUE(b->groups->empty());
  }
  EXPECT_EQ(s.coords.dim(0), 9u);
}

// The blocks split copies stand beside the refined ones: the unit square as a QUAD4 with a
// pentagon on its right, a spline along its bottom.
TEST(Split, PolyBlocksBesideRefinedCellsKeepTheirRows) {
  UMeshBase m(f64s({7, 2}, {0, 0, 1, 0, 1, 1, 0, 1, 2, 0, 2.5, 0.5, 2, 1}));
  m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  m.element_blocks.emplace(ElementType::PGON,
                           ElementBlockBase::new_poly(ElementType::PGON, u64s({5}, {1, 4, 5, 6, 2}), u64s({1}, {5})));
  m.element_blocks.emplace(ElementType::SPLINE,
                           ElementBlockBase::new_poly(ElementType::SPLINE, u64s({3}, {0, 1, 4}), u64s({1}, {3})));
  const auto s = split(m);
  ASSERT_EQ(s.element_blocks.size(), 3u);
  EXPECT_EQ(s.element_blocks.at(ElementType::QUAD4).len(), 4u);
  EXPECT_EQ(s.element_blocks.at(ElementType::PGON).connectivity, m.element_blocks.at(ElementType::PGON).connectivity);
  EXPECT_EQ(s.element_blocks.at(ElementType::SPLINE).connectivity, m.element_blocks.at(ElementType::SPLINE).connectivity);
  EXPECT_EQ(s.coords.dim(0), 7u + 5u);
}

TEST(Split, APolyzedHexahedronIsKept) {
  const auto cube = with_block(f64s({8, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}),
                               ElementType::HEX8, 8, {0, 1, 2, 3, 4, 5, 6, 7});
  const auto phed = velkran::tools::polyze(cube);
  const auto s = split(phed);
  EXPECT_EQ(s, UMeshBase(phed.coords.deep_copy(), BlockMap{{ElementType::PHED, phed.element_blocks.at(ElementType::PHED)}}));
}

// The final merge reaches the copied blocks too: a polyhedron standing on a hexahedron through
// copies of its upper nodes ends up on the hexahedron's own nodes, its face separators kept.
TEST(Split, TheMergeRenumbersCopiedPolyhedra) {
  std::vector<double> xyz;
  for (const double z : {0.0, 1.0, 1.0, 2.0}) {
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) xyz.insert(xyz.end(), {x, y, z});
  }
  auto m = with_block(f64s({16, 3}, xyz), ElementType::HEX8, 8, {0, 1, 2, 3, 4, 5, 6, 7});
  const auto sep = kFaceSeparator;
  const std::vector<std::uint64_t> row = {8,  11, 10, 9,  sep, 12, 13, 14, 15, sep, 8,  9,  13, 12, sep,
                                          9,  10, 14, 13, sep, 10, 11, 15, 14, sep, 11, 8,  12, 15};
  m.element_blocks.emplace(ElementType::PHED, ElementBlockBase::new_poly(ElementType::PHED, u64s({row.size()}, row),
                                                                        u64s({1}, {row.size()})));
  const auto s = split(m);
  std::vector<std::uint64_t> merged = row;
  for (auto& n : merged) {
    if (n >= 8 && n < 12) n -= 4;
  }
  EXPECT_EQ(s.element_blocks.at(ElementType::PHED).connectivity.poly().data.to_vec(), merged);
  EXPECT_EQ(s.element_blocks.at(ElementType::HEX8).len(), 8u);
  // The copies 8 .. 11 are no longer used; the polyhedron's top 12 .. 15 still is.
  const auto used = s.used_nodes();
  for (std::uint64_t n = 8; n < 16; ++n) EXPECT_EQ(std::binary_search(used.begin(), used.end(), n), n >= 12) << n;
}

TEST(Split, MergeToleranceIsOneEpsilonAbsolute) {
  const auto m = with_block(f64s({4, 1}, {0, 1, 1 + 2.220446049250313e-16, 2}), ElementType::SEG2, 2, {0, 1, 2, 3});
  EXPECT_EQ(conn(split(m), ElementType::SEG2), (std::vector<std::uint64_t>{0, 4, 4, 1, 1, 5, 5, 3}));
}

TEST(Split, StopsOnAnInvalidDimensionOrAnOutsideNode) {
  const auto four = with_block(ArrayF64(Shape{2, 4}), ElementType::SEG2, 2, {0, 1});
  EXPECT_EQ(stop_text([&] { (void)split(four); }), "Could not find duplicates because of invalid dimension.");
  const auto outside = with_block(ArrayF64(Shape{2, 2}), ElementType::SEG2, 2, {0, 2});
  EXPECT_EQ(stop_text([&] { (void)split(outside); }), "node 2 is out of range: the mesh has 2 nodes");
}

// Cells are refined over the pool, each writing its new nodes and pieces into places known
// beforehand: the mesh is the same for every pool size, the new nodes of cell e of a block
// following those of cells 0 .. e - 1.
TEST(Split, SameMeshOnEveryPoolSize) {
  const UMeshBase m = jittered_mesh_3d(10);
  std::optional<UMeshBase> one, eight;
  with_pool_size(1, [&] { one = split(m); });
  with_pool_size(8, [&] { eight = split(m); });
  EXPECT_EQ(*one, *eight);
  // The HEX8 block comes last in element-type order: its last cell's centre is the last node.
  const auto& hexes = m.element_blocks.at(ElementType::HEX8);
  const auto last = hexes.connectivity.index(hexes.len() - 1);
  for (std::size_t c = 0; c < 3; ++c) {
    double sum = m.coords.at(last[0], c);
    for (std::size_t k = 1; k < 8; ++k) sum = sum + m.coords.at(last[k], c);
    EXPECT_EQ(one->coords.at(one->num_nodes() - 1, c), sum * 0.125);
  }
  // ... and the last piece of that cell holds it as its fourth node.
  const auto pieces = conn(*one, ElementType::HEX8);
  EXPECT_EQ(pieces[pieces.size() - 5], one->num_nodes() - 1);
}
