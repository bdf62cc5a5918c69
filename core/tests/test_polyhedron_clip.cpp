#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/polyhedron_clip.h"
#include "mesh/stop.h"
#include "param_names.h"

using namespace velkran::geometry;

namespace {

// The unit cube with outward faces, as points and face loops.
const std::vector<Point3> kCube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const std::vector<std::uint64_t> kCubeFaces = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 3, 0, 4, 7};
const std::vector<std::uint64_t> kCubeEnds = {4, 8, 12, 16, 20, 24};

// The plane n.x = o with n normalised, keeping n.x <= o.
Plane plane(Point3 n, double o) {
  const double w = 1.0 / std::sqrt(dot(n, n));
  return {{n[0] * w, n[1] * w, n[2] * w}, o * w};
}

Plane turned_over(const Plane& p) { return {{-p.normal[0], -p.normal[1], -p.normal[2]}, -p.offset}; }

// The cube turned by a rotation about no axis of the grid, moved by `at` and scaled by `s`.
std::vector<Point3> placed_cube(double s, Point3 at) {
  const double c1 = 0.8, s1 = 0.6, c2 = 5.0 / 13, s2 = 12.0 / 13;
  std::vector<Point3> out;
  for (const auto& q : kCube) {
    const Point3 a{c1 * q[0] - s1 * q[1], s1 * q[0] + c1 * q[1], q[2]};
    out.push_back({s * a[0] + at[0], s * (c2 * a[1] - s2 * a[2]) + at[1], s * (s2 * a[1] + c2 * a[2]) + at[2]});
  }
  return out;
}

double clipped(std::span<const Point3> points, const std::vector<Plane>& planes) {
  PolyhedronClip clip;
  clip.load(points, kCubeFaces, kCubeEnds);
  return clip.clipped_volume(planes);
}

struct CubeCase {
  const char* name;
  std::vector<Plane> planes;
  double volume;
};

void PrintTo(const CubeCase& c, std::ostream* os) { *os << c.name; }

class ClippedCube : public ::testing::TestWithParam<CubeCase> {};

}  // namespace

TEST_P(ClippedCube, IsTheVolumeInsideEveryPlane) {
  EXPECT_NEAR(clipped(kCube, GetParam().planes), GetParam().volume, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClippedCube,
    ::testing::Values(CubeCase{"no plane", {}, 1.0},
                      CubeCase{"x at most 0.25", {plane({1, 0, 0}, 0.25)}, 0.25},
                      CubeCase{"a corner cut off", {plane({-1, -1, -1}, -2.5)}, 1.0 / 48},
                      CubeCase{"through two opposite edges", {plane({1, -1, 0}, 0)}, 0.5},
                      CubeCase{"through a corner only", {plane({1, 1, 1}, 0)}, 0.0},
                      CubeCase{"on a face, keeping the cube", {plane({0, 0, 1}, 1)}, 1.0},
                      CubeCase{"on a face, keeping the other side", {plane({0, 0, -1}, -1)}, 0.0},
                      CubeCase{"a hair beyond a face", {plane({0, 0, 1}, 1 - 1e-13)}, 1 - 1e-13},
                      CubeCase{"a hair inside, the other way", {plane({0, 0, -1}, -(1 - 1e-13))}, 1e-13},
                      CubeCase{"the octahedron's planes",
                               {plane({1, 1, 1}, 2.5), plane({-1, 1, 1}, 1.5), plane({1, -1, 1}, 1.5), plane({1, 1, -1}, 1.5),
                                plane({-1, -1, 1}, 0.5), plane({-1, 1, -1}, 0.5), plane({1, -1, -1}, 0.5), plane({-1, -1, -1}, -0.5)},
                               1.0 - 8.0 / 48},
                      CubeCase{"a degenerate plane keeps everything", {{{NAN, NAN, NAN}, NAN}, plane({1, 0, 0}, 0.5)}, 0.5}),
    velkran::testing::CaseName{});

// Every cut closes the piece: the pieces the sign patterns of three planes cut a cube into add up
// to the cube, however the planes run (through corners and edges, a hair from faces), wherever
// the cube lies and whatever its size.
TEST(PolyhedronClip, PiecesOfEverySignPatternAddUpToTheWhole) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& [s, at] : {std::pair{1.0, Point3{0, 0, 0}}, std::pair{1e-9, Point3{0, 0, 0}}, std::pair{3.0, Point3{5e5, 5e6, 100}}}) {
    const auto cube = placed_cube(s, at);
    std::vector<Point3> local;
    for (const auto& q : cube) local.push_back(sub(q, cube[0]));
    const double volume = clipped(local, {});
    EXPECT_NEAR(volume, s * s * s, 1e-9 * s * s * s);  // the stored corners, rounded far out
    for (int k = 0; k < 200; ++k) {
      std::vector<Plane> planes;
      for (int p = 0; p < 3; ++p) {
        // Through a corner (some across the main diagonal, so through edges too), some a hair
        // from one.
        const Point3 n = k % 4 == 1 ? sub(local[6], local[0]) : Point3{u(rng), u(rng), u(rng)};
        const Plane through = plane(n, dot(n, local[static_cast<std::size_t>(k + p) % 8]));
        const double hair = p == 2 && k % 3 == 0 ? 1e-13 * s : 0.0;
        planes.push_back({through.normal, through.offset + hair});
      }
      double sum = 0.0;
      for (int pattern = 0; pattern < 8; ++pattern) {
        std::vector<Plane> signed_planes;
        for (int p = 0; p < 3; ++p) signed_planes.push_back((pattern >> p) & 1 ? turned_over(planes[p]) : planes[p]);
        const double piece = clipped(local, signed_planes);
        EXPECT_GE(piece, -1e-15 * volume) << k;
        sum += piece;
      }
      EXPECT_NEAR(sum, volume, 4e-15 * volume) << "scale " << s << " plane set " << k;
    }
  }
}

