#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "geometry/segment.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::testing::CaseName;
using E = SegmentEnd;
using R = SegmentIntersection;

namespace {

struct SegmentCase {
  const char* name;
  Point2 p1, p2, q1, q2;
  R expected;
};

class IntersectSegments : public ::testing::TestWithParam<SegmentCase> {};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Where and at what size the segments are tried: 2^k (offset + point).
constexpr double kOffsets[] = {0.0, 1e3, 1e6, 5e6, 1e8};
constexpr int kLog2Scales[] = {-45, -40, -30, -20, 0, 20};

}  // namespace

TEST_P(IntersectSegments, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(intersect_segments(c.p1, c.p2, c.q1, c.q2), c.expected);
}

// The same segments moved far away and scaled by powers of two decide alike: only differences of
// the ends count, and the tolerance follows the segments' size. (Placements that would round an
// end, such as 1e-13 at 1e3, are not the same segments and are left out.)
TEST_P(IntersectSegments, DecidesAlikeAnywhere) {
  const auto& c = GetParam();
  for (const double offset : kOffsets) {
    for (const int k : kLog2Scales) {
      const auto place = [&](const Point2& p) { return Point2{std::ldexp(offset + p[0], k), std::ldexp(offset + p[1], k)}; };
      const auto exact = [&](const Point2& p) {
        return std::isnan(p[0] + p[1]) || (offset + p[0] - offset == p[0] && offset + p[1] - offset == p[1]);
      };
      if (!exact(c.p1) || !exact(c.p2) || !exact(c.q1) || !exact(c.q2)) continue;
      const R got = intersect_segments(place(c.p1), place(c.p2), place(c.q1), place(c.q2));
      ASSERT_EQ(got.kind, c.expected.kind) << offset << " 2^" << k;
      if (got.kind == R::Kind::Overlap) {
        EXPECT_EQ(std::pair(got.first, got.second), std::pair(c.expected.first, c.expected.second)) << offset << " 2^" << k;
      }
      if (got.kind != R::Kind::Point) continue;
      EXPECT_EQ(got.location, c.expected.location) << offset << " 2^" << k;
      const Point2 want = place(c.expected.point);
      for (int a = 0; a < 2; ++a) EXPECT_NEAR(got.point[a], want[a], 4e-16 * std::abs(want[a])) << offset << " 2^" << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntersectSegments,
    ::testing::Values(
        SegmentCase{"crossing_diagonals", {0, 0}, {1, 1}, {1, 0}, {0, 1}, R::at(E::New, {0.5, 0.5})},
        SegmentCase{"t_junction_at_q1", {0, 0}, {2, 0}, {1, 0}, {1, 1}, R::at(E::Q1, {1, 0})},
        SegmentCase{"t_junction_at_q2", {0, 0}, {2, 0}, {1, 1}, {1, 0}, R::at(E::Q2, {1, 0})},
        SegmentCase{"shared_end_is_p1_first", {0, 0}, {1, 0}, {0, 0}, {0, 1}, R::at(E::P1, {0, 0})},
        SegmentCase{"ends_at_p2", {0, 0}, {1, 0}, {1, -1}, {1, 1}, R::at(E::P2, {1, 0})},
        SegmentCase{"gap_of_1e13th_meets_nothing", {0, 0}, {1, 0}, {0.5, 1e-13}, {0.5, 1}, R::none()},
        SegmentCase{"beyond_the_end", {0, 0}, {1, 0}, {2, -1}, {2, 1}, R::none()},
        SegmentCase{"parallel_apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, R::none()},
        // A short segment is a segment: 1e-9 is far above the rounding of its coordinates.
        SegmentCase{"short_second_touches", {0, 0}, {1, 0}, {0.5, 0}, {0.5, 1e-9}, R::at(E::Q1, {0.5, 0})},
        // Ends one point to rounding (2^-53 at 0.5) have no direction.
        SegmentCase{"degenerate_second", {0, 0}, {1, 0}, {0.5, 0}, {0.5, 0x1p-53}, R::none()},
        SegmentCase{"degenerate_first", {0.5, 0}, {0.5, 0}, {0, 0}, {1, 0}, R::none()},
        SegmentCase{"nan_meets_nothing", {0, 0}, {1, 1}, {kNaN, 0}, {0, 1}, R::none()},
        // Collinear: the sorted order of the four ends along P1 -> P2 decides.
        // Identical segments: equal positions keep the order P1, P2, Q1, Q2, so the ends come out
        // as P1's partner and P2 (the same nodes once merged).
        SegmentCase{"identical", {0, 0}, {1, 0}, {0, 0}, {1, 0}, R::overlap(E::Q1, E::P2)},
        SegmentCase{"identical_reversed", {0, 0}, {1, 0}, {1, 0}, {0, 0}, R::overlap(E::Q2, E::P2)},
        SegmentCase{"partial_q_after", {0, 0}, {2, 0}, {1, 0}, {3, 0}, R::overlap(E::Q1, E::P2)},
        SegmentCase{"partial_q_before", {0, 0}, {2, 0}, {1, 0}, {-1, 0}, R::overlap(E::P1, E::Q1)},
        SegmentCase{"second_inside_first", {0, 0}, {3, 0}, {2, 0}, {1, 0}, R::overlap(E::Q2, E::Q1)},
        SegmentCase{"first_inside_second", {1, 1}, {2, 2}, {3, 3}, {0, 0}, R::overlap(E::P1, E::P2)},
        SegmentCase{"first_runs_backwards", {2, 0}, {0, 0}, {1, 0}, {3, 0}, R::overlap(E::P1, E::Q1)},
        SegmentCase{"vertical_axis", {0, 0}, {0, 2}, {0, 1}, {0, 3}, R::overlap(E::Q1, E::P2)},
        SegmentCase{"touching_at_p2_only", {0, 0}, {1, 0}, {1, 0}, {2, 0}, R::none()},
        SegmentCase{"touching_at_p1", {0, 0}, {1, 0}, {-1, 0}, {0, 0}, R::overlap(E::P1, E::Q2)},
        SegmentCase{"collinear_disjoint_after", {0, 0}, {1, 0}, {2, 0}, {3, 0}, R::none()},
        SegmentCase{"collinear_disjoint_before", {2, 0}, {3, 0}, {0, 0}, {1, 0}, R::none()}),
    CaseName{});

// An end lies on the other segment within the eps of the smaller size plus a few roundings, and
// only there: a crossing 1e-9 from an end of unit segments is a new point (it was snapped within
// about 1.2e-7 of the longer segment). On the line, the common point is the end itself.
TEST(IntersectSegments, AnEndIsOnTheOtherSegmentOnlyWithinTheRounding) {
  EXPECT_EQ(intersect_segments({0, 0}, {1, 0}, {1 - 1e-15, -1}, {1 - 1e-15, 1}), R::at(E::P2, {1, 0}));
  EXPECT_EQ(intersect_segments({0, 0}, {1, 0}, {1 - 1e-9, -1}, {1 - 1e-9, 1}), R::at(E::New, {1 - 1e-9, 0}));
  // A 1e-3 segment across a unit one, its end 1e-7 beyond it: a new point 1e-7 from that end.
  EXPECT_EQ(intersect_segments({0, 0}, {1, 0}, {0.5, -1e-3 + 1e-7}, {0.5, 1e-7}), R::at(E::New, {0.5, 0}));
  // The same across a segment 1000 long: still new, though within 1.2e-7 of the longer one.
  EXPECT_EQ(intersect_segments({0, 0}, {1000, 0}, {500, -1e-3 + 5e-5}, {500, 5e-5}), R::at(E::New, {500, 0}));
  // 1e-11 off a line 1000 long is on it for segments of that size, but not for a node whose
  // shortest edge is 1e-9: the node's own size bounds the tolerance.
  EXPECT_EQ(intersect_segments({0, 0}, {1000, 0}, {1, 1e-11}, {1, -1000}), R::at(E::Q1, {1, 1e-11}));
  EXPECT_EQ(intersect_segments({0, 0}, {1000, 0}, {1, 1e-11}, {1, -1000}, {.q1 = 1e-9}), R::at(E::New, {1, 0}));
}

// Parallel and collinear are decided on each segment's own size: a 1e-3 segment crossing one
// 1000 long at an angle of 1e-8 crosses it (the old test on the product of both lengths took them
// for one line below about 1e-8).
TEST(IntersectSegments, NearlyParallelSegmentsOfDifferentSizesCross) {
  const double a = 1e-8;
  const auto x = intersect_segments({0, 0}, {1000, 0}, {0.5 - 5e-4, -5e-4 * a}, {0.5 + 5e-4, 5e-4 * a});
  EXPECT_EQ(x.kind, R::Kind::Point);
  EXPECT_EQ(x.location, E::New);
  EXPECT_NEAR(x.point[0], 0.5, 1e-12);
  // At 1e-10 the small segment's ends are within its coordinates' rounding of the line: one line.
  EXPECT_EQ(intersect_segments({0, 0}, {1000, 0}, {0.5 - 5e-4, -5e-14}, {0.5 + 5e-4, 5e-14}),
            R::overlap(E::Q1, E::Q2));
}

// Edges of two meshes of one domain lie on one line to the rounding of far coordinates: at
// (1e5, 1e5) their ends are 2e-12 to 5e-12 off each other's line, below the 1.5e-11 spacing of
// the coordinates, and they overlap; moved back to the origin (exactly), the same ends are 40
// times the eps of the segments off, and the lines cross.
TEST(IntersectSegments, EdgesOnOneLineToRoundingOverlapFarAway) {
  const Point2 a0{99984.0159306487, 99939.81289659833}, a1{99986.91233860422, 99937.73392736248};
  const Point2 b0{99981.11952269723, 99941.89186583128}, b1{99989.80874655569, 99935.65495812954};
  EXPECT_EQ(intersect_segments(a0, a1, b0, b1), R::overlap(E::P1, E::P2));
  EXPECT_EQ(intersect_segments(b0, b1, a0, a1), R::overlap(E::Q1, E::Q2));
  const auto back = [](const Point2& p) { return Point2{p[0] - 1e5, p[1] - 1e5}; };
  EXPECT_EQ(intersect_segments(back(a0), back(a1), back(b0), back(b1)).location, E::New);
}

// Small segments decide as at unit size, whatever the unit: an absolute tolerance took segments
// shorter than about 1.2e-7 for points and snapped their crossings onto their ends.
TEST(IntersectSegments, SmallSegmentsKeepTheirCrossings) {
  for (const double size : {1e-6, 6e-8, 1.5e-11, 1e-14}) {
    const double x = size * (1 - 1e-3);
    const auto crossing = intersect_segments({0, 0}, {size, 0}, {x, -size}, {x, size});
    EXPECT_EQ(crossing.kind, R::Kind::Point) << size;
    EXPECT_EQ(crossing.location, E::New) << size;
    EXPECT_EQ(crossing.point, (Point2{x, 0})) << size;
    const auto touching = intersect_segments({0, 0}, {size, 0}, {size * (1 - 1e-15), -size}, {size * (1 - 1e-15), size});
    EXPECT_EQ(touching.location, E::P2) << size;
    EXPECT_EQ(intersect_segments({0, 0}, {size, 0}, {size / 2, size}, {size / 2, size * (1 + 1e-9)}), R::none()) << size;
  }
}

// A node of a mesh inside one of that mesh's edges lies on it by the rule an end of the other mesh
// meets it with: within the eps of the node's own size plus the coincidence, strictly between the
// ends. The same point is on the edge where an end would be.
TEST(LiesWithinSegment, ByTheRuleOfAnEndOnTheOtherSegment) {
  EXPECT_TRUE(lies_within_segment({1, 0}, 1, {0, 0}, {2, 0}));
  EXPECT_TRUE(lies_within_segment({1, 1e-15}, 1, {0, 0}, {2, 0}));
  EXPECT_FALSE(lies_within_segment({1, 1e-9}, 1, {0, 0}, {2, 0}));
  EXPECT_FALSE(lies_within_segment({0, 0}, 1, {0, 0}, {2, 0}));   // an end
  EXPECT_FALSE(lies_within_segment({2.5, 0}, 1, {0, 0}, {2, 0}));  // beyond an end
  // 1e-11 off a line 1000 long lies on it for a node of that size, not for one of 1e-9.
  EXPECT_TRUE(lies_within_segment({1, 1e-11}, 1000, {0, 0}, {1000, 0}));
  EXPECT_FALSE(lies_within_segment({1, 1e-11}, 1e-9, {0, 0}, {1000, 0}));
  EXPECT_EQ(intersect_segments({0, 0}, {1000, 0}, {1, 1e-11}, {1, -1000}).location, SegmentEnd::Q1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(lies_within_segment({nan, 0}, 1, {0, 0}, {2, 0}));
  EXPECT_FALSE(lies_within_segment({1, 0}, 1, {0, 0}, {0, 0}));
}
