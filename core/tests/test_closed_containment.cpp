// Closed containment against shapes whose closed region has an exact membership formula on the
// test points: every point is a multiple of a power of two (or a hair beside one), so the
// oracle's comparisons and sums are exact. The boundary is fed in a shuffled order with each
// piece in a random direction as well as in its natural order: the answers must not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "geometry/closed_containment.h"

using namespace velkran::geometry;

namespace {

// --- polygons ------------------------------------------------------------------------------------

struct PolygonShape {
  const char* name;
  std::vector<Point2> vertices;
  std::function<bool(const Point2&)> holds;  // closed membership, exact on the test points
  bool axis_aligned = true;                  // its membership stays exact a hair beside the lattice
};

std::vector<PolygonShape> polygon_shapes() {
  const auto in = [](double v, double lo, double hi) { return lo <= v && v <= hi; };
  const auto square = [in](const Point2& p) { return in(p[0], 0, 1) && in(p[1], 0, 1); };
  return {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, square},
      {"clockwise square with collinear and repeated vertices",
       {{0, 0}, {0, 0.5}, {0, 1}, {1, 1}, {1, 1}, {1, 0.25}, {1, 0}, {0.5, 0}},
       square},
      {"L with a reflex corner",
       {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
       [in](const Point2& p) { return (in(p[0], 0, 2) && in(p[1], 0, 1)) || (in(p[0], 0, 1) && in(p[1], 0, 2)); }},
      {"diamond", {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, [](const Point2& p) { return std::abs(p[0]) + std::abs(p[1]) <= 1; }, false},
      {"triangle", {{0, 0}, {2, 1}, {0, 2}}, [in](const Point2& p) {
         return p[0] >= 0 && 2 * p[1] >= p[0] && 2 * p[1] <= 4 - p[0];  // the three sides' half-planes
       }, false},
  };
}

// The answer for p with the polygon's edges in order, and with them shuffled and some reversed.
std::array<bool, 2> polygon_answers(const std::vector<Point2>& v, const Point2& p, std::mt19937& rng) {
  std::vector<std::array<Point2, 2>> edges;
  for (std::size_t i = 0; i < v.size(); ++i) edges.push_back({v[i], v[(i + 1) % v.size()]});
  ClosedPolygonTest in_order(p);
  for (const auto& [a, b] : edges) in_order.edge(a, b);
  std::shuffle(edges.begin(), edges.end(), rng);
  ClosedPolygonTest shuffled(p);
  for (auto& e : edges) {
    if (rng() % 2) std::swap(e[0], e[1]);
    shuffled.edge(e[0], e[1]);
  }
  return {in_order.contains(), shuffled.contains()};
}

// --- surfaces ------------------------------------------------------------------------------------

using Triangle = std::array<Point3, 3>;

struct SurfaceShape {
  const char* name;
  std::vector<Triangle> triangles;
  std::function<bool(const Point3&)> holds;
  bool axis_aligned;  // its membership stays exact a hair beside the lattice
};

// The two triangles of the quadrilateral a b c d, split along a-c or b-d.
void quad(std::vector<Triangle>& out, const Point3& a, const Point3& b, const Point3& c, const Point3& d, bool other) {
  if (other) {
    out.push_back({b, c, d});
    out.push_back({b, d, a});
  } else {
    out.push_back({a, b, c});
    out.push_back({a, c, d});
  }
}

std::vector<Triangle> box(const Point3& lo, const Point3& hi) {
  const auto p = [&](int i, int j, int k) { return Point3{i ? hi[0] : lo[0], j ? hi[1] : lo[1], k ? hi[2] : lo[2]}; };
  std::vector<Triangle> t;
  quad(t, p(0, 0, 0), p(0, 1, 0), p(1, 1, 0), p(1, 0, 0), false);
  quad(t, p(0, 0, 1), p(1, 0, 1), p(1, 1, 1), p(0, 1, 1), true);
  quad(t, p(0, 0, 0), p(1, 0, 0), p(1, 0, 1), p(0, 0, 1), false);
  quad(t, p(0, 1, 0), p(0, 1, 1), p(1, 1, 1), p(1, 1, 0), true);
  quad(t, p(0, 0, 0), p(0, 0, 1), p(0, 1, 1), p(0, 1, 0), true);
  quad(t, p(1, 0, 0), p(1, 1, 0), p(1, 1, 1), p(1, 0, 1), false);
  return t;
}

std::vector<Triangle> octahedron() {
  std::vector<Triangle> t;
  for (double sx : {-1.0, 1.0}) {
    for (double sy : {-1.0, 1.0}) {
      for (double sz : {-1.0, 1.0}) t.push_back({Point3{sx, 0, 0}, Point3{0, sy, 0}, Point3{0, 0, sz}});
    }
  }
  return t;
}

// The L of the polygon shapes, raised from z = 0 to z = 1: the caps are fans from the reflex
// corner, the sides rectangles.
std::vector<Triangle> l_prism() {
  const std::vector<Point2> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<Triangle> t;
  const auto at = [&](std::size_t i, double z) { return Point3{l[i % 6][0], l[i % 6][1], z}; };
  for (double z : {0.0, 1.0}) {
    for (std::size_t i = 4; i < 8; ++i) t.push_back({at(3, z), at(i, z), at(i + 1, z)});
  }
  for (std::size_t i = 0; i < 6; ++i) quad(t, at(i, 0), at(i + 1, 0), at(i + 1, 1), at(i, 1), i % 2 == 1);
  return t;
}

std::vector<SurfaceShape> surface_shapes() {
  const auto in = [](double v, double lo, double hi) { return lo <= v && v <= hi; };
  return {
      {"unit cube", box({0, 0, 0}, {1, 1, 1}),
       [in](const Point3& p) { return in(p[0], 0, 1) && in(p[1], 0, 1) && in(p[2], 0, 1); }, true},
      {"octahedron", octahedron(),
       [](const Point3& p) { return std::abs(p[0]) + std::abs(p[1]) + std::abs(p[2]) <= 1; }, false},
      {"L prism", l_prism(),
       [in](const Point3& p) {
         return in(p[2], 0, 1) && ((in(p[0], 0, 2) && in(p[1], 0, 1)) || (in(p[0], 0, 1) && in(p[1], 0, 2)));
       },
       true},
  };
}

std::array<bool, 2> surface_answers(std::vector<Triangle> triangles, const Point3& p, std::mt19937& rng) {
  ClosedSurfaceTest in_order(p);
  for (const auto& [a, b, c] : triangles) in_order.triangle(a, b, c);
  std::shuffle(triangles.begin(), triangles.end(), rng);
  ClosedSurfaceTest shuffled(p);
  for (auto& t : triangles) {
    std::shuffle(t.begin(), t.end(), rng);
    shuffled.triangle(t[0], t[1], t[2]);
  }
  return {in_order.contains(), shuffled.contains()};
}

// One ulp from v towards dir, or 2^-60 from 0: one ulp of 0 is subnormal, and below the normal
// range the products inside the exact predicates lose bits.
double hair(double v, double dir) { return v == 0.0 ? std::ldexp(dir, -60) : std::nextafter(v, dir * 10); }

// Multiples of `step` from lo to hi.
std::vector<double> lattice(double lo, double hi, double step) {
  std::vector<double> out;
  for (double v = lo; v <= hi; v += step) out.push_back(v);
  return out;
}

}  // namespace

// Every point of a fine lattice (vertices, edges, points whose ray runs along an edge or through a
// vertex), and the points a hair to either side of each lattice point along each axis.
TEST(ClosedPolygonTest, HoldsExactlyTheClosedRegion) {
  std::mt19937 rng(5);
  const auto axis = lattice(-1.25, 2.25, 0.125);
  for (const auto& shape : polygon_shapes()) {
    for (double x : axis) {
      for (double y : axis) {
        std::vector<Point2> points{{x, y}};
        for (int k = 0; k < 2 && shape.axis_aligned; ++k) {
          for (double dir : {-1.0, 1.0}) {
            Point2 q{x, y};
            q[k] = hair(q[k], dir);
            points.push_back(q);
          }
        }
        for (const auto& p : points) {
          const bool want = shape.holds(p);
          const auto got = polygon_answers(shape.vertices, p, rng);
          ASSERT_EQ(got[0], want) << shape.name << " at " << p[0] << ", " << p[1];
          ASSERT_EQ(got[1], want) << shape.name << " shuffled, at " << p[0] << ", " << p[1];
        }
      }
    }
  }
}

TEST(ClosedPolygonTest, TellsThePointsOnTheBoundary) {
  const std::vector<Point2> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  struct Case {
    Point2 p;
    bool holds, on_boundary;
  };
  // Along the line y = 1 through the reflex corner and the corner (2, 1): inside, on the notch's
  // edge, beyond on both sides; then corners and points a hair from the boundary.
  for (const auto& [p, holds, on_boundary] : std::vector<Case>{{{0.5, 1}, true, false},
                                                               {{1.5, 1}, true, true},
                                                               {{2.5, 1}, false, false},
                                                               {{-0.5, 1}, false, false},
                                                               {{1, 1}, true, true},
                                                               {{2, 1}, true, true},
                                                               {{0, 2}, true, true},
                                                               {{1.5, 1.5}, false, false},
                                                               {{1e-300, 1e-300}, true, false},
                                                               {{-1e-300, 0.5}, false, false}}) {
    ClosedPolygonTest t(p);
    for (std::size_t i = 0; i < l.size(); ++i) t.edge(l[i], l[(i + 1) % l.size()]);
    EXPECT_EQ(t.contains(), holds) << p[0] << ", " << p[1];
    EXPECT_EQ(t.on_boundary(), on_boundary) << p[0] << ", " << p[1];
  }
}

TEST(ClosedSurfaceTest, HoldsExactlyTheClosedRegion) {
  std::mt19937 rng(9);
  const auto axis = lattice(-1.25, 2.25, 0.25);
  for (const auto& shape : surface_shapes()) {
    for (double x : axis) {
      for (double y : axis) {
        for (double z : axis) {
          std::vector<Point3> points{{x, y, z}};
          if (shape.axis_aligned) {
            for (int k = 0; k < 3; ++k) {
              for (double dir : {-1.0, 1.0}) {
                Point3 q{x, y, z};
                q[k] = hair(q[k], dir);
                points.push_back(q);
              }
            }
          }
          for (const auto& p : points) {
            const bool want = shape.holds(p);
            const auto got = surface_answers(shape.triangles, p, rng);
            ASSERT_EQ(got[0], want) << shape.name << " at " << p[0] << ", " << p[1] << ", " << p[2];
            ASSERT_EQ(got[1], want) << shape.name << " shuffled, at " << p[0] << ", " << p[1] << ", " << p[2];
          }
        }
      }
    }
  }
}

// One triangle alone: contains() then tells whether the ray from the point along +x crossed it.
// Both the triangle wholly ahead and the one the point's x falls within (decided by orient3d)
// are crossed only ahead of the point, whichever way the triangle turns.
TEST(ClosedSurfaceTest, ARayCrossesOnlyAheadOfThePoint) {
  struct Case {
    Triangle t;
    Point3 p;
    bool crossed;
  };
  const Triangle wall{Point3{1, 0, 0}, Point3{1, 1, 0}, Point3{1, 0, 1}};
  const Triangle slope{Point3{1, 0, 0}, Point3{3, 2, 0}, Point3{1, 0, 2}};  // in the plane x = y + 1
  for (const auto& [t, p, crossed] : std::vector<Case>{{wall, {0, 0.25, 0.25}, true},
                                                       {wall, {2, 0.25, 0.25}, false},
                                                       {wall, {0, 0.75, 0.75}, false},
                                                       {slope, {1.125, 0.25, 0.25}, true},
                                                       {slope, {1.5, 0.25, 0.25}, false},
                                                       {slope, {1.125, 1.5, 1.5}, false}}) {
    for (const Triangle& turned : {t, Triangle{t[0], t[2], t[1]}}) {
      ClosedSurfaceTest test(p);
      test.triangle(turned[0], turned[1], turned[2]);
      EXPECT_FALSE(test.on_boundary());
      EXPECT_EQ(test.contains(), crossed) << p[0] << ", " << p[1] << ", " << p[2];
    }
  }
}

TEST(ClosedSurfaceTest, OnClosedTriangleIncludingDegenerateOnes) {
  struct Case {
    const char* name;
    Triangle t;
    Point3 p;
    bool on;
  };
  const Triangle upright{Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 0, 1}};  // its (y, z) shadow is a segment
  const Triangle tilted{Point3{0, 0, 0}, Point3{4, 0, 0}, Point3{0, 4, 4}};
  const Triangle line{Point3{0, 0, 0}, Point3{1, 1, 1}, Point3{2, 2, 2}};
  const Triangle dot{Point3{1, 2, 3}, Point3{1, 2, 3}, Point3{1, 2, 3}};
  for (const auto& c : std::vector<Case>{{"upright inside", upright, {0.25, 0, 0.25}, true},
                                         {"upright on its slanted side", upright, {0.5, 0, 0.5}, true},
                                         {"upright beyond it", upright, {0.75, 0, 0.5}, false},
                                         {"tilted vertex", tilted, {0, 4, 4}, true},
                                         {"tilted edge", tilted, {2, 2, 2}, true},
                                         {"tilted inside", tilted, {1, 1, 1}, true},
                                         {"tilted in its plane, outside", tilted, {3, 2, 2}, false},
                                         {"collinear corners, between", line, {1.5, 1.5, 1.5}, true},
                                         {"collinear corners, beyond", line, {3, 3, 3}, false},
                                         {"collinear corners, off the line", line, {1, 1, 1.5}, false},
                                         {"one point, on it", dot, {1, 2, 3}, true},
                                         {"one point, beside it", dot, {1, 2, 3.5}, false}}) {
    // The points off the plane are not asked: the test is for coplanar points.
    EXPECT_EQ(on_closed_triangle(c.t[0], c.t[1], c.t[2], c.p), c.on) << c.name;
    EXPECT_EQ(on_closed_triangle(c.t[2], c.t[1], c.t[0], c.p), c.on) << c.name;
    ClosedSurfaceTest test(c.p);
    test.triangle(c.t[0], c.t[1], c.t[2]);
    EXPECT_EQ(test.on_boundary(), c.on) << c.name;
  }
}

