#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "geometry_fixtures.h"
#include "overlap_fixtures.h"
#include "param_names.h"
#include "tools/measure.h"
#include "tools/transfer/conservative_p0.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::tools::transfer;

namespace {

using P3 = std::array<double, 3>;
struct Box3 {
  P3 lo, hi;
  bool mirrored = false;  // listed top face first: all faces inward
};

// One HEX8 per box.
UMeshBase hexes(const std::vector<Box3>& boxes) {
  std::vector<double> xyz;
  for (const auto& b : boxes) {
    for (int k = 0; k < 8; ++k) {
      const bool i = k == 1 || k == 2 || k == 5 || k == 6, j = k == 2 || k == 3 || k == 6 || k == 7, l = k >= 4;
      xyz.insert(xyz.end(), {i ? b.hi[0] : b.lo[0], j ? b.hi[1] : b.lo[1], l ? b.hi[2] : b.lo[2]});
    }
  }
  UMeshBase m(f64s({xyz.size() / 3, 3}, xyz));
  for (std::uint64_t c = 0; c < boxes.size(); ++c) {
    std::vector<std::uint64_t> row = {0, 1, 2, 3, 4, 5, 6, 7};
    if (boxes[c].mirrored) row = {4, 5, 6, 7, 0, 1, 2, 3};
    for (auto& n : row) n += 8 * c;
    m.add_element(ElementType::HEX8, row);
  }
  return m;
}

TransferOperator conservative(const UMeshView& source, const UMeshView& target) {
  return TransferOperator::create(source, target, ConservativeP0{});
}

struct CubeCase {
  const char* name;
  Box3 target;
  Box3 source;
  std::vector<double> weights;
  double measure;
};

void PrintTo(const CubeCase& c, std::ostream* os) { *os << c.name; }

class OverlapOfTwoHexahedra : public ::testing::TestWithParam<CubeCase> {};

const Box3 kUnit{{0, 0, 0}, {1, 1, 1}};

// Checks that every row of the operator sums to its target's measure, that every source cell
// gives away its whole volume and that an extensive total is preserved, all to 1e-12 relative
// (meshes that cover the same region exactly).
void expect_conservative(const UMeshBase& source, const UMeshBase& target) {
  const auto op = conservative(source, target);
  const auto src_measure = velkran::tools::measure::measure(source, Dimension::D3);
  std::vector<double> volumes, values, column_sums(op.n_src, 0.0);
  for (const auto& [t, m] : src_measure) {
    for (std::size_t i = 0; i < m.len(); ++i) volumes.push_back(std::abs(m[i]));
  }
  double total = 0.0;
  for (std::size_t s = 0; s < volumes.size(); ++s) {
    values.push_back(1.5 + std::cos(static_cast<double>(s)));
    total += volumes[s] * values[s];
  }
  ArraysByType arrays;
  std::size_t k = 0;
  for (const auto& [t, m] : src_measure) {
    arrays.emplace(t, ArrayF64::from_vec(ArrayBuffer<double>(values.begin() + k, values.begin() + k + m.len())));
    k += m.len();
  }
  const auto extensive = op.apply(FieldBase::create(std::move(arrays)), FieldNature::Extensive, 0.0);
  double moved = 0.0;
  for (const auto& [t, r] : op.data) {
    for (std::size_t i = 0; i < r.rows(); ++i) {
      double sum = 0.0;
      for (auto j = r.row_ptr[i]; j < r.row_ptr[i + 1]; ++j) {
        sum += r.weights[j];
        column_sums[r.src_idx[j]] += r.weights[j];
      }
      EXPECT_NEAR(sum, r.target_measure[i], 1e-12 * r.target_measure[i]) << debug_string(t) << " row " << i;
      moved += extensive.map.at(t)[i];
    }
  }
  EXPECT_NEAR(moved, total, 1e-12 * total);
  for (std::size_t s = 0; s < op.n_src; ++s) EXPECT_NEAR(column_sums[s], volumes[s], 1e-12 * volumes[s]) << "source " << s;
}

}  // namespace

