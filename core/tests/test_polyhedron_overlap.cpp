#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/polyhedron.h"
#include "geometry/polyhedron_overlap.h"
#include "param_names.h"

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
  return overlap_volume(set.view(0), set.view(1), {0, 0, 0}, buffers);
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
  EXPECT_NEAR(overlap_volume(a.view(0), a.view(2), {0, 0, 0}, buffers), 1.0 / 6.0, 1e-15);
}

// A thin cell just above the cube: the cube's top plane has the whole slab beyond it, which
// settles the pair before any clipping, however close the two faces.
TEST(PolyhedronOverlap, CellsApartByAFacePlaneDoNotOverlap) {
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(overlap(cube, box({0, 0, 1 + 1e-6}, {1, 1, 1 + 2e-6})), 0.0);
  EXPECT_EQ(overlap(box({0, 0, 1 + 1e-6}, {1, 1, 1 + 2e-6}), cube), 0.0);
}

namespace {

// The cone of every face's fan (from its first point) to `apex`, each tetrahedron signed by its
// orientation: the signed sum is the polyhedron wherever the apex is.
std::vector<SignedTetrahedron> cones_to(const Polyhedron& p, Point3 apex) {
  std::vector<SignedTetrahedron> out;
  p.faces.for_each_row([&](std::span<const std::uint64_t> f) {
    for (std::size_t k = 1; k + 1 < f.size(); ++k) {
      const Tetrahedron t{apex, p.points[f[0]], p.points[f[k]], p.points[f[k + 1]]};
      const double det = tetrahedron_det(t);
      if (det != 0.0) out.push_back({t, det > 0 ? 1.0 : -1.0});
    }
  });
  return out;
}

Polyhedron moved(Polyhedron p, std::size_t point, Point3 to) {
  p.points[point] = to;
  return p;
}

struct ConvexCase {
  const char* name;
  Polyhedron polyhedron;
  bool convex;
};

void PrintTo(const ConvexCase& c, std::ostream* os) { *os << c.name; }

class ConvexWithPlanarFaces : public ::testing::TestWithParam<ConvexCase> {};

// An L-shaped prism: the unit cube with the corner x > 0.5, y > 0.5 taken out.
Polyhedron l_prism() {
  Polyhedron p;
  const double base[6][2] = {{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}};
  for (const double z : {0.0, 1.0}) {
    for (const auto& b : base) p.points.push_back({b[0], b[1], z});
  }
  p.faces.push(std::vector<std::uint64_t>{5, 4, 3, 2, 1, 0});
  p.faces.push(std::vector<std::uint64_t>{6, 7, 8, 9, 10, 11});
  for (std::uint64_t i = 0; i < 6; ++i) p.faces.push(std::vector<std::uint64_t>{i, (i + 1) % 6, (i + 1) % 6 + 6, i + 6});
  return p;
}

}  // namespace

