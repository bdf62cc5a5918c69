#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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

}  // namespace

TEST_P(IntersectSegments, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(intersect_segments(c.p1, c.p2, c.q1, c.q2), c.expected);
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
  // The crossing lies 1e-9 from P2: its squared distance 1e-18 is below the tolerance (2 x 64
  // machine epsilons here), so it is reported at P2, with the computed coordinates. At 1e-6 it is
  // new.
  const auto near = intersect_segments({0, 0}, {1, 0}, {1 - 1e-9, -1}, {1 - 1e-9, 1});
  EXPECT_EQ(near.location, E::P2);
  EXPECT_EQ(near.point, (Point2{1 - 1e-9, 0}));
  EXPECT_EQ(intersect_segments({0, 0}, {1, 0}, {1 - 1e-6, -1}, {1 - 1e-6, 1}).location, E::New);
}