// One face alone: on_boundary() tells whether the point lies on the face itself, whichever corner
// the fan starts from and in either direction. An L with corners amid three of its sides, in the
// tilted plane z = x / 2 + y / 4: from most corners the fan reaches over the notch, and from the
// corners amid a side some of its triangles have no area.
TEST(ClosedSurfaceTest, OnAFaceIsDecidedByTheFaceNotItsFan) {
  const std::vector<Point2> l{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1.5, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 1}};
  const auto in = [](double v, double lo, double hi) { return lo <= v && v <= hi; };
  const auto holds = [&](double x, double y) { return (in(x, 0, 2) && in(y, 0, 1)) || (in(x, 0, 1) && in(y, 0, 2)); };
  const auto lift = [](double x, double y) { return Point3{x, y, x / 2 + y / 4}; };
  const std::size_t n = l.size();
  for (std::size_t first = 0; first < n; ++first) {
    for (int dir : {1, -1}) {
      const auto corner = [&](std::size_t i) {
        const Point2& q = l[(first + (dir > 0 ? i : n - i)) % n];
        return lift(q[0], q[1]);
      };
      for (double x : lattice(-0.5, 2.5, 0.125)) {
        for (double y : lattice(-0.5, 2.5, 0.125)) {
          Point3 p = lift(x, y);
          ClosedSurfaceTest on_plane(p);
          on_plane.face(FaceCorners(n, corner));
          ASSERT_EQ(on_plane.on_boundary(), holds(x, y)) << "fan from corner " << first << " at " << x << ", " << y;
          p[2] += std::ldexp(1.0, -40);
          ClosedSurfaceTest off_plane(p);
          off_plane.face(FaceCorners(n, corner));
          ASSERT_FALSE(off_plane.on_boundary()) << "fan from corner " << first << " above " << x << ", " << y;
        }
      }
    }
  }
}