TEST_P(OverlapOfTwoHexahedra, WeighsTheOverlapVolume) {
  const auto& c = GetParam();
  const auto op = conservative(hexes({c.source}), hexes({c.target}));
  EXPECT_EQ(op.src_dim, Dimension::D3);
  EXPECT_EQ(op.target_dim, Dimension::D3);
  EXPECT_EQ(op.n_src, 1u);
  ASSERT_EQ(op.data.size(), 1u);
  const auto& r = op.data[0].second;
  EXPECT_NEAR(r.target_measure[0], c.measure, 1e-15);
  ASSERT_EQ(r.weights.size(), c.weights.size());
  for (std::size_t k = 0; k < c.weights.size(); ++k) EXPECT_NEAR(r.weights[k], c.weights[k], 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlapOfTwoHexahedra,
    ::testing::Values(CubeCase{"Identical", kUnit, kUnit, {1.0}, 1.0},
                      CubeCase{"ShiftedByHalfInX", kUnit, {{0.5, 0, 0}, {1.5, 1, 1}}, {0.5}, 1.0},
                      CubeCase{"TargetInsideSource", {{0.2, 0.3, 0.4}, {0.7, 0.8, 0.6}}, kUnit, {0.05}, 0.05},
                      CubeCase{"SharedFace", kUnit, {{1, 0, 0}, {2, 1, 1}}, {}, 1.0},
                      CubeCase{"SharedEdge", kUnit, {{1, 1, 0}, {2, 2, 1}}, {}, 1.0},
                      // Mirrored node order turns every face inwards; the overlap stays the same.
                      CubeCase{"MirroredTarget", {{0, 0, 0}, {1, 1, 1}, true}, {{0.5, 0, 0}, {1.5, 1, 1}}, {0.5}, 1.0},
                      CubeCase{"MirroredSource", kUnit, {{0.5, 0, 0}, {1.5, 1, 1}, true}, {0.5}, 1.0},
                      CubeCase{"BothMirrored", {{0, 0, 0}, {1, 1, 1}, true}, {{0.5, 0, 0}, {1.5, 1, 1}, true}, {0.5}, 1.0}),
    CaseName{});

TEST(ConservativeP0In3D, BlocksAndNumbering) {
  // Source: a TET4 block and a HEX8 block (numbered TET4 first) and a QUAD4 face.
  auto source = hexes({kUnit});
  source.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 3, 4});
  source.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  // Target: the unit cube, its bottom face and an empty TET4 block.
  auto target = hexes({kUnit});
  target.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  target.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  target.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, ArrayU64(Shape{0, 4})));
  const auto op = conservative(source, target);
  EXPECT_EQ(op.n_src, 2u);
  ASSERT_EQ(op.data.size(), 2u);
  EXPECT_EQ(op.data[0].first, ElementType::TET4);
  EXPECT_EQ(op.data[0].second.row_ptr, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(op.data[1].first, ElementType::HEX8);
  const auto& r = op.data[1].second;
  EXPECT_EQ(r.row_ptr, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(r.src_idx, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_NEAR(r.weights[0], 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(r.weights[1], 1.0, 1e-15);
}

TEST(ConservativeP0In3D, Stops) {
  const auto cube = hexes({kUnit});
  UMeshBase faces(f64s({3, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0}));
  faces.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_EQ(stop_text([&] { conservative(faces, cube); }),
            "Source mesh should be full-dimensional (topological dimension = space dimension), got topological D2 in a 3D space");
  EXPECT_EQ(stop_text([&] { conservative(cube, faces); }),
            "Target mesh should be full-dimensional (topological dimension = space dimension), got topological D2 in a 3D space");
}

// Source polyhedra are built for the cells some target cell comes near, once each: a block of a
// type without a face table stops the build only when one of its cells is a candidate.
TEST(ConservativeP0In3D, BuildsOnlyTheSourceCellsTargetsComeNear) {
  std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 10; ++k) xyz.insert(xyz.end(), {50.0 + k % 2, 50.0 + (k / 2) % 2, 50.0 + k / 4});
  UMeshBase source(f64s({14, 3}, xyz));
  source.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 2, 3});
  source.add_element(ElementType::TET10, std::vector<std::uint64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  const auto op = conservative(source, hexes({kUnit}));
  EXPECT_EQ(op.n_src, 2u);
  EXPECT_EQ(op.data.at(0).second.src_idx, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(stop_text([&] { conservative(source, hexes({kUnit, {{49, 49, 49}, {52, 52, 52}}})); }), "not yet implemented");
}

TEST(ConservativeP0In3D, ConservesTotalsBetweenNonMatchingMeshes) {
  expect_conservative(cube_tets(3, 1, 0.15), cube_tets(4, 2, 0.15));
  expect_conservative(cube_tets(4, 3, 0.15), cube_tets(3, 4, 0.15));
  // Hexahedra every other one mirrored, against tetrahedra.
  std::vector<Box3> grid;
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) grid.push_back({{i / 3.0, j / 3.0, k / 3.0}, {(i + 1) / 3.0, (j + 1) / 3.0, (k + 1) / 3.0}, (i + j + k) % 2 == 1});
    }
  }
  expect_conservative(hexes(grid), cube_tets(4, 5, 0.15));
  expect_conservative(cube_tets(4, 6, 0.15), hexes(grid));
}