TEST_P(ConvexWithPlanarFaces, TellsWhichCellsTheFaceClippingServes) {
  PolyhedronSet set;
  set.push(GetParam().polyhedron);
  EXPECT_EQ(convex_with_planar_faces(set.view(0)), GetParam().convex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvexWithPlanarFaces,
    ::testing::Values(ConvexCase{"cube", box({0, 0, 0}, {1, 1, 1}), true},
                      ConvexCase{"cube with inward faces", box({0, 0, 0}, {1, 1, 1}, true), true},
                      ConvexCase{"far from the origin", box({1e6, 1e6, 1e6}, {1e6 + 1, 1e6 + 1, 1e6 + 1}), true},
                      ConvexCase{"tetrahedron", unit_tet(), true},
                      ConvexCase{"corner off its faces by rounding", moved(box({0, 0, 0}, {1, 1, 1}), 6, {1, 1, 1 + 1e-15}), true},
                      ConvexCase{"warped top face", moved(box({0, 0, 0}, {1, 1, 1}), 6, {1, 1, 1.001}), false},
                      ConvexCase{"dented top face", moved(box({0, 0, 0}, {1, 1, 1}), 6, {1, 1, 0.999}), false},
                      ConvexCase{"top collapsed to a point (a pyramid)",
                                 moved(moved(moved(moved(box({0, 0, 0}, {1, 1, 1}), 4, {0.5, 0.5, 1}), 5, {0.5, 0.5, 1}), 6, {0.5, 0.5, 1}), 7, {0.5, 0.5, 1}),
                                 true},
                      ConvexCase{"one face turned inwards", [] {
                                   Polyhedron p = box({0, 0, 0}, {1, 1, 1});
                                   Polyhedron q;
                                   q.points = p.points;
                                   p.faces.for_each_row([&](std::span<const std::uint64_t> f) {
                                     std::vector<std::uint64_t> row(f.begin(), f.end());
                                     if (q.faces.len() == 1) std::reverse(row.begin(), row.end());
                                     q.faces.push(row);
                                   });
                                   return q;
                                 }(),
                                 false},
                      ConvexCase{"L-shaped prism", l_prism(), false}),
    velkran::testing::CaseName{});

// The signed cones of a cell's faces to any apex, even one outside the cell, add up to the cell:
// overlaps through them equal those of the face clipping, for a convex other cell and for another
// cell given as signed cones.
TEST(PolyhedronOverlap, SignedTetrahedraOverlapAsTheirCell) {
  const auto cube = box({0, 0, 0}, {1, 1, 1}), shifted = box({0.5, 0.25, 0}, {1.5, 1.25, 1});
  PolyhedronSet set;
  set.push(shifted);
  OverlapBuffers buffers;
  ClippingTetrahedra clipping;
  for (const Point3 apex : {Point3{0, 0, 0}, Point3{0.3, 0.6, 0.2}, Point3{2, 0.5, -1}}) {
    const auto tets = cones_to(cube, apex);
    EXPECT_NEAR(overlap_volume(tets, set.view(0), {0, 0, 0}, buffers), 0.375, 1e-15);
    const auto other = cones_to(shifted, {-1, 3, 0.5});
    clipping.assign(tets);
    EXPECT_NEAR(overlap_volume(clipping, other, {0, 0, 0}, buffers), 0.375, 1e-15);
    clipping.assign(other);
    EXPECT_NEAR(overlap_volume(clipping, tets, {0, 0, 0}, buffers), 0.375, 1e-15);
  }
  // The L-shaped prism against a box over its notch and one arm: 0.5 x 0.25 x 1 of the arm.
  const auto l = cones_to(l_prism(), {0, 0, 0});
  EXPECT_NEAR(overlap_volume(l, set.view(0), {0, 0, 0}, buffers), 0.125, 1e-15);
}

// --- faces on one plane, and faces a hair apart -------------------------------------------------

namespace {

Polyhedron mapped(Polyhedron p, Point3 (*f)(const Point3&)) {
  for (auto& q : p.points) q = f(q);
  return p;
}

// A rotation about no axis of the grid, so that face normals carry rounding in every component.
Point3 turned(const Point3& q) {
  const double c1 = 0.8, s1 = 0.6, c2 = 5.0 / 13, s2 = 12.0 / 13;
  const Point3 a{c1 * q[0] - s1 * q[1], s1 * q[0] + c1 * q[1], q[2]};
  return {a[0], c2 * a[1] - s2 * a[2], s2 * a[1] + c2 * a[2]};
}

// The overlap with s stored relative to its own first point and moved back by the shift.
double overlap_in_frames(const Polyhedron& t, Polyhedron s) {
  const Point3 origin = s.points[0];
  for (auto& q : s.points) q = sub(q, origin);
  PolyhedronSet set;
  set.push(t);
  set.push(s);
  OverlapBuffers buffers;
  return overlap_volume(set.view(0), set.view(1), origin, buffers);
}

class FacesAHairApart : public ::testing::TestWithParam<double> {};

}  // namespace

// Two unit boxes d apart in z share a slab of 1 - |d|: faces that close are two planes, not one.
TEST_P(FacesAHairApart, BoundTheSlabBetweenThem) {
  const double d = GetParam();
  const auto cube = box({0, 0, 0}, {1, 1, 1}), moved_up = box({0, 0, d}, {1, 1, 1 + d});
  EXPECT_NEAR(overlap(cube, moved_up), 1 - std::abs(d), 1e-15);
  EXPECT_NEAR(overlap(moved_up, cube), 1 - std::abs(d), 1e-15);
  EXPECT_NEAR(overlap_in_frames(cube, moved_up), 1 - std::abs(d), 1e-15);
  // The same, 2^-40 across and turned.
  const auto small = [](const Point3& q) { return turned({std::ldexp(q[0], -40), std::ldexp(q[1], -40), std::ldexp(q[2], -40)}); };
  const double volume = std::ldexp(1.0, -120);
  EXPECT_NEAR(overlap(mapped(cube, small), mapped(moved_up, small)), (1 - std::abs(d)) * volume, 1e-14 * volume);
}

INSTANTIATE_TEST_SUITE_P(Distances, FacesAHairApart, ::testing::Values(1e-9, 1e-7, 3e-5, 1e-3, -1e-6),
                         [](const ::testing::TestParamInfo<double>& info) { return velkran::testing::number_name(info.param); });

// A small box inside a large one against its top face, and the same box just above it, both
// turned: the small face lies on the large face's plane although the small face's own plane,
// tilted by the rounding of its corners, leaves the large face's far corners off it by more than
// the tolerance. (A piece w across cut from a face 1 across, seen from a point 1 away, keeps
// about (1 / w)^2 times the rounding: hence 1e-6, where taking the faces for two planes would
// count a face of the small box twice, an error of many times its volume.)
TEST(PolyhedronOverlap, ASmallFaceOnALargeFacesPlaneIsOnIt) {
  const auto large = mapped(box({0, 0, 0}, {1, 1, 1}), turned);
  for (const double w : {1e-2, 1e-3, 1e-4}) {
    const auto inside = mapped(box({0.3, 0.4, 1 - w}, {0.3 + w, 0.4 + w, 1}), turned);
    const auto above = mapped(box({0.3, 0.4, 1}, {0.3 + w, 0.4 + w, 1 + w}), turned);
    const double volume = w * w * w;
    EXPECT_NEAR(overlap(large, inside), volume, 1e-6 * volume) << w;
    EXPECT_NEAR(overlap(inside, large), volume, 1e-6 * volume) << w;
    EXPECT_NEAR(overlap(large, above), 0.0, 1e-6 * volume) << w;
    EXPECT_NEAR(overlap(above, large), 0.0, 1e-6 * volume) << w;
  }
}
