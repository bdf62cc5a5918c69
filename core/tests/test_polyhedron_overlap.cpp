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

// Two cells of one extent from one first point meet the same way whichever comes first: the one
// that is cut is told by the cells, not by their order, so the overlap is the same to the bit.
TEST(PolyhedronOverlap, CellsAtOneOriginOfOneExtentOverlapAlikeEitherWay) {
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  for (const auto& corners : {std::array<Point3, 4>{{{0, 0, 0}, {1, 0.3, 0.2}, {0.2, 0.9, 0.1}, {0.3, 0.1, 0.95}}},
                              std::array<Point3, 4>{{{0, 0, 0}, {1, 0.7, 0.4}, {-0.3, 0.9, 0.5}, {0.4, -0.2, 0.8}}},
                              std::array<Point3, 4>{{{0, 0, 0}, {0.9, 0.6, -0.7}, {-0.3, 1, 0.35}, {0.45, 0.2, 0.85}}}}) {
    Polyhedron tet;
    tet.points.assign(corners.begin(), corners.end());
    for (const auto& f : std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}) tet.faces.push(f);
    EXPECT_EQ(overlap(cube, tet), overlap(tet, cube));
  }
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

// Turned outwards, a mirrored cell keeps every face's plane and anchor (its lowest node): carried
// into any frame, its planes are its twin's, so it overlaps others to the last bit as its twin.
TEST(PolyhedronOverlap, MirroredCellKeepsItsTwinsPlanesAndAnchors) {
  const Point3 lo{0.3, -1.7, 2.9}, hi{1.1, -0.4, 3.6};
  PolyhedronSet set;
  set.push(box(lo, hi));
  set.push(box(lo, hi, true));
  const auto twin = set.view(0), mirrored = set.view(1);
  ASSERT_EQ(twin.num_faces(), mirrored.num_faces());
  for (std::size_t f = 0; f < twin.num_faces(); ++f) {
    EXPECT_EQ(mirrored.planes[f], twin.planes[f]) << f;
    EXPECT_EQ(mirrored.anchor(f), twin.anchor(f)) << f;
  }
  const auto small = box({0.5, -1.0, 3.0}, {0.6, -0.9, 3.1});
  EXPECT_EQ(overlap(small, box(lo, hi, true)), overlap(small, box(lo, hi)));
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
    EXPECT_NEAR(overlap_volume({tets, Frame3()}, set.view(0), buffers), 0.375, 1e-15);
    const auto other = cones_to(shifted, {-1, 3, 0.5});
    clipping.assign({tets, Frame3()});
    EXPECT_NEAR(overlap_volume(clipping, {other, Frame3()}, buffers), 0.375, 1e-15);
    clipping.assign({other, Frame3()});
    EXPECT_NEAR(overlap_volume(clipping, {tets, Frame3()}, buffers), 0.375, 1e-15);
  }
  // The L-shaped prism against a box over its notch and one arm: 0.5 x 0.25 x 1 of the arm.
  const auto l = cones_to(l_prism(), {0, 0, 0});
  EXPECT_NEAR(overlap_volume({l, Frame3()}, set.view(0), buffers), 0.125, 1e-15);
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


class FacesAHairApart : public ::testing::TestWithParam<double> {};

}  // namespace

// Two unit boxes d apart in z share a slab of 1 - |d|: faces that close are two planes, not one.
TEST_P(FacesAHairApart, BoundTheSlabBetweenThem) {
  const double d = GetParam();
  const auto cube = box({0, 0, 0}, {1, 1, 1}), moved_up = box({0, 0, d}, {1, 1, 1 + d});
  EXPECT_NEAR(overlap(cube, moved_up), 1 - std::abs(d), 1e-15);
  EXPECT_NEAR(overlap(moved_up, cube), 1 - std::abs(d), 1e-15);
  // The same, 2^-40 across and turned.
  const auto small = [](const Point3& q) { return turned({std::ldexp(q[0], -40), std::ldexp(q[1], -40), std::ldexp(q[2], -40)}); };
  const double volume = std::ldexp(1.0, -120);
  EXPECT_NEAR(overlap(mapped(cube, small), mapped(moved_up, small)), (1 - std::abs(d)) * volume, 1e-14 * volume);
}

INSTANTIATE_TEST_SUITE_P(Distances, FacesAHairApart, ::testing::Values(1e-9, 1e-7, 3e-5, 1e-3, -1e-6),
                         [](const ::testing::TestParamInfo<double>& info) { return velkran::testing::number_name(info.param); });

// --- faces nearly on one plane --------------------------------------------------------------------