// Cells of 1e-5 would have every parallel face plane of a neighbour within an absolute
// coincidence tolerance of 1e-4, and tetrahedra of 1e-19 would fall under an absolute threshold
// of 1e-16: both follow the size of the cells.
TEST(ConservativeP0In3D, SmallMeshesKeepTheirOverlaps) {
  const double h = 1e-5;
  const auto op = conservative(hexes({{{h / 2, 0, 0}, {1.5 * h, h, h}}}), hexes({{{0, 0, 0}, {h, h, h}}}));
  ASSERT_EQ(op.data.at(0).second.weights.size(), 1u);
  EXPECT_NEAR(op.data.at(0).second.weights[0], 0.5 * h * h * h, 1e-12 * h * h * h);
  for (const double size : {1e-6, 1e-5, 1e3}) {
    SCOPED_TRACE(size);
    expect_conservative(cube_tets(3, 7, 0.15, size), cube_tets(2, 8, 0.15, size));
  }
}

// A small cell inside a large one is never dropped as noise: the bound is of the smaller cell,
// whichever is the source. (Against the large cell's volume alone, a cell 2^-18 of a unit one
// would be, and a cube 1e-4 across inside one 100 across.)
TEST(ConservativeP0In3D, SmallCellsInLargeOnesAreKeptWholeEitherWay) {
  for (const auto& [large, small] : {std::pair{1.0, std::ldexp(1.0, -18)}, std::pair{1.0, std::ldexp(1.0, -30)}, std::pair{100.0, 1e-4}}) {
    SCOPED_TRACE(small);
    const Box3 big{{0, 0, 0}, {large, large, large}};
    const Box3 tiny{{0.3 * large, 0.4 * large, 0.5 * large}, {0.3 * large + small, 0.4 * large + small, 0.5 * large + small}};
    const double volume = (tiny.hi[0] - tiny.lo[0]) * (tiny.hi[1] - tiny.lo[1]) * (tiny.hi[2] - tiny.lo[2]);
    for (const auto& op : {conservative(hexes({tiny}), hexes({big})), conservative(hexes({big}), hexes({tiny}))}) {
      const auto& r = op.data.at(0).second;
      ASSERT_EQ(r.weights.size(), 1u);
      EXPECT_NEAR(r.weights[0], volume, 1e-14 * volume);
    }
  }
}

TEST(ConservativeP0In3D, SameOperatorForEveryPoolSize) {
  const auto source = cube_tets(6, 9, 0.15), target = cube_tets(5, 10, 0.15);
  const auto [one, eight] = on_pools_1_and_8([&] { return conservative(source, target); });
  EXPECT_TRUE(one == eight);
  EXPECT_GT(one.data.at(0).second.src_idx.size(), 1000u);
}

// --- cells that are not convex, or whose faces are warped ---------------------------------------

