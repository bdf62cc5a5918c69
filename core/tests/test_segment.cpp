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
        SegmentCase{"degenerate_second", {0, 0}, {1, 0}, {0.5, 0}, {0.5, 1e-9}, R::none()},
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

TEST(IntersectSegments, CrossingSnapsToAnEndWithinTolerance) {
  // The crossing lies 1e-9 from P2: its squared distance 1e-18 is below the tolerance (2^2 x 64
  // machine epsilons here, the longest difference being 2), so it is reported at P2, with the
  // computed coordinates. At 1e-6 it is new.
  const auto near = intersect_segments({0, 0}, {1, 0}, {1 - 1e-9, -1}, {1 - 1e-9, 1});
  EXPECT_EQ(near.location, E::P2);
  EXPECT_EQ(near.point, (Point2{1 - 1e-9, 0}));
  EXPECT_EQ(intersect_segments({0, 0}, {1, 0}, {1 - 1e-6, -1}, {1 - 1e-6, 1}).location, E::New);
}

// An absolute tolerance snapped a crossing 1e-3 of a micrometre segment away from its end onto
// that end, and took segments shorter than about 1.2e-7 for points. Relative to their size, the
// segments decide as at unit size, whatever the unit.
TEST(IntersectSegments, SmallSegmentsKeepTheirCrossings) {
  for (const double size : {1e-6, 6e-8, 1.5e-11, 1e-14}) {
    const double x = size * (1 - 1e-3);
    const auto crossing = intersect_segments({0, 0}, {size, 0}, {x, -size}, {x, size});
    EXPECT_EQ(crossing.kind, R::Kind::Point) << size;
    EXPECT_EQ(crossing.location, E::New) << size;
    EXPECT_EQ(crossing.point, (Point2{x, 0})) << size;
    const auto snapped = intersect_segments({0, 0}, {size, 0}, {size * (1 - 1e-9), -size}, {size * (1 - 1e-9), size});
    EXPECT_EQ(snapped.location, E::P2) << size;
    EXPECT_EQ(intersect_segments({0, 0}, {size, 0}, {size / 2, size}, {size / 2, size * (1 + 1e-9)}), R::none()) << size;
  }
}