TEST(PolyhedronClip, InwardFacesGiveTheVolumeNegated) {
  std::vector<std::uint64_t> inward = kCubeFaces;
  for (std::size_t b = 0; b < inward.size(); b += 4) std::reverse(inward.begin() + b, inward.begin() + b + 4);
  PolyhedronClip clip;
  clip.load(kCube, inward, kCubeEnds);
  EXPECT_NEAR(clip.clipped_volume(std::vector<Plane>{plane({1, 0, 0}, 0.25)}), -0.25, 1e-15);
}

// Points no face uses (a PHED lists a node once per face) and faces without area are left out;
// a tetrahedron is taken outwards whatever the order of its corners.
TEST(PolyhedronClip, LoadsWhatHoldsSurface) {
  std::vector<Point3> points = kCube;
  points.push_back({7, 7, 7});
  std::vector<std::uint64_t> faces = kCubeFaces;
  faces.insert(faces.end(), {8, 0});
  std::vector<std::uint64_t> ends = kCubeEnds;
  ends.push_back(26);
  PolyhedronClip clip;
  clip.load(points, faces, ends);
  EXPECT_NEAR(clip.clipped_volume(std::vector<Plane>{plane({0, 1, 0}, 0.5)}), 0.5, 1e-15);
  // A plane that only the unused point would be beyond keeps everything.
  EXPECT_NEAR(clip.clipped_volume(std::vector<Plane>{plane({1, 1, 1}, 3.5)}), 1.0, 1e-15);
  for (const auto& t : {std::array<Point3, 4>{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
                        std::array<Point3, 4>{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}}}) {
    clip.load(t);
    EXPECT_EQ(clip.clipped_volume({}), 1.0 / 6);
    EXPECT_NEAR(clip.clipped_volume(std::vector<Plane>{plane({1, 0, 0}, 0.5)}), 7.0 / 48, 1e-16);
  }
  faces[3] = 9;
  EXPECT_THROW(clip.load(points, faces, ends), velkran::mesh::Stop);
}

// A face whose nodes all lie far from a small frame is carried there in twice the precision: it
// passes through a point it holds exactly (here its centre, the node a finer neighbour would have
// there) to the frame's own rounding, and the face walked the other way gives every point exactly
// the opposite side. Carried in doubles from a corner, it would miss the point by a rounding of
// the face's size, a ten-thousandth of a frame 1e-12 across.
TEST(PolyhedronClip, AFarFacePassesThroughItsPointsToTheFramesRounding) {
  // Corners opposite about the origin, turned as a mesh would be: the face is exactly planar
  // through (0, 0, 0).
  const Point3 c1 = placed_cube(1.0, {0, 0, 0})[6], c2 = placed_cube(1.0, {0, 0, 0})[3];
  const std::vector<Point3> face = {c1, c2, {-c1[0], -c1[1], -c1[2]}, {-c2[0], -c2[1], -c2[2]}};
  std::vector<Point3> back(face.rbegin(), face.rend());
  Point3 n = cross(sub(face[1], face[0]), sub(face[2], face[0]));
  n = {n[0] / std::sqrt(dot(n, n)), n[1] / std::sqrt(dot(n, n)), n[2] / std::sqrt(dot(n, n))};
  const auto side = [](const CutPlane& pl, const Point3& p) { return pl.precise ? pl.precise_side(p) : pl.plane.side(p); };
  for (const double s : {1e-6, 1e-9, 1e-12}) {
    const Point3 origin{0.3 * s, -0.2 * s, 0.1 * s}, centre{-origin[0], -origin[1], -origin[2]};
    std::vector<Point3> scratch;
    const CutPlane forward = carried_plane({n, face[3]}, 4, [&](std::size_t j) { return face[j]; }, false, origin, s, scratch);
    const CutPlane turned = carried_plane({{-n[0], -n[1], -n[2]}, face[3]}, 4, [&](std::size_t j) { return back[j]; }, false,
                                          origin, s, scratch);
    ASSERT_TRUE(forward.precise);
    EXPECT_LE(std::abs(side(forward, centre)), 1e-15 * s) << s;
    for (const Point3& p : {centre, Point3{s, 0, 0}, Point3{0, -s, 0.5 * s}, Point3{0.4, 0.1, -0.2}}) {
      EXPECT_EQ(side(forward, p), -side(turned, p)) << s;
    }
    // A cube s across around the centre, cut by the face: half of it on either side (the cube is
    // symmetric about its centre, which the face holds).
    PolyhedronClip clip;
    std::vector<Point3> cube;
    for (const auto& q : kCube) cube.push_back({centre[0] + s * (q[0] - 0.5), centre[1] + s * (q[1] - 0.5), centre[2] + s * (q[2] - 0.5)});
    clip.load(cube, kCubeFaces, kCubeEnds);
    const double whole = clip.clipped_volume({});
    const double a = clip.cut_volume(std::vector<CutPlane>{forward}, s), b = clip.cut_volume(std::vector<CutPlane>{turned}, s);
    EXPECT_NEAR(a, 0.5 * whole, 1e-14 * whole) << s;
    EXPECT_NEAR(a + b, whole, 1e-15 * whole) << s;
  }
}