namespace {

Tetrahedron local_to(const Tetrahedron& t, const Point3& origin) {
  return {sub(t[0], origin), sub(t[1], origin), sub(t[2], origin), sub(t[3], origin)};
}

Polyhedron tetrahedron(const std::array<Point3, 4>& p) {
  Polyhedron out;
  out.points.assign(p.begin(), p.end());
  for (const auto& f : std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}) out.faces.push(f);
  return out;
}

struct NearPlaneCase {
  const char* name;
  std::array<Point3, 4> a, b;
  double overlap;  // exact, of the stored corners
};

void PrintTo(const NearPlaneCase& c, std::ostream* os) { *os << c.name; }

class FacesNearlyOnOnePlane : public ::testing::TestWithParam<NearPlaneCase> {};

}  // namespace

// A small tetrahedron in a large one, near its centre or a corner, against a face from inside and
// from outside, all with corners that are exact doubles (dyadic): the small one is cut in its own
// frame by the large one's planes, so inside the large one it keeps its volume to rounding
// whatever the ratio of the two; against a face, to the rounding of the large one's plane in
// that frame (2^-53 of the large one's size).
TEST(PolyhedronOverlap, ASmallCellInALargeOneKeepsItsOwnRounding) {
  const std::array<Point3, 4> big{{{0, 0, 0}, {1, 0.125, 0.25}, {0.25, 1, 0.125}, {0.125, 0.25, 1}}};
  const auto large = tetrahedron(big);
  // A point of the face big[1] big[2] big[3], and the directions along it and into the large one.
  const Point3 on = add(add(big[1], {0.25 * (big[2][0] - big[1][0]), 0.25 * (big[2][1] - big[1][1]), 0.25 * (big[2][2] - big[1][2])}),
                        {0.25 * (big[3][0] - big[1][0]), 0.25 * (big[3][1] - big[1][1]), 0.25 * (big[3][2] - big[1][2])});
  const Point3 u = sub(big[2], big[1]), v = sub(big[3], big[1]), in = sub(big[0], big[1]);
  for (const int k : {4, 10, 20, 30}) {
    const double w = std::ldexp(1.0, -k);
    const auto at = [&](const Point3& o, double a, double b, double c) {
      return Point3{o[0] + w * (a * u[0] + b * v[0] + c * in[0]), o[1] + w * (a * u[1] + b * v[1] + c * in[1]),
                    o[2] + w * (a * u[2] + b * v[2] + c * in[2])};
    };
    const auto volume_of = [](const std::array<Point3, 4>& t) { return std::abs(tetrahedron_det(t)) / 6; };
    for (const Point3 o : {Point3{0.3125, 0.375, 0.25}, at(big[1], 0.25, 0.25, 0.5)}) {
      const std::array<Point3, 4> t{{at(o, 0, 0, 0), at(o, 1, 0, 0.25), at(o, 0, 1, 0.5), at(o, 0.25, 0.5, 1)}};
      const double volume = volume_of(t);
      EXPECT_NEAR(overlap(large, tetrahedron(t)), volume, 1e-15 * volume) << k;
      EXPECT_NEAR(overlap(tetrahedron(t), large), volume, 1e-15 * volume) << k;
    }
    const double face = 4 * kUnitRoundoff / w;
    const std::array<Point3, 4> against{{at(on, 0, 0, 0), at(on, 1, 0, 0), at(on, 0, 1, 0), at(on, 0.25, 0.25, 1)}};
    const std::array<Point3, 4> beyond{{at(on, 0, 0, 0), at(on, 1, 0, 0), at(on, 0, 1, 0), at(on, 0.25, 0.25, -1)}};
    const double volume = volume_of(against);
    EXPECT_NEAR(overlap(large, tetrahedron(against)), volume, face * volume) << k;
    EXPECT_NEAR(overlap(tetrahedron(against), large), volume, face * volume) << k;
    EXPECT_NEAR(overlap(large, tetrahedron(beyond)), 0.0, face * volume) << k;
    EXPECT_NEAR(overlap(tetrahedron(beyond), large), 0.0, face * volume) << k;
  }
}