namespace {

// The volume each cell's fan surface bounds, in source numbering order, by the divergence theorem
// over the fans from each face's smallest node: the definition, written apart from the library.
std::vector<double> fan_volumes(const UMeshBase& m) {
  static const std::vector<std::vector<std::size_t>> kHex = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                             {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
  static const std::vector<std::vector<std::size_t>> kTet = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}};
  std::vector<double> out;
  const auto coords = m.coords_view();
  for (const auto& [t, block] : m.element_blocks) {
    if (dimension(t) != Dimension::D3) continue;
    for (std::size_t i = 0; i < block.len(); ++i) {
      const auto nodes = block.element(coords, i).nodes;
      std::vector<std::vector<std::uint64_t>> faces;
      if (t == ElementType::PHED) {
        faces.emplace_back();
        for (const auto n : nodes) {
          if (n == kFaceSeparator) {
            faces.emplace_back();
          } else {
            faces.back().push_back(n);
          }
        }
      } else {
        for (const auto& f : t == ElementType::HEX8 ? kHex : kTet) {
          faces.emplace_back();
          for (const auto k : f) faces.back().push_back(nodes[k]);
        }
      }
      double v = 0.0;
      for (const auto& f : faces) {
        const std::size_t s = std::min_element(f.begin(), f.end()) - f.begin(), k = f.size();
        const auto p = [&](std::size_t j) {
          const auto row = coords.node(f[(s + j) % k]);
          return P3{row[0], row[1], row[2]};
        };
        for (std::size_t j = 1; j + 1 < k; ++j) {
          const P3 a = p(0), b = p(j), c = p(j + 1);
          v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
        }
      }
      out.push_back(std::abs(v) / 6.0);
    }
  }
  return out;
}

double total(const std::vector<double>& v) {
  double s = 0.0;
  for (const double x : v) s += x;
  return s;
}

// Every row sums to its target measure when `targets_covered`, every source cell gives away
// `source_volumes` when given (each to 1e-12 relative); no weight is above either cell's volume.
void expect_sums(const TransferOperator& op, bool targets_covered, const std::vector<double>* source_volumes) {
  std::vector<double> columns(op.n_src, 0.0);
  for (const auto& [t, r] : op.data) {
    for (std::size_t i = 0; i < r.rows(); ++i) {
      double sum = 0.0;
      for (auto j = r.row_ptr[i]; j < r.row_ptr[i + 1]; ++j) {
        EXPECT_GT(r.weights[j], 0.0);
        EXPECT_LE(r.weights[j], r.target_measure[i] * (1 + 1e-12));
        sum += r.weights[j];
        columns[r.src_idx[j]] += r.weights[j];
      }
      if (targets_covered) {
        EXPECT_NEAR(sum, r.target_measure[i], 1e-12 * r.target_measure[i]) << debug_string(t) << " row " << i;
      }
    }
  }
  if (source_volumes == nullptr) return;
  ASSERT_EQ(source_volumes->size(), op.n_src);
  for (std::size_t s = 0; s < op.n_src; ++s) {
    EXPECT_NEAR(columns[s], (*source_volumes)[s], 1e-12 * (*source_volumes)[s]) << "source " << s;
  }
}

std::vector<double> target_measures(const TransferOperator& op) {
  std::vector<double> out;
  for (const auto& [t, r] : op.data) {
    for (std::size_t i = 0; i < r.rows(); ++i) out.push_back(r.target_measure[i]);
  }
  return out;
}

struct PrismCase {
  const char* name;
  Outline outline;
  double area;
  std::size_t rotate = 0;
  bool mirrored = false;
};

void PrintTo(const PrismCase& c, std::ostream* os) { *os << c.name; }

class NonConvexPrism : public ::testing::TestWithParam<PrismCase> {};

