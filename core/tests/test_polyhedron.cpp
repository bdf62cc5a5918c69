/*
 * Checks the volume, face-plane, face-clipping and ray-crossing routines for polyhedra given as
 * points plus rows of point indices, one row per face. Rows are packed by faces_of, and any row
 * that names a point past the list, or any face number past the index, is expected to throw Stop;
 * the stops helper turns that into true. The unit cube with outward face loops serves most checks,
 * and reversing every loop turns it inward. Many checks compare doubles exactly, so they fix the
 * order of the arithmetic as well as its result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "geometry/polyhedron.h"
#include "mesh/stop.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::mesh::IndirectIndex;
using velkran::mesh::Stop;
using velkran::testing::CaseName;

namespace {

// Pushes the rows in order, so face k of the index is rows[k].
IndirectIndex faces_of(const std::vector<std::vector<std::uint64_t>>& rows) {
  IndirectIndex idx;
  for (const auto& r : rows) idx.push(r);
  return idx;
}

const std::vector<Point3> kCube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Each loop winds counter-clockwise seen from outside: the bottom {0, 3, 2, 1} runs (0,0,0),
// (0,1,0), (1,1,0), (1,0,0), and the cross product of its first two edges from node 0 is (0, 0,
// -1), pointing out.
const std::vector<std::vector<std::uint64_t>> kCubeOutward = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                              {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};

// Reversing every loop flips every face, giving the same cube with inward faces.
std::vector<std::vector<std::uint64_t>> reversed(std::vector<std::vector<std::uint64_t>> rows) {
  for (auto& r : rows) std::reverse(r.begin(), r.end());
  return rows;
}

// Catches only Stop; any other exception passes through to gtest and fails the test.
bool stops(const std::function<void()>& f) {
  try {
    f();
  } catch (const Stop&) {
    return true;
  }
  return false;
}

struct CapCase {
  const char* name;
  std::vector<Point2> cap;  // counter-clockwise
  double area;
};

class PrismVolume : public ::testing::TestWithParam<CapCase> {};

}  // namespace

// The volume comes out positive whichever way all faces wind, an empty index gives 0, and a
// two-node row, having no area, adds nothing.
TEST(Polyhedron, VolumeOfTheUnitCubeWhateverTheFaceOrientation) {
  EXPECT_EQ((Polyhedron{kCube, faces_of(kCubeOutward)}.volume()), 1.0);
  EXPECT_EQ((Polyhedron{kCube, faces_of(reversed(kCubeOutward))}.volume()), 1.0);
  EXPECT_EQ((Polyhedron{kCube, IndirectIndex()}.volume()), 0.0);
  auto with_a_segment = kCubeOutward;
  with_a_segment.push_back({0, 6});
  EXPECT_EQ((Polyhedron{kCube, faces_of(with_a_segment)}.volume()), 1.0);
}

// Prisms of height 1 over non-convex caps: the ear clipping must not cut across a reflex corner,
// nor through a corner lying on the cut (the notch's (1,2) on the cut from (2,0) to (0,4)).
TEST_P(PrismVolume, IsTheCapsAreaWhicheverNodeTheCapsStartAt) {
  const auto& c = GetParam();
  // The bottom cap's points take indices 0 to n-1 and the top cap's n to 2n-1.
  const std::uint64_t n = c.cap.size();
  std::vector<Point3> pts;
  for (double z : {0.0, 1.0}) {
    for (const auto& p : c.cap) pts.push_back({p[0], p[1], z});
  }
  std::vector<std::uint64_t> bottom, top;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The bottom lists the cap backwards so that it faces down, outward; for the L (n = 6) it is
    // {5, 4, 3, 2, 1, 0}.
    bottom.push_back(n - 1 - i);
    top.push_back(n + i);
  }
  std::vector<std::vector<std::uint64_t>> faces = {bottom, top};
  // Side i joins bottom nodes i and i+1 to the top nodes above them; for the L's last side that is
  // {5, 0, 6, 11}.
  for (std::uint64_t i = 0; i < n; ++i) faces.push_back({i, (i + 1) % n, (i + 1) % n + n, i + n});
  // Each pass rotates both caps by one node, so over n passes each cap's triangulation starts once
  // from every node.
  for (std::uint64_t rot = 0; rot < n; ++rot) {
    // With height 1 the volume is the cap's area: 3 for the L, and 8 - 1 = 7 for the rectangle
    // [0,2] x [0,4] less its notch [0,1] x [1,2].
    EXPECT_DOUBLE_EQ((Polyhedron{pts, faces_of(faces)}.volume()), c.area) << rot;
    std::rotate(faces[1].begin(), faces[1].begin() + 1, faces[1].end());
    std::rotate(faces[0].begin(), faces[0].begin() + 1, faces[0].end());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, PrismVolume,
    ::testing::Values(CapCase{"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 3.0},
                      CapCase{"NotchedRectangle", {{0, 0}, {2, 0}, {2, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 1}, {0, 1}}, 7.0}),
    CaseName{});

TEST(Polyhedron, VolumeStopsOnAPositionPastThePoints) {
  // Index 8 is one past the cube's eight points.
  EXPECT_TRUE(stops([] { Polyhedron{kCube, faces_of({{0, 1, 8}})}.volume(); }));
}

TEST(Polyhedron, HexVolumeSumsSixTetrahedraInOrder) {
  std::array<Point3, 8> p;
  std::copy(kCube.begin(), kCube.end(), p.begin());
  // The six tetrahedra of the unit cube sum to 1 - 2^-53, not 1; this exact value can change if
  // the terms are added in another order.
  EXPECT_EQ(polyhedron::hex_volume(p), 0.9999999999999999);
  // Swapping the top four corners with the bottom four mirrors the hexahedron, and the result is
  // the exact negative, so the sign follows orientation.
  std::array<Point3, 8> q = {p[4], p[5], p[6], p[7], p[0], p[1], p[2], p[3]};
  EXPECT_EQ(polyhedron::hex_volume(q), -0.9999999999999999);
}

TEST(Polyhedron, FacePlanesAndFacePolygons) {
  const std::vector<Point3> top = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::vector<std::uint64_t> face = {0, 1, 2, 3};
  // face_plane returns an unnormalised normal, here twice the unit square's area along +z, and d
  // with n.x + d = 0 on the plane: 2 * 1 - 2 = 0.
  const auto [n, d] = polyhedron::face_plane(top, face);
  EXPECT_EQ(n, (Point3{0, 0, 2}));
  EXPECT_EQ(d, -2.0);
  // planes() gives a unit normal and an offset with normal.x = offset on the face.
  EXPECT_EQ((Polyhedron{top, faces_of({face})}.planes()), (std::vector<Plane>{{{0, 0, 1}, 1}}));

  const Polyhedron cube{kCube, faces_of(kCubeOutward)};
  const auto planes = cube.planes();
  ASSERT_EQ(planes.size(), 6u);
  // Plane 0 is the bottom, facing -z through z = 0; plane 4 is face {1, 2, 6, 5} on x = 1.
  EXPECT_EQ(planes[0], (Plane{{0, 0, -1}, 0}));
  EXPECT_EQ(planes[4], (Plane{{1, 0, 0}, 1}));
  EXPECT_EQ(cube.face_polygon(1), (std::vector<Point3>{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}));
  // Face 6 is past the cube's six faces; face_plane likewise stops on an empty face and on index 4
  // past the four points.
  EXPECT_TRUE(stops([&] { cube.face_polygon(6); }));
  EXPECT_TRUE(stops([&] { polyhedron::face_plane(top, std::vector<std::uint64_t>{}); }));
  EXPECT_TRUE(stops([&] { polyhedron::face_plane(top, std::vector<std::uint64_t>{0, 4, 1}); }));

  // A degenerate face gives a not-a-number plane, not a stop.
  const auto flat = Polyhedron{top, faces_of({{0, 1, 0}})}.planes();
  EXPECT_TRUE(std::isnan(flat[0].normal[0]));
}

// A face listed from any of its corners, either way round, by cells that hold their own copies of
// its points: the normal is one, or its exact negative, and so is the anchor, its lowest corner.
TEST(Polyhedron, SharedFaceNormalIsTheSameFromEveryListing) {
  // Coordinates far from the origin make corner differences round, so the exact equalities below
  // hold only if the normal is computed the same way from every listing.
  const std::vector<Point3> quad = {{512345.3, 5123456.1, 250.7}, {512346.9, 5123456.4, 251.3}, {512346.7, 5123457.8, 251.9},
                                    {512345.1, 5123457.5, 251.3}};
  std::vector<Point3> points = quad;
  points.insert(points.end(), quad.begin(), quad.end());  // copies, as a second cell holds them
  // m is a position in the listing, not a point index: position 3 holds quad[3], the corner with
  // the lowest x.
  const auto [n, m] = polyhedron::shared_face_normal(points, std::vector<std::uint64_t>{0, 1, 2, 3});
  EXPECT_EQ(m, 3u);  // the lowest x
  EXPECT_NEAR(dot(n, n), 1.0, 1e-15);
  for (std::uint64_t start = 0; start < 4; ++start) {
    std::vector<std::uint64_t> forward, backward;
    for (std::uint64_t i = 0; i < 4; ++i) {
      // forward starts at the copy of corner start and keeps the winding; backward runs the other
      // way from the same corner, so start 1 gives {5, 6, 7, 4} and {5, 4, 7, 6}.
      forward.push_back(4 + (start + i) % 4);
      backward.push_back(4 + (start + 4 - i) % 4);
    }
    const auto [f, fm] = polyhedron::shared_face_normal(points, forward);
    const auto [b, bm] = polyhedron::shared_face_normal(points, backward);
    EXPECT_EQ(f, n) << start;
    // Exact equality: reversing the loop must negate every component bit for bit.
    EXPECT_EQ(b, (Point3{-n[0], -n[1], -n[2]})) << start;
    EXPECT_EQ(points[forward[fm]], quad[3]);
    EXPECT_EQ(points[backward[bm]], quad[3]);
  }
  // A face that repeats a node has no area and yields a NaN normal instead of stopping; an empty
  // face and index 9, past eight points, stop.
  EXPECT_TRUE(std::isnan(polyhedron::shared_face_normal(points, std::vector<std::uint64_t>{0, 1, 0}).first[0]));
  EXPECT_TRUE(stops([&] { polyhedron::shared_face_normal(points, std::vector<std::uint64_t>{}); }));
  EXPECT_TRUE(stops([&] { polyhedron::shared_face_normal(points, std::vector<std::uint64_t>{0, 9, 1}); }));
}

TEST(Polyhedron, ClipFaceByPlanes) {
  const std::vector<Point3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Plane> half = {{{1, 0, 0}, 0.5}};
  // The plane keeps x <= 0.5; the result keeps the input's winding and first point, with the two
  // crossing points put in.
  EXPECT_EQ(polyhedron::clip_face_by_polyhedron(square, half, 1e-12),
            (std::vector<Point3>{{0, 0, 0}, {0.5, 0, 0}, {0.5, 1, 0}, {0, 1, 0}}));
  const std::vector<Plane> around = {{{1, 0, 0}, 2}, {{0, 1, 0}, 2}, {{-1, 0, 0}, 1}};
  // Planes that already hold the whole square return it unchanged.
  EXPECT_EQ(polyhedron::clip_face_by_polyhedron(square, around, 1e-12), square);
  const std::vector<Plane> beyond = {{{1, 0, 0}, 2}, {{-1, 0, 0}, -3}};
  // x <= 2 together with x >= 3 leaves nothing, reported as nullopt rather than an empty vector.
  EXPECT_EQ(polyhedron::clip_face_by_polyhedron(square, beyond, 1e-12), std::nullopt);
  // A cut through a vertex leaves no duplicate point, and a sliver below three points is nothing.
  const std::vector<Plane> diagonal = {{{std::sqrt(0.5), std::sqrt(0.5), 0}, std::sqrt(0.5)}};
  // The plane keeps x + y <= 1, whose line meets the square only at the corners (1, 0) and (0, 1).
  const auto tri = polyhedron::clip_face_by_polyhedron(square, diagonal, 1e-12);
  ASSERT_TRUE(tri.has_value());
  EXPECT_EQ(tri->size(), 3u);
  const std::vector<Plane> corner = {{{-1, 0, 0}, -1}};
  // x >= 1 leaves only the edge on x = 1, under three points, so nullopt.
  EXPECT_EQ(polyhedron::clip_face_by_polyhedron(square, corner, 1e-12), std::nullopt);
  // Fewer than three points: returned only when there is no plane.
  const std::vector<Point3> seg = {{0, 0, 0}, {1, 0, 0}};
  EXPECT_EQ(polyhedron::clip_face_by_polyhedron(seg, {}, 1e-12), seg);
  EXPECT_EQ(polyhedron::clip_face_by_polyhedron(seg, around, 1e-12), std::nullopt);
}

TEST(Polyhedron, ClipByTheCubePlanesKeepsTheInside) {
  const auto planes = Polyhedron{kCube, faces_of(kCubeOutward)}.planes();
  const std::vector<Point3> big = {{-1, -1, 0.5}, {2, -1, 0.5}, {2, 2, 0.5}, {-1, 2, 0.5}};
  // The 3 x 3 square at z = 0.5 is cut down to the cube's cross-section; the exact vector also
  // fixes the first point and the winding the clipping leaves.
  EXPECT_EQ(polyhedron::clip_face_by_polyhedron(big, planes, 1e-12),
            (std::vector<Point3>{{1, 1, 0.5}, {0, 1, 0.5}, {0, 0, 0.5}, {1, 0, 0.5}}));
}

TEST(Polyhedron, RayCrossesFace) {
  const std::vector<Point3> pts = {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}};
  const std::vector<std::uint64_t> face = {0, 1, 2, 3};
  // The face lies on x = 1 over y, z in [0, 1]: a point at x = 0 inside that range crosses it,
  // points at x = 2 or at y = 2 do not.
  EXPECT_TRUE(polyhedron::ray_crosses_face(face, pts, {0, 0.5, 0.5}));
  EXPECT_FALSE(polyhedron::ray_crosses_face(face, pts, {2, 0.5, 0.5}));
  EXPECT_FALSE(polyhedron::ray_crosses_face(face, pts, {0, 2, 0.5}));
  const std::vector<Point3> flat = {{0, 0, 3}, {5, 0, 3}, {5, 5, 3}, {0, 5, 3}};
  // A point lying in the face's own plane z = 3 counts no crossing.
  EXPECT_FALSE(polyhedron::ray_crosses_face(face, flat, {-1, 1, 3}));
  EXPECT_TRUE(stops([&] { polyhedron::ray_crosses_face(std::vector<std::uint64_t>{}, pts, {0, 0, 0}); }));
  EXPECT_TRUE(stops([&] { polyhedron::ray_crosses_face(std::vector<std::uint64_t>{0, 9, 1}, pts, {0, 0, 0}); }));

  // Crossing parity over all faces locates points in the cube.
  const auto count = [&](const Point3& o) {
    int n = 0;
    // Each bool adds 0 or 1, so n counts the cube faces crossed.
    for (const auto& f : kCubeOutward) n += polyhedron::ray_crosses_face(f, kCube, o);
    return n;
  };
  // An odd count marks the point inside, an even one outside, on either side of the cube.
  EXPECT_EQ(count({0.5, 0.3, 0.7}) % 2, 1);
  EXPECT_EQ(count({-0.5, 0.3, 0.7}) % 2, 0);
  EXPECT_EQ(count({1.5, 0.3, 0.7}) % 2, 0);
}

// The parallel test scales with the face, so a cube of any size, anywhere, locates the same
// points (the face normals of a cube 2^-45 wide are about 2^-90 long).
TEST(Polyhedron, RayCrossingsLocateInCubesOfAnySizeAnywhere) {
  for (const auto& [scale, offset] : {std::pair{std::ldexp(1.0, -45), 0.0}, std::pair{1.0, 1e8}, std::pair{std::ldexp(1.0, 20), 0.0},
                                      std::pair{0.01, 5e6}}) {
    // Points and corners share one scale and offset, so the expected parity is the unit cube's;
    // scale 0.01 with offset 5e6 puts the cube in [5e6, 5e6 + 0.01] on each axis.
    const auto at = [&](const Point3& p) { return Point3{p[0] * scale + offset, p[1] * scale + offset, p[2] * scale + offset}; };
    std::vector<Point3> cube;
    for (const auto& p : kCube) cube.push_back(at(p));
    const auto parity = [&](const Point3& o) {
      int n = 0;
      for (const auto& f : kCubeOutward) n += polyhedron::ray_crosses_face(f, cube, at(o));
      return n % 2;
    };
    EXPECT_EQ(parity({0.5, 0.3, 0.7}), 1) << scale << " " << offset;
    EXPECT_EQ(parity({-0.5, 0.3, 0.7}), 0) << scale << " " << offset;
    EXPECT_EQ(parity({1.5, 0.3, 0.7}), 0) << scale << " " << offset;
  }
}