// Tetrahedra with a face on one plane but for a corner a hair off it: the overlap is exact to the
// rounding of the smaller one, in either order.
TEST_P(FacesNearlyOnOnePlane, OverlapExactly) {
  const auto& c = GetParam();
  const auto a = tetrahedron(c.a), b = tetrahedron(c.b);
  EXPECT_NEAR(overlap(a, b), c.overlap, 1e-14 * c.overlap);
  EXPECT_NEAR(overlap(b, a), c.overlap, 1e-14 * c.overlap);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FacesNearlyOnOnePlane,
    ::testing::Values(
        NearPlaneCase{"a corner 1.2e-13 below the plane",
                      {{{0.0, 0.0, 0.0}, {4.0891299545844415, 0.0, 0.7652793891795318}, {-0.37756711344440685, 0.0, 4.684903201257071},
                        {2.3334525154130987, 4.788824687281959, 2.6204408200241267}}},
                      {{{1.0779501503474147, -1.2138584053261724e-13, 0.7480846246031048}, {0.0, 0.0, 0.0},
                        {1.0511341979249262, 0.0, 0.08399073547899316}, {1.1241912393480866, 1.1680095355535494, 0.46897488748209615}}},
                      0.07477623456050302},
        NearPlaneCase{"cells of two meshes of one domain",
                      {{{4.398706077365205, -58.772337158210576, 0.0}, {0.0, -62.0, 10.0}, {0.5082441930426285, -56.68419896438718, 10.0},
                        {0.0, -62.0, 0.0}}},
                      {{{2.1993530355393887, -60.386168581433594, 6.666666666666666}, {0.0, -62.0, 10.0},
                        {0.1459500517230481, -59.60466772224754, 10.0}, {0.0, -62.0, 6.666666666666666}}},
                      1.856038884925555}),
    velkran::testing::CaseName{});

// --- faces shared by neighbours -------------------------------------------------------------------

namespace {

// Two tetrahedra on either side of the face (p, q, r), each with its own copies of the face's points.
std::pair<Polyhedron, Polyhedron> neighbours(const Point3& below, const Point3& p, const Point3& q, const Point3& r,
                                             const Point3& above) {
  return {tetrahedron({below, p, q, r}), tetrahedron({above, p, r, q})};
}

// A point of the face (p, q, r), by weights that do not add up to one exactly.
Point3 on_face(const Point3& p, const Point3& q, const Point3& r) {
  Point3 on{0, 0, 0};
  const double weights[3] = {0.37, 0.29, 0.34};
  const Point3 corners[3] = {p, q, r};
  for (int k = 0; k < 3; ++k) on = add(on, {weights[k] * corners[k][0], weights[k] * corners[k][1], weights[k] * corners[k][2]});
  return on;
}

}  // namespace

// A face two cells share gives both the same plane turned over, to the last bit, in any frame.
TEST(PolyhedronOverlap, NeighboursShareTheirFacePlaneExactly) {
  const Point3 at{512345.25, 5123456.5, 250.0};
  const auto [lower, upper] = neighbours(add(at, {0.1, 0.3, -0.9}), add(at, {0.013, 0.0171, 0.0}), add(at, {1.031, 0.2, 0.3}),
                                         add(at, {0.2, 0.917, -0.1}), add(at, {0.4, 0.3, 1.1}));
  PolyhedronSet set;
  set.push(lower);
  set.push(upper);
  const auto a = set.view(0), b = set.view(1);
  // Face 1 of either: positions 1 2 3, the shared nodes, listed the two opposite ways.
  const Point3 n = a.planes[1].normal, m = b.planes[1].normal;
  EXPECT_EQ(n, (Point3{-m[0], -m[1], -m[2]}));
  EXPECT_EQ(a.anchor(1), b.anchor(1));
  const auto face = [](const PolyhedronView& v, std::size_t f) {
    std::vector<Point3> out;
    for (const auto k : v.face(f)) out.push_back(v.given(k));
    return out;
  };
  const auto side = [](const CutPlane& pl, const Point3& p) { return pl.precise ? pl.precise_side(p) : pl.plane.side(p); };
  // Carried plainly into frames near the face, precisely into small frames far from its nodes.
  for (const Point3 origin : {at, add(at, {0.5, 0.5, 0.5}), Point3{0, 0, 0}, a.frame.origin(), b.frame.origin()}) {
    for (const double extent : {1.0, 1e-9}) {
      std::vector<Point3> scratch;
      const auto fa = face(a, 1), fb = face(b, 1);
      const CutPlane pa = carried_plane(AnchoredPlane{n, a.anchor(1)}, 3, [&](std::size_t j) { return fa[j]; }, false, origin, extent, scratch);
      const CutPlane pb = carried_plane(AnchoredPlane{m, b.anchor(1)}, 3, [&](std::size_t j) { return fb[j]; }, false, origin, extent, scratch);
      EXPECT_EQ(pa.precise, pb.precise);
      EXPECT_EQ(pa.plane.offset, -pb.plane.offset);
      for (const Point3& p : {Point3{0, 0, 0}, Point3{1e-9, -2e-9, 3e-10}, Point3{0.3, -0.2, 0.1}}) {
        EXPECT_EQ(side(pa, p), -side(pb, p));
      }
    }
  }
}