const Outline kU = {{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
const Outline kComb = {{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};

}  // namespace

// One prism from z = 0.1 to 1.2 and a grid of boxes around it whose planes miss its corners: all
// of the prism goes to the grid, and the grid fills the prism.
TEST_P(NonConvexPrism, GivesAndTakesItsWholeVolume) {
  const auto& c = GetParam();
  const double volume = c.area * 1.1;
  UMeshBase prism(f64s({0, 3}, {}));
  add_prism(prism, c.outline, 0.1, 1.2, c.rotate, c.mirrored);
  const auto grid = hex_grid({.n = {7, 4, 3}, .lo = {-0.37, -0.29, -0.13}, .hi = {5.41, 2.33, 1.57}});

  const auto from_prism = conservative(prism, grid);
  const std::vector<double> volumes{volume};
  expect_sums(from_prism, false, &volumes);

  const auto onto_prism = conservative(grid, prism);
  EXPECT_NEAR(onto_prism.data.at(0).second.target_measure[0], volume, 1e-14 * volume);
  expect_sums(onto_prism, true, nullptr);

  const auto itself = conservative(prism, prism);
  ASSERT_EQ(itself.data.at(0).second.weights.size(), 1u);
  EXPECT_NEAR(itself.data.at(0).second.weights[0], volume, 1e-14 * volume);
}

INSTANTIATE_TEST_SUITE_P(Cases, NonConvexPrism,
                         ::testing::Values(PrismCase{"L", l_outline(), 3.0}, PrismCase{"U", kU, 5.0},
                                           PrismCase{"comb", kComb, 8.0},
                                           PrismCase{"L numbered from its reflex corner", l_outline(), 3.0, 4},
                                           PrismCase{"L numbered from another corner", l_outline(), 3.0, 1},
                                           PrismCase{"L with inward faces", l_outline(), 3.0, 2, true},
                                           PrismCase{"comb with inward faces", kComb, 8.0, 5, true}),
                         CaseName{});

// The unit cube as 5 x 5 x 5 HEX8 with the inner nodes moved at random: shared faces are warped,
// and both sides of each see the same fans, so the cells fill the cube without gap or overlap.
TEST(ConservativeP0In3D, WarpedHexahedraKeepConstantsAndTotals) {
  const auto regular = hex_grid({.n = {4, 6, 3}});
  for (const double warp : {0.0005, 0.002, 0.01, 0.03}) {
    SCOPED_TRACE(warp);
    const auto warped = hex_grid({.warp = warp, .seed = 3});
    const auto other = hex_grid({.n = {6, 4, 5}, .warp = warp, .seed = 4});
    const auto volumes = fan_volumes(warped);
    EXPECT_NEAR(total(volumes), 1.0, 1e-14);

    const auto onto_warped = conservative(regular, warped);
    const auto measures = target_measures(onto_warped);
    ASSERT_EQ(measures.size(), volumes.size());
    for (std::size_t i = 0; i < volumes.size(); ++i) EXPECT_NEAR(measures[i], volumes[i], 1e-14) << i;
    expect_sums(onto_warped, true, nullptr);
    expect_sums(conservative(warped, regular), true, &volumes);
    expect_sums(conservative(warped, other), true, &volumes);
  }
}

// Two L-shaped prisms, warped hexahedra and convex boxes in one mesh, against a warped grid over
// the same box, both ways.
TEST(ConservativeP0In3D, MixedCellsKeepConstantsAndTotals) {
  UMeshBase mixed = l_prism_mesh({1, 1, 1}, 1.0);
  const auto append = [&](const UMeshBase& part) {
    const std::uint64_t shift = mixed.num_nodes();
    const auto coords = part.coords_view();
    for (std::size_t n = 0; n < part.num_nodes(); ++n) mixed.append_coord(coords.node(n));
    for (const auto& [t, block] : part.element_blocks) {
      for (std::size_t i = 0; i < block.len(); ++i) {
        std::vector<std::uint64_t> row(block.element(coords, i).nodes.begin(), block.element(coords, i).nodes.end());
        for (auto& n : row) n += shift;
        mixed.add_element(t, row);
      }
    }
  };
  append(hex_grid({.n = {2, 2, 2}, .lo = {3, 0, 0}, .hi = {5, 2, 1}, .warp = 0.1}));
  append(hex_grid({.n = {1, 2, 1}, .lo = {5, 0, 0}, .hi = {6, 2, 1}}));
  const auto grid = hex_grid({.n = {7, 3, 2}, .lo = {0, 0, 0}, .hi = {6, 2, 1}, .warp = 0.05, .seed = 5});
  const auto mixed_volumes = fan_volumes(mixed), grid_volumes = fan_volumes(grid);
  EXPECT_NEAR(total(mixed_volumes), 12.0, 1e-13);
  expect_sums(conservative(mixed, grid), true, &mixed_volumes);
  expect_sums(conservative(grid, mixed), true, &grid_volumes);
  const auto measures = target_measures(conservative(grid, mixed));
  for (std::size_t i = 0; i < measures.size(); ++i) EXPECT_NEAR(measures[i], mixed_volumes[i], 1e-14) << i;
}

// Cells at the edge of what the transfer takes: a HEX8 whose top collapses to a point (a convex
// pyramid, face clipping), a PHED whose faces do not close (no defined overlap, but weights stay
// positive and nothing breaks) and a cell with a coordinate that is not a number (an empty row,
// and nothing taken from it).
TEST(ConservativeP0In3D, DegenerateCellsBreakNothing) {
  const auto grid = hex_grid({.n = {3, 3, 2}, .lo = {-0.1, -0.2, -0.05}, .hi = {1.1, 1.05, 1.2}});
  UMeshBase pyramid(f64s({5, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 1}));
  pyramid.add_element(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 4, 4, 4});
  const std::vector<double> third{1.0 / 3};
  expect_sums(conservative(pyramid, grid), false, &third);
  EXPECT_NEAR(conservative(grid, pyramid).data.at(0).second.target_measure[0], 1.0 / 3, 1e-15);
  expect_sums(conservative(grid, pyramid), true, nullptr);

  // The unit cube without its top face.
  UMeshBase open(f64s({8, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}));
  const std::uint64_t s = kFaceSeparator;
  open.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 3, 2, 1, s, 0, 1, 5, 4, s, 2, 3, 7, 6, s, 1, 2, 6, 5, s, 3, 0, 4, 7});
  for (const auto& op : {conservative(open, grid), conservative(grid, open)}) {
    for (const auto& [t, r] : op.data) {
      for (const double w : r.weights) EXPECT_GT(w, 0.0);
    }
  }

  // Two cubes side by side, the second with a corner that is not a number: refused by name.
  std::vector<double> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  for (std::size_t k = 0; k < 24; k += 3) xyz.insert(xyz.end(), {xyz[k] + 1.0, xyz[k + 1], xyz[k + 2]});
  xyz[3 * 14] = NAN;
  UMeshBase broken(f64s({16, 3}, xyz));
  broken.add_element(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7});
  broken.add_element(ElementType::HEX8, std::vector<std::uint64_t>{8, 9, 10, 11, 12, 13, 14, 15});
  EXPECT_EQ(stop_text([&] { conservative(grid, broken); }),
            "the conservative transfer cannot use node 14 of the target (a node of its HEX8 cell 1): its "
            "coordinates are not finite");
  EXPECT_EQ(stop_text([&] { conservative(broken, grid); }),
            "the conservative transfer cannot use node 14 of the source (a node of its HEX8 cell 1): its "
            "coordinates are not finite");
}

