#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geometry/tetrahedron_clip.h"
#include "param_names.h"

using namespace velkran::geometry;

namespace {

const Tetrahedron kUnit{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// The same corners in the other orientation.
const Tetrahedron kUnitMirrored{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};

// The plane n.x = o with n normalised, keeping n.x <= o.
Plane plane(Point3 n, double o) {
  const double w = 1.0 / std::sqrt(dot(n, n));
  return {{n[0] * w, n[1] * w, n[2] * w}, o * w};
}

std::vector<Plane> unit_cube_planes() {
  return {plane({-1, 0, 0}, 0), plane({1, 0, 0}, 1), plane({0, -1, 0}, 0),
          plane({0, 1, 0}, 1),  plane({0, 0, -1}, 0), plane({0, 0, 1}, 1)};
}

struct ClipCase {
  const char* name;
  Tetrahedron tet;
  std::vector<Plane> planes;
  double volume;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class ClippedTetrahedronVolume : public ::testing::TestWithParam<ClipCase> {};

double clip(const Tetrahedron& t, const std::vector<Plane>& planes) {
  TetrahedronClipBuffers buffers;
  return clipped_tetrahedron_volume(t, planes, buffers);
}

Tetrahedron random_tet(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Tetrahedron t;
  for (auto& p : t) p = {u(rng), u(rng), u(rng)};
  return t;
}

}  // namespace

// Exact volumes: the corner tetrahedra a plane cuts off are similar to the whole.
TEST_P(ClippedTetrahedronVolume, IsTheVolumeInsideEveryPlane) {
  const auto& c = GetParam();
  EXPECT_NEAR(clip(c.tet, c.planes), c.volume, 1e-16);
  const Tetrahedron mirrored{c.tet[1], c.tet[0], c.tet[2], c.tet[3]};
  EXPECT_NEAR(clip(mirrored, c.planes), c.volume, 1e-16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClippedTetrahedronVolume,
    ::testing::Values(ClipCase{"no plane", kUnit, {}, 1.0 / 6},
                      ClipCase{"x at most 0.5", kUnit, {plane({1, 0, 0}, 0.5)}, 7.0 / 48},
                      ClipCase{"x at least 0.5", kUnit, {plane({-1, 0, 0}, -0.5)}, 1.0 / 48},
                      ClipCase{"three corners cut off", kUnit, {plane({1, 0, 0}, 0.5), plane({0, 1, 0}, 0.5), plane({0, 0, 1}, 0.5)}, 5.0 / 48},
                      ClipCase{"through an edge", kUnit, {plane({1, -1, 0}, 0)}, 1.0 / 12},
                      ClipCase{"on a face, keeping the tetrahedron", kUnit, {plane({0, 0, -1}, 0)}, 1.0 / 6},
                      ClipCase{"on a face, keeping the other side", kUnit, {plane({0, 0, 1}, 0)}, 0.0},
                      ClipCase{"through a corner only", kUnit, {plane({1, 1, 1}, 0)}, 0.0},
                      ClipCase{"all beyond", kUnit, {plane({1, 0, 0}, -1)}, 0.0},
                      ClipCase{"a larger tetrahedron in the unit cube", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, unit_cube_planes(), 5.0 / 6},
                      ClipCase{"a degenerate plane keeps everything", kUnit, {{{NAN, NAN, NAN}, NAN}, plane({1, 0, 0}, 0.5)}, 7.0 / 48},
                      ClipCase{"a flat tetrahedron", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}, {plane({1, 0, 0}, 0.5)}, 0.0}),
    velkran::testing::CaseName{});

TEST(TetrahedronPlanes, KeepTheTetrahedronWhateverItsOrientation) {
  for (const auto& t : {kUnit, kUnitMirrored}) {
    const auto planes = tetrahedron_planes(t);
    EXPECT_NEAR(clip(t, {planes.begin(), planes.end()}), 1.0 / 6, 1e-16);
    // {x, y, z >= -0.5, x + y + z <= 0.5} meets the unit tetrahedron in the corner x + y + z <= 0.5.
    const Tetrahedron big{{{-0.5, -0.5, -0.5}, {2.5, -0.5, -0.5}, {-0.5, 2.5, -0.5}, {-0.5, -0.5, 2.5}}};
    const Tetrahedron small{{{-0.5, -0.5, -0.5}, {1.5, -0.5, -0.5}, {-0.5, 1.5, -0.5}, {-0.5, -0.5, 1.5}}};
    const auto small_planes = tetrahedron_planes(small);
    EXPECT_NEAR(clip(t, {small_planes.begin(), small_planes.end()}), 1.0 / 48, 1e-16);
    EXPECT_NEAR(clip(small, {planes.begin(), planes.end()}), 1.0 / 48, 1e-16);
    EXPECT_NEAR(clip(big, {planes.begin(), planes.end()}), 1.0 / 6, 1e-16);
  }
}

// The cut closes every piece: a half-space and its complement share the volume out exactly, and
// the overlap of two tetrahedra is the same whichever one is cut by the other's planes, also for
// planes through corners and edges of the cut one.
TEST(ClippedTetrahedronVolume, PiecesAddUpAndOverlapsAreSymmetric) {
  std::mt19937_64 rng(7);
  for (int k = 0; k < 500; ++k) {
    const Tetrahedron a = random_tet(rng), b = random_tet(rng);
    const double volume = std::abs(tetrahedron_det(a)) / 6;
    // Planes through two corners of a and a point of b, and through a face of a.
    for (const Point3& third : {b[0], a[2]}) {
      const Point3 n = cross(sub(a[1], a[0]), sub(third, a[0]));
      const Plane h = plane(n, dot(n, a[0]));
      const Plane not_h{{-h.normal[0], -h.normal[1], -h.normal[2]}, -h.offset};
      EXPECT_NEAR(clip(a, {h}) + clip(a, {not_h}), volume, 1e-15) << k;
    }
    const auto pa = tetrahedron_planes(a), pb = tetrahedron_planes(b);
    const double ab = clip(a, {pb.begin(), pb.end()}), ba = clip(b, {pa.begin(), pa.end()});
    EXPECT_NEAR(ab, ba, 1e-15) << k;
    EXPECT_GE(ab, -1e-17) << k;
    EXPECT_LE(ab, std::min(volume, std::abs(tetrahedron_det(b)) / 6) + 1e-15) << k;
  }
}

// Two tetrahedra on either side of one face, its corners listed in different orders: the face's
// two planes are one plane turned over, to the last bit, carried by the same corner; each keeps
// its own tetrahedron.
TEST(TetrahedronPlanes, SharedFacesGiveOnePlaneTurnedOver) {
  const Point3 at{512345.25, 5123456.5, 250.0};
  const Point3 p = add(at, {0.013, 0.0171, 0.0}), q = add(at, {1.031, 0.2, 0.3}), r = add(at, {0.2, 0.917, -0.1});
  const Tetrahedron below{add(at, {0.1, 0.3, -0.9}), p, q, r}, above{q, add(at, {0.4, 0.3, 1.1}), p, r};
  const auto a = shared_tetrahedron_planes(below), b = shared_tetrahedron_planes(above);
  // The face opposite corner 0 of `below` is kTetrahedronFaces' third, {1, 2, 3}; of `above`, the
  // one without corner 1: {0, 3, 2}, the fourth.
  EXPECT_EQ(a[2].normal, (Point3{-b[3].normal[0], -b[3].normal[1], -b[3].normal[2]}));
  EXPECT_EQ(a[2].anchor, b[3].anchor);
  for (const Point3 origin : {at, p, Point3{0, 0, 0}}) {
    EXPECT_EQ(a[2].in_frame(origin).offset, -b[3].in_frame(origin).offset);
  }
  // Each plane keeps its tetrahedron: the opposite corner lies on its kept side.
  for (int f = 0; f < 4; ++f) {
    const Plane pl = a[f].in_frame(at);
    EXPECT_LT(dot(pl.normal, sub(below[kTetrahedronFaces[f][3]], at)) - pl.offset, 0.0) << f;
  }
}
