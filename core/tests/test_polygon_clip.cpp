#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/polygon.h"
#include "geometry/polygon_clip.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::testing::CaseName;

namespace {

using Poly = std::vector<Point2>;

Poly box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
// Three unit squares in an L, reflex corner at (1, 1).
const Poly kL = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
// An L of area 5 whose reflex node (1.5, 1.5) is listed twice in a row.
const Poly kDoubledL = {{0.5, 0.5}, {3.5, 0.5}, {3.5, 1.5}, {1.5, 1.5}, {1.5, 1.5}, {1.5, 3.5}, {0.5, 3.5}};

struct ClipCase {
  const char* name;
  Poly subject;
  Poly clip;
  double area;
};

class ClippedArea : public ::testing::TestWithParam<ClipCase> {};

}  // namespace

TEST_P(ClippedArea, KeepsThePartInsideEveryEdge) {
  const auto& c = GetParam();
  PolygonClipBuffers buffers;
  EXPECT_DOUBLE_EQ(clipped_area(c.subject, c.clip, buffers), c.area);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClippedArea,
    ::testing::Values(ClipCase{"Itself", box(0, 0, 1, 1), box(0, 0, 1, 1), 1.0},
                      ClipCase{"ShiftedByHalf", box(0.5, 0, 1.5, 1), box(0, 0, 1, 1), 0.5},
                      ClipCase{"SharedEdge", box(1, 0, 2, 1), box(0, 0, 1, 1), 0.0},
                      ClipCase{"SharedVertex", box(1, 1, 2, 2), box(0, 0, 1, 1), 0.0},
                      ClipCase{"Apart", box(3, 3, 4, 4), box(0, 0, 1, 1), 0.0},
                      ClipCase{"Inside", Poly{{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}}, box(0, 0, 1, 1), 0.125},
                      // A non-convex subject is fine: only the clip polygon must be convex.
                      ClipCase{"NonConvexSubject", kL, box(0.5, 0.5, 1.5, 1.5), 0.75},
                      // The fault the window mends: clipping by a non-convex polygon keeps the
                      // part inside all its edges' half-planes, here a third of the overlap.
                      ClipCase{"NonConvexClipLosesOverlap", box(0, 0, 2, 2), kL, 1.0},
                      ClipCase{"DegenerateClip", box(0, 0, 1, 1), Poly{{0.5, 0.5}}, 1.0}),
    CaseName{});