// --- wherever the mesh lies, whatever its unit ----------------------------------------------------

namespace {

struct MeshPair {
  const char* name;
  std::pair<UMeshBase, UMeshBase> (*make)();  // source and target, over the same region
};

struct Frame {
  const char* name;
  int exponent;  // the cells are scaled by 2^exponent, exactly
  P3 offset;     // then moved by this, rounding as a user's stored mesh does
};

void PrintTo(const MeshPair& p, std::ostream* os) { *os << p.name; }
void PrintTo(const Frame& f, std::ostream* os) { *os << f.name; }

// The mesh scaled and moved into the frame: the coordinates a user would store.
UMeshBase placed(const UMeshBase& m, const Frame& f) {
  const auto c = m.coords_view();
  const double scale = std::ldexp(1.0, f.exponent);
  std::vector<double> xyz;
  for (std::size_t n = 0; n < m.num_nodes(); ++n) {
    for (int a = 0; a < 3; ++a) xyz.push_back(c.node(n)[a] * scale + f.offset[a]);
  }
  return UMeshBase(f64s({m.num_nodes(), 3}, xyz), m.element_blocks);
}

// The stored mesh moved back to the origin and to unit size: both steps are exact.
UMeshBase moved_back(const UMeshBase& stored, const Frame& f) {
  const auto c = stored.coords_view();
  std::vector<double> xyz;
  for (std::size_t n = 0; n < stored.num_nodes(); ++n) {
    for (int a = 0; a < 3; ++a) xyz.push_back(std::ldexp(c.node(n)[a] - f.offset[a], -f.exponent));
  }
  return UMeshBase(f64s({stored.num_nodes(), 3}, xyz), stored.element_blocks);
}

class AnyOffsetAnyScale : public ::testing::TestWithParam<std::tuple<MeshPair, Frame>> {};

}  // namespace

