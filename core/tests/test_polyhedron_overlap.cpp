#include <gtest/gtest.h>

#include <vector>

#include "geometry/polyhedron.h"
#include "geometry/polyhedron_overlap.h"

using namespace velkran::geometry;

namespace {

// The box [lo, hi] as a hexahedron with outward faces (or inward ones when mirrored).
Polyhedron box(Point3 lo, Point3 hi, bool mirrored = false) {
  Polyhedron p;
  for (int k = 0; k < 8; ++k) {
    const int i = (k == 1 || k == 2 || k == 5 || k == 6), j = (k == 2 || k == 3 || k == 6 || k == 7), l = k >= 4;
    p.points.push_back({i ? hi[0] : lo[0], j ? hi[1] : lo[1], l ? hi[2] : lo[2]});
  }
  const std::vector<std::vector<std::uint64_t>> faces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                         {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
  for (auto f : faces) {
    if (mirrored) std::reverse(f.begin(), f.end());
    p.faces.push(f);
  }
  return p;
}

Polyhedron unit_tet() {
  Polyhedron p;
  p.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& f : std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}) p.faces.push(f);
  return p;
}

double overlap(const Polyhedron& t, const Polyhedron& s) {
  PolyhedronSet set;
  set.push(t);
  set.push(s);
  OverlapBuffers buffers;
  return overlap_volume(set.view(0), set.view(1), buffers);
}

Polyhedron scaled(Polyhedron p, double f) {
  for (auto& q : p.points) q = {q[0] * f, q[1] * f, q[2] * f};
  return p;
}

}  // namespace

TEST(PolyhedronOverlap, CubesAndTetrahedra) {
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  EXPECT_NEAR(overlap(cube, cube), 1.0, 1e-15);
  EXPECT_NEAR(overlap(cube, box({0.5, 0, 0}, {1.5, 1, 1})), 0.5, 1e-15);
  EXPECT_NEAR(overlap(box({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}), cube), 0.125, 1e-15);
  EXPECT_NEAR(overlap(cube, box({-1, -1, -1}, {2, 2, 2})), 1.0, 1e-15);
  EXPECT_NEAR(overlap(unit_tet(), cube), 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(overlap(cube, unit_tet()), 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(overlap(box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}), unit_tet()), 0.0, 1e-15);
}

TEST(PolyhedronOverlap, FaceEdgeOrVertexContactIsNoOverlap) {
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(overlap(cube, box({1, 0, 0}, {2, 1, 1})), 0.0);
  EXPECT_EQ(overlap(cube, box({1, 1, 0}, {2, 2, 1})), 0.0);
  EXPECT_EQ(overlap(cube, box({1, 1, 1}, {2, 2, 2})), 0.0);
  EXPECT_EQ(overlap(cube, box({3, 0, 0}, {4, 1, 1})), 0.0);
}

// Cells listed in mirrored node order have inward faces; they overlap as their outward twins do.
TEST(PolyhedronOverlap, InwardFacesAreTurnedOutwards) {
  const auto cube = box({0, 0, 0}, {1, 1, 1}), shifted = box({0.5, 0, 0}, {1.5, 1, 1});
  const auto cube_in = box({0, 0, 0}, {1, 1, 1}, true), shifted_in = box({0.5, 0, 0}, {1.5, 1, 1}, true);
  EXPECT_NEAR(overlap(cube_in, shifted), 0.5, 1e-15);
  EXPECT_NEAR(overlap(cube, shifted_in), 0.5, 1e-15);
  EXPECT_NEAR(overlap(cube_in, shifted_in), 0.5, 1e-15);
  EXPECT_NEAR(overlap(cube_in, cube), 1.0, 1e-15);
}

// The coincident-plane tolerance follows the cells' size: with a floor of 1 x 1e-4 every face of
// a 1e-5 cube would lie "on" every parallel face of its neighbour, and the half overlap would
// come out as the whole cube.
TEST(PolyhedronOverlap, SmallCellsGetTheirTrueOverlap) {
  for (const double size : {1e-5, 1e-3, 1.0, 1e3}) {
    const auto cube = scaled(box({0, 0, 0}, {1, 1, 1}), size), shifted = scaled(box({0.5, 0, 0}, {1.5, 1, 1}), size);
    const double volume = size * size * size;
    EXPECT_NEAR(overlap(cube, shifted), 0.5 * volume, 1e-13 * volume) << size;
    EXPECT_NEAR(overlap(shifted, cube), 0.5 * volume, 1e-13 * volume) << size;
    EXPECT_NEAR(overlap(scaled(box({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}), size), cube), 0.125 * volume, 1e-13 * volume) << size;
  }
}

TEST(PolyhedronOverlap, SetKeepsPolyhedraAndEmptySlotsInOrder) {
  PolyhedronSet a, b;
  a.push(box({0, 0, 0}, {1, 1, 1}));
  a.push_empty();
  b.push(unit_tet());
  a.append(b);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.filled(0));
  EXPECT_FALSE(a.filled(1));
  EXPECT_TRUE(a.filled(2));
  EXPECT_EQ(a.view(1).num_faces(), 0u);
  const auto tet = a.view(2);
  ASSERT_EQ(tet.num_faces(), 4u);
  EXPECT_EQ(tet.points.size(), 4u);
  EXPECT_EQ(std::vector<std::uint64_t>(tet.face(3).begin(), tet.face(3).end()), (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_EQ(tet.planes[3], (Plane{{0, 0, -1}, 0}));
  OverlapBuffers buffers;
  EXPECT_NEAR(overlap_volume(a.view(0), a.view(2), buffers), 1.0 / 6.0, 1e-15);
}

// A thin cell just above the cube: both its faces lie within the coincidence tolerance of the
// cube's top face, so face clipping would skip or keep the wrong pieces and add up to a volume
// (1.7e-7) for two cells that do not meet. The cube's top plane has the whole slab beyond it,
// which settles the pair before any clipping.
TEST(PolyhedronOverlap, CellsApartByAFacePlaneDoNotOverlap) {
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(overlap(cube, box({0, 0, 1 + 1e-6}, {1, 1, 1 + 2e-6})), 0.0);
  EXPECT_EQ(overlap(box({0, 0, 1 + 1e-6}, {1, 1, 1 + 2e-6}), cube), 0.0);
}