TEST(PolygonClip, ConvexityCountsStraightCornersAsConvex) {
  EXPECT_TRUE(is_convex_ccw(box(0, 0, 1, 1)));
  EXPECT_TRUE(is_convex_ccw(Poly{{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_TRUE(is_convex_ccw(Poly{{0, 0}, {1, 0}}));
  EXPECT_FALSE(is_convex_ccw(kL));
  // A reflex corner far below the floating-point noise of a plain cross product.
  EXPECT_FALSE(is_convex_ccw(Poly{{0, 0}, {0.5, 1e-300}, {1, 0}, {1, 1}, {0, 1}}));
}

// A node repeated in a row turns once, between the nodes before and after the run, wherever the
// run lies in the list.
TEST(PolygonClip, ConvexityLooksPastRepeatedNodes) {
  EXPECT_FALSE(is_convex_ccw(kDoubledL));
  EXPECT_FALSE(is_convex_ccw(Poly{{1.5, 1.5}, {1.5, 3.5}, {0.5, 3.5}, {0.5, 0.5}, {3.5, 0.5}, {3.5, 1.5}, {1.5, 1.5}}));
  EXPECT_FALSE(is_convex_ccw(Poly{{1, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 1}, {1, 1}}));
  EXPECT_TRUE(is_convex_ccw(Poly{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}));
  EXPECT_TRUE(is_convex_ccw(Poly{{2, 2}, {2, 2}, {2, 2}}));
}

TEST(PolygonClip, WindowWeighsNonConvexPolygonsByTheirWindingNumber) {
  PolygonClipBuffers buffers;
  ClipWindow window;
  window.assign(kL, {0.0, 0.0}, 4.0);
  EXPECT_FALSE(window.convex());
  EXPECT_DOUBLE_EQ(window.overlap_area(box(0, 0, 2, 2), buffers), 3.0);
  EXPECT_DOUBLE_EQ(window.overlap_area(box(0.5, 0.5, 1.5, 1.5), buffers), 0.75);
  EXPECT_NEAR(window.overlap_area(box(1.2, 1.2, 3, 3), buffers), 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(window.overlap_area(box(0.5, 0.5, 2.5, 0.9), buffers), 0.6);
  // The L with a doubled node over a grid of squares 2 wide: the overlaps, not the clip by the
  // half-planes of its edges.
  window.assign(kDoubledL, {0.0, 0.0}, 4.0);
  EXPECT_FALSE(window.convex());
  EXPECT_DOUBLE_EQ(window.overlap_area(box(0, 0, 2, 2), buffers), 2.0);
  EXPECT_DOUBLE_EQ(window.overlap_area(box(2, 0, 4, 2), buffers), 1.5);
  EXPECT_DOUBLE_EQ(window.overlap_area(box(0, 2, 2, 4), buffers), 1.5);
  EXPECT_NEAR(window.overlap_area(box(2, 2, 4, 4), buffers), 0.0, 1e-15);
  // A dart (one reflex corner) against squares around it.
  const Poly dart = {{0, 0}, {2, 0}, {1, 0.5}, {1, 2}};
  window.assign(dart, {0.0, 0.0}, 4.0);
  EXPECT_FALSE(window.convex());
  EXPECT_DOUBLE_EQ(window.overlap_area(box(-1, -1, 3, 3), buffers), signed_area(dart));
  EXPECT_DOUBLE_EQ(window.overlap_area(box(0, 0, 1, 2), buffers), 1.0);  // the left of its two parts
  // A convex window clips by its whole polygon, bit for bit as clipped_area does.
  const Poly square = box(0.1, 0.2, 0.9, 0.7), subject = {{0.3, -0.1}, {1.3, 0.4}, {0.2, 0.95}};
  window.assign(square, {0.0, 0.0}, 4.0);
  EXPECT_TRUE(window.convex());
  EXPECT_EQ(window.overlap_area(subject, buffers), clipped_area(subject, square, buffers));
}

namespace {

// The exact overlap of two boxes (lo, hi).
double box_overlap(const Point2& lo, const Point2& hi, const Point2& a, const Point2& b) {
  const double w = std::min(hi[0], b[0]) - std::max(lo[0], a[0]), h = std::min(hi[1], b[1]) - std::max(lo[1], a[1]);
  return w > 0 && h > 0 ? w * h : 0.0;
}

// A comb: a spine [0, 8] x [0, 1] and eight teeth [k, k + 1/2] x [1, 4], 49 nodes, the node at
// the right of each tooth's foot listed twice in a row (an edge of no length).
Poly comb_of_eight() {
  Poly w = {{0, 0}, {8, 0}};
  for (int k = 8; k-- > 0;) w.insert(w.end(), {{k + 1.0, 1}, {k + 1.0, 1}, {k + 0.5, 1}, {k + 0.5, 4}, {k + 0.0, 4}, {k + 0.0, 1}});
  w.pop_back();  // the last tooth ends at (0, 1), above the first node
  return w;
}

}  // namespace

// A window of many edges reads only those near each subject: a convex one clips by them, a subject
// inside it or outside it, where no edge comes, is all in or all out, and a comb weighs its
// subjects tooth by tooth: the overlaps of boxes, to the rounding of their crossings (the comb is
// the union of its spine and teeth).
TEST(PolygonClip, AWindowOfManyEdgesReadsThoseNearTheSubject) {
  PolygonClipBuffers buffers;
  ClipWindow window;
  Poly square;  // [0, 1]^2 with ten nodes a side
  for (int side = 0; side < 4; ++side) {
    for (int k = 0; k < 10; ++k) {
      const double t = k / 10.0;
      square.push_back(side == 0 ? Point2{t, 0} : side == 1 ? Point2{1, t} : side == 2 ? Point2{1 - t, 1} : Point2{0, 1 - t});
    }
  }
  window.assign(square, {0.0, 0.0}, 1.0);
  EXPECT_TRUE(window.convex());
  EXPECT_TRUE(window.indexed());
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> at(-16, 80), width(1, 24);
  for (int q = 0; q < 500; ++q) {
    const Point2 lo{at(rng) / 64.0, at(rng) / 64.0};
    const Point2 hi{lo[0] + width(rng) / 64.0, lo[1] + width(rng) / 64.0};
    const double expected = box_overlap(lo, hi, {0, 0}, {1, 1}), within = 1e-15 * (hi[0] - lo[0]) * (hi[1] - lo[1]);
    EXPECT_NEAR(window.overlap_area(box(lo[0], lo[1], hi[0], hi[1]), buffers), expected, within) << q;
    EXPECT_NEAR(window.overlap_area(box(0, 0, hi[0] - lo[0], hi[1] - lo[1]), lo, 1.0, buffers), expected, within) << q;
  }

  const Poly comb = comb_of_eight();
  window.assign(comb, {0.0, 0.0}, 8.0);
  EXPECT_FALSE(window.convex());
  EXPECT_TRUE(window.indexed());
  std::uniform_int_distribution<int> cx(-8, 72), cy(-8, 40);
  for (int q = 0; q < 500; ++q) {
    const Point2 lo{cx(rng) / 8.0, cy(rng) / 8.0};
    const Point2 hi{lo[0] + width(rng) / 16.0, lo[1] + width(rng) / 16.0};
    double expected = box_overlap(lo, hi, {0, 0}, {8, 1});
    for (int k = 0; k < 8; ++k) expected += box_overlap(lo, hi, {k + 0.0, 1}, {k + 0.5, 4});
    EXPECT_NEAR(window.overlap_area(box(lo[0], lo[1], hi[0], hi[1]), buffers), expected,
                1e-15 * (hi[0] - lo[0]) * (hi[1] - lo[1]))
        << q;
  }
}

namespace {

// A polygon with a slit (an edge walked there and back, whose two sides face each other on one
// line) and its overlaps with the unit squares [0, 1]^2, [1, 2] x [0, 1], [0, 1] x [1, 2] and
// [1, 2]^2.
struct SlitCase {
  const char* name;
  Poly polygon;
  std::array<double, 4> overlaps;
};

class SlitWindow : public ::testing::TestWithParam<SlitCase> {};

}  // namespace

// The slit's end turns back by 180 degrees: not convex, so the window weighs a subject slab by
// slab instead of clipping it by the slit's two edges, which would keep nothing. Whatever node the
// walk starts from.
TEST_P(SlitWindow, TurnsBackSoItIsWeighedSlabBySlabAndKeepsItsOverlaps) {
  const auto& c = GetParam();
  PolygonClipBuffers buffers;
  ClipWindow window;
  for (std::size_t k = 0; k < c.polygon.size(); ++k) {
    Poly p = c.polygon;
    std::rotate(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k), p.end());
    EXPECT_FALSE(is_convex_ccw(p)) << k;
    window.assign(p, {0.0, 0.0}, 4.0);
    EXPECT_FALSE(window.convex()) << k;
    const std::array<Poly, 4> squares = {box(0, 0, 1, 1), box(1, 0, 2, 1), box(0, 1, 1, 2), box(1, 1, 2, 2)};
    for (std::size_t q = 0; q < 4; ++q) {
      EXPECT_NEAR(window.overlap_area(squares[q], buffers), c.overlaps[q], 1e-15) << k << " " << q;
    }
    EXPECT_NEAR(window.overlap_area(box(-1, -1, 3, 3), buffers), signed_area(p), 4e-15) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlitWindow,
    ::testing::Values(SlitCase{"SlitFromACorner",
                               {{0.2, 0.2}, {1.8, 0.2}, {1.8, 1.8}, {1.0, 1.8}, {1.0, 0.9}, {1.0, 1.8}, {0.2, 1.8}},
                               {0.64, 0.64, 0.64, 0.64}},
                      SlitCase{"SlitFromASide", {{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {1, 0.5}, {1, 1}, {0, 1}}, {1, 0, 0, 0}},
                      SlitCase{"SideWalkedThereAndBack", {{0, 0}, {1, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}, {1, 0, 0, 0}},
                      // Walked to the slit's end and back in two steps each, over a straight
                      // corner on the way.
                      SlitCase{"SlitOverAStraightCorner",
                               {{0, 0}, {1, 0}, {1, 0.5}, {0.75, 0.5}, {0.5, 0.5}, {0.75, 0.5}, {1, 0.5}, {1, 1}, {0, 1}},
                               {1, 0, 0, 0}}),
    CaseName{});

// A straight corner goes on along the line, whichever way the line runs, and a node repeated in a
// row at the slit's end still turns back.
TEST(PolygonClip, ConvexityTellsAStraightCornerFromATurnBack) {
  EXPECT_TRUE(is_convex_ccw(Poly{{0, 0}, {1, 1}, {2, 2}, {0, 2}}));
  EXPECT_TRUE(is_convex_ccw(Poly{{2, 2}, {1, 1}, {0, 0}, {2, 0}}));
  EXPECT_TRUE(is_convex_ccw(Poly{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {0, 2}}));
  EXPECT_FALSE(is_convex_ccw(Poly{{0, 0}, {1, 0}, {1, 1}, {1, 0.5}, {1, 2}, {0, 2}}));
  EXPECT_FALSE(is_convex_ccw(Poly{{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {1, 0.5}, {1, 1}, {0, 1}}));
  // Far from the origin, where the slit's end lies a rounding step beyond the nodes around it.
  EXPECT_FALSE(is_convex_ccw(Poly{{1e8, 1e8}, {1e8 + 1, 1e8}, {1e8 + 1, 1e8 + 1}, {1e8 + 0.5, 1e8 + 1},
                                  {1e8 + 0.5, 1e8 + 1 - 0x1p-26}, {1e8 + 0.5, 1e8 + 1}, {1e8, 1e8 + 1}}));
}

namespace {

struct LineCase {
  const char* name;
  Point2 a, b, origin;
  double extent;
};

class CarriedEdge : public ::testing::TestWithParam<LineCase> {};

}  // namespace

// An edge carried into a frame is one line however it is walked: walked back, every point gets
// exactly the opposite side, and the end nearer the frame's origin lies on it (exactly, or to
// twice the precision of doubles where that end is far), so edges through a vertex near a small
// subject meet there to the subject's own rounding.
TEST_P(CarriedEdge, IsOneLineWalkedEitherWayThroughItsNearerEnd) {
  const auto& c = GetParam();
  const ClipLine forward = clip_line(c.a, c.b, c.origin, c.extent), back = clip_line(c.b, c.a, c.origin, c.extent);
  const auto local = [&](const Point2& p) { return Point2{p[0] - c.origin[0], p[1] - c.origin[1]}; };
  for (const Point2& p : {Point2{0.0, 0.0}, Point2{1e-9, -3e-10}, Point2{-0.3, 0.7}, local(c.a), local(c.b)}) {
    EXPECT_EQ(forward.side(p), -back.side(p));
  }
  const double da = std::max(std::abs(c.a[0] - c.origin[0]), std::abs(c.a[1] - c.origin[1]));
  const double db = std::max(std::abs(c.b[0] - c.origin[0]), std::abs(c.b[1] - c.origin[1]));
  const Point2& nearer = da <= db ? c.a : c.b;
  const double d = std::max(std::abs(c.b[0] - c.a[0]), std::abs(c.b[1] - c.a[1]));
  EXPECT_LE(std::abs(forward.side(local(nearer))), 0x1p-100 * d * std::min(da, db));
  EXPECT_EQ(back.side(local(nearer)), -forward.side(local(nearer)));
  EXPECT_EQ(forward.precise, std::min(da, db) > 4 * c.extent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarriedEdge,
    ::testing::Values(LineCase{"from a vertex near the origin", {1.0, 1.0}, {1.955336489125606, 1.2955202066613396}, {1.0 + 3e-13, 1.0 - 2e-13}, 1e-12},
                      LineCase{"towards a vertex near the origin", {0.41614683654714241, 1.9092974268256817}, {1.0, 1.0}, {1.0 - 1e-12, 1.0}, 1e-12},
                      LineCase{"far out, from its lexicographically larger end", {512346.3, 5123456.1}, {512345.1, 5123457.7}, {512346.3, 5123456.1}, 1.0},
                      LineCase{"both ends as far", {-1.0, 0.5}, {1.0, -0.5}, {0.0, 0.0}, 1.0},
                      LineCase{"both ends far from a small frame", {-1.0, 0.5}, {1.0, -0.5}, {0x1p-42, -0x1p-40}, 1e-12},
                      LineCase{"far out, both ends far from a small frame", {512346.3, 5123456.1}, {512345.1, 5123457.7}, {512345.7, 5123456.9}, 1e-9}),
    CaseName{});

// A point the edge passes through exactly, far from both its ends, lies on the carried line to the
// rounding of the frame's own size: carried in doubles from either end, the line would miss it by
// a rounding of the edge's size, a millionth of a frame 1e-10 across.
TEST(PolygonClip, AFarEdgePassesThroughItsPointsToTheFramesRounding) {
  const Point2 p{-0.625, -0.375}, q{0.625, 0.375};  // through (0, 0) and (0.3125, 0.1875)
  for (const double s : {1e-6, 1e-10, 1e-14}) {
    for (const Point2& on : {Point2{0.0, 0.0}, Point2{0.3125, 0.1875}}) {
      const Point2 origin{on[0] + 0.3 * s, on[1] - 0.2 * s};
      const Point2 local{on[0] - origin[0], on[1] - origin[1]};
      const ClipLine line = clip_line(p, q, origin, s);
      EXPECT_TRUE(line.precise);
      EXPECT_LE(std::abs(line.side(local)), 1e-15 * s) << s;
    }
  }
}

// A square 1e-12 across over the vertex where six slanted triangles meet: each triangle clips it
// in the square's own frame, and the six parts add up to the square to its own rounding.
TEST(PolygonClip, PartsOfASmallSubjectOverAVertexAddUp) {
  const double angles[] = {0.3, 1.4, 2.2, 3.3, 4.4, 5.5};
  const Point2 vertex{1.0, 1.0};
  const double s = 1e-12, c = std::cos(0.5), si = std::sin(0.5);
  Poly square;
  for (const auto& [x, y] : {Point2{-s / 2, -s / 2}, Point2{s / 2, -s / 2}, Point2{s / 2, s / 2}, Point2{-s / 2, s / 2}}) {
    square.push_back({vertex[0] + c * x - si * y, vertex[1] + si * x + c * y});
  }
  const Point2 origin = square[0];
  Poly subject;
  for (const auto& p : square) subject.push_back({p[0] - origin[0], p[1] - origin[1]});
  PolygonClipBuffers buffers;
  ClipWindow window;
  double sum = 0.0;
  int parts = 0;
  for (int k = 0; k < 6; ++k) {
    const double a0 = angles[k], a1 = angles[(k + 1) % 6];
    window.assign(Poly{vertex, {1 + std::cos(a0), 1 + std::sin(a0)}, {1 + std::cos(a1), 1 + std::sin(a1)}}, vertex, 2.0);
    const double part = window.overlap_area(subject, origin, s, buffers);
    parts += part > 0.0;
    sum += part;
  }
  EXPECT_EQ(parts, 6);
  EXPECT_NEAR(sum, signed_area(subject), 1e-15 * signed_area(subject));
}