// The operator on the stored mesh equals, entry by entry to 1e-12 of the target cell's volume, the
// operator on the same stored mesh moved back to the origin and unit size, scaled by the cube of
// the scale; and on the stored mesh itself a constant comes back and every source cell gives
// away its volume, to 1e-12.
TEST_P(AnyOffsetAnyScale, GivesTheOperatorOfTheMeshMovedBack) {
  const auto& [pair, frame] = GetParam();
  const auto [source0, target0] = pair.make();
  const UMeshBase source = placed(source0, frame), target = placed(target0, frame);
  const UMeshBase source_back = moved_back(source, frame), target_back = moved_back(target, frame);
  const auto op = conservative(source, target), ref = conservative(source_back, target_back);
  const double cube = std::ldexp(1.0, 3 * frame.exponent);

  ASSERT_EQ(op.n_src, ref.n_src);
  ASSERT_EQ(op.data.size(), ref.data.size());
  std::size_t entries = 0;
  for (std::size_t b = 0; b < op.data.size(); ++b) {
    const auto& r = op.data[b].second;
    const auto& e = ref.data[b].second;
    ASSERT_EQ(r.rows(), e.rows());
    for (std::size_t i = 0; i < r.rows(); ++i) {
      const double measure = e.target_measure[i] * cube;
      ASSERT_GT(measure, 0.0);
      EXPECT_NEAR(r.target_measure[i], measure, 1e-12 * measure) << "row " << i;
      std::map<std::uint64_t, double> diff;
      for (auto j = r.row_ptr[i]; j < r.row_ptr[i + 1]; ++j) diff[r.src_idx[j]] += r.weights[j];
      for (auto j = e.row_ptr[i]; j < e.row_ptr[i + 1]; ++j) diff[e.src_idx[j]] -= e.weights[j] * cube;
      for (const auto& [src, d] : diff) EXPECT_LE(std::abs(d), 1e-12 * measure) << "row " << i << " source " << src;
      entries += e.row_ptr[i + 1] - e.row_ptr[i];
    }
  }
  EXPECT_GT(entries, op.n_src);

  std::vector<double> volumes = fan_volumes(source_back);
  for (auto& v : volumes) v *= cube;
  expect_sums(op, true, &volumes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnyOffsetAnyScale,
    ::testing::Combine(
        ::testing::Values(
            MeshPair{"TET4 to TET4", [] { return std::pair{cube_tets(3, 1, 0.15), cube_tets(4, 2, 0.15)}; }},
            MeshPair{"warped HEX8 to TET4",
                     [] { return std::pair{hex_grid({.n = {4, 3, 5}, .warp = 0.03, .seed = 6}), cube_tets(3, 3, 0.15)}; }},
            // Planes x = 0.5, y = 0.5 and the z planes in both: faces on one plane, either way.
            MeshPair{"boxes to boxes on shared planes", [] { return std::pair{hex_grid({.n = {2, 4, 3}}), hex_grid({.n = {4, 2, 3}})}; }},
            MeshPair{"L prisms to warped HEX8",
                     [] {
                       return std::pair{l_prism_mesh({1, 2, 3}, 0.25),
                                        hex_grid({.n = {3, 4, 3}, .hi = {0.75, 1, 0.75}, .warp = 0.02, .seed = 7})};
                     }},
            MeshPair{"boxes to L prisms",
                     [] { return std::pair{hex_grid({.n = {2, 3, 2}, .hi = {0.75, 1, 0.75}}), l_prism_mesh({1, 2, 3}, 0.25)}; }}),
        ::testing::Values(Frame{"origin", 0, {0, 0, 0}}, Frame{"at 1e3", 0, {1e3, 1e3, 1e3}},
                          Frame{"at 1e6", 0, {1e6, 1e6, 1e6}}, Frame{"at 5e6", 0, {5e6, 5e6, 5e6}},
                          Frame{"at 1e8", 0, {1e8, 1e8, 1e8}},
                          Frame{"millimetre cells at UTM", -7, {512345, 5234567, 250}},
                          Frame{"scaled by 2^-45", -45, {0, 0, 0}}, Frame{"scaled by 2^-40", -40, {0, 0, 0}},
                          Frame{"scaled by 2^-30", -30, {0, 0, 0}}, Frame{"scaled by 2^-20", -20, {0, 0, 0}},
                          Frame{"scaled by 2^20", 20, {0, 0, 0}},
                          // About 1e-50: volumes near 1e-150, still normal numbers.
                          Frame{"scaled by 2^-166", -166, {0, 0, 0}})),
    CaseName{});