// A warped face is the surface of its fan: the quadrilateral (0,0,0), (2,0,0), (2,2,2), (0,2,0)
// from corner 0 is the triangle in the plane z = y and the one in the plane z = x, meeting along
// the diagonal through (2,2,2). Points on either triangle or on that crease are on the face;
// points in either plane beyond its triangle are not.
TEST(ClosedSurfaceTest, AWarpedFaceIsTheSurfaceOfItsFan) {
  const std::vector<Point3> q{{0, 0, 0}, {2, 0, 0}, {2, 2, 2}, {0, 2, 0}};
  struct Case {
    Point3 p;
    bool on;
  };
  for (const auto& [p, on] : std::vector<Case>{{{1.5, 0.5, 0.5}, true},
                                               {{0.5, 1.5, 0.5}, true},
                                               {{1, 1, 1}, true},
                                               {{0.25, 0.25, 0.25}, true},
                                               {{1, 0, 0}, true},
                                               {{0.5, 1.5, 1.5}, false},
                                               {{1.5, 0.5, 1.5}, false},
                                               {{1, 1, 0}, false},
                                               {{1, 1, 1.5}, false}}) {
    for (int dir : {1, -1}) {
      const auto corner = [&](std::size_t i) { return q[(dir > 0 ? i : 4 - i) % 4]; };
      ClosedSurfaceTest t(p);
      t.face(FaceCorners(4, corner));
      EXPECT_EQ(t.on_boundary(), on) << p[0] << ", " << p[1] << ", " << p[2];
    }
  }
}