// A small cell straddling the face two large ones share takes its whole volume from the two, to
// rounding, however small: both cut it by one plane, turned over.
TEST(PolyhedronOverlap, ASmallCellAcrossASharedFaceTakesItsWholeVolume) {
  for (const Point3 at : {Point3{0, 0, 0}, Point3{512345.25, 5123456.5, 250.0}}) {
    const double big = 2000.0;
    const auto [lower, upper] = neighbours(add(at, {0.1 * big, 0.3 * big, -0.9 * big}), add(at, {-0.3 * big, -0.2 * big, -0.013 * big}),
                                           add(at, {1.031 * big, -0.2 * big, 0.3 * big}), add(at, {0.2 * big, 0.917 * big, -0.1 * big}),
                                           add(at, {0.4 * big, 0.3 * big, 1.1 * big}));
    const Point3 on = on_face(lower.points[1], lower.points[2], lower.points[3]);
    for (const double w : {1e-3, 1e-6, 1e-9}) {
      // A tetrahedron (its faces are planar, however its corners round), half on either side.
      Polyhedron cell = tetrahedron({{{0, 0, 0}, {w, 0, 0}, {0, w, 0}, {0, 0, w}}});
      for (auto& q : cell.points) q = add(turned(q), sub(on, {0.2 * w, 0.3 * w, 0.25 * w}));
      PolyhedronSet set;
      set.push(lower);
      set.push(upper);
      set.push(cell);
      OverlapBuffers buffers;
      // The volume of the closed surface, whose corners far out are rounded off a box.
      const auto c = set.view(2);
      buffers.clip.load(c.points, c.positions, c.face_ends);
      const double volume = buffers.clip.clipped_volume({});
      const double a = overlap_volume(set.view(2), set.view(0), buffers), b = overlap_volume(set.view(1), set.view(2), buffers);
      EXPECT_GT(a, 0.01 * volume) << w;
      EXPECT_GT(b, 0.01 * volume) << w;
      EXPECT_NEAR(a + b, volume, 1e-15 * volume) << w << " at " << at[0];
    }
  }
}

// The same with the large cells given as signed tetrahedra (as warped or non-convex cells are):
// the small cell is cut by their planes, carried into its frame by their anchors, so the two
// pieces still add up, with the planes computed for the pair or kept with the tetrahedra.
TEST(PolyhedronOverlap, TetrahedraAcrossASharedFaceShareItOutWhole) {
  const Point3 at{512345.25, 5123456.5, 250.0};
  const double big = 2000.0;
  const Point3 p = add(at, {-0.3 * big, -0.2 * big, -0.013 * big}), q = add(at, {1.031 * big, -0.2 * big, 0.3 * big}),
               r = add(at, {0.2 * big, 0.917 * big, -0.1 * big});
  const Tetrahedron lower{add(at, {0.1 * big, 0.3 * big, -0.9 * big}), p, q, r}, upper{add(at, {0.4 * big, 0.3 * big, 1.1 * big}), p, r, q};
  const Point3 on = on_face(p, q, r);
  const auto frame_of = [](const Tetrahedron& t) { return Frame3::of(t); };
  const auto signed_tet = [](const Tetrahedron& t) { return SignedTetrahedron{t, tetrahedron_det(t) > 0 ? 1.0 : -1.0}; };
  const std::vector<SignedTetrahedron> lower_tets{signed_tet(lower)}, upper_tets{signed_tet(upper)};
  const TetrahedraView lower_view{lower_tets, frame_of(lower)}, upper_view{upper_tets, frame_of(upper)};
  for (const double w : {1e-1, 1e-4}) {
    Tetrahedron small{{{0, 0, 0}, {w, 0, 0}, {0, w, 0}, {0, 0, w}}};
    for (auto& c : small) c = add(turned(c), sub(on, {0.2 * w, 0.3 * w, 0.25 * w}));
    PolyhedronSet set;
    set.push(tetrahedron(small));
    OverlapBuffers buffers;
    const double volume = std::abs(tetrahedron_det(local_to(small, small[0]))) / 6;
    const double a = overlap_volume(lower_view, set.view(0), buffers), b = overlap_volume(upper_view, set.view(0), buffers);
    EXPECT_GT(std::min(a, b), 0.01 * volume) << w;
    EXPECT_NEAR(a + b, volume, 1e-15 * volume) << w;
    ClippingTetrahedra clipping;
    clipping.assign(lower_view);
    EXPECT_EQ(overlap_volume(clipping, set.view(0), buffers), a) << w;
  }
}
