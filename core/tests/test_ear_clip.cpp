#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/ear_clip.h"
#include "geometry/polygon.h"
#include "geometry/predicates.h"
#include "param_names.h"

using namespace velkran::geometry;
using velkran::testing::CaseName;

namespace {

using Poly = std::vector<Point2>;

struct EarCase {
  std::string name;
  Poly polygon;
  double area;         // signed, exact
  bool covers = true;  // whether triangles that all turn the polygon's way can cover it
};

// The rectangle [0,2] x [0,4] with the notch [0,1] x [1,2] cut from its left side. The cut from
// (0,0) to (2,4) runs through the notch's corner (1,2).
const Poly kNotch = {{0, 0}, {2, 0}, {2, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 1}, {0, 1}};

Poly rotated(Poly p, std::size_t k) {
  std::rotate(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k), p.end());
  return p;
}

Poly reversed(Poly p) {
  std::reverse(p.begin(), p.end());
  return p;
}

std::vector<std::pair<std::string, Poly>> slit_polygons() {
  return {{"slit from a corner", {{0.2, 0.2}, {1.8, 0.2}, {1.8, 1.8}, {1.0, 1.8}, {1.0, 0.9}, {1.0, 1.8}, {0.2, 1.8}}},
          {"slit from a side", {{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {1, 0.5}, {1, 1}, {0, 1}}},
          {"side walked there and back", {{0, 0}, {1, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}}};
}

std::vector<EarCase> ear_cases() {
  std::vector<EarCase> cases;
  for (std::size_t k = 0; k < kNotch.size(); ++k) {
    cases.push_back({"notch from node " + std::to_string(k), rotated(kNotch, k), 7.0});
  }
  cases.push_back({"notch clockwise", reversed(rotated(kNotch, 1)), -7.0});
  cases.push_back({"rectangle", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 2.0});
  cases.push_back({"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 3.0});
  cases.push_back({"dart", {{0, 0}, {2, 0}, {1, 0.2}, {1, 2}}, 1.1});
  // Straight corners, and a vertex on the line of a cut beyond the cut's ends.
  cases.push_back({"rectangle with side nodes", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}, 2.0});
  cases.push_back({"comb with nodes along its base",
                   {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {5, 1.5}, {4, 1.5}, {4, 1}, {3, 1}, {3, 1.5},
                    {2, 1.5}, {2, 1}, {1, 1}, {1, 1.5}, {0, 1.5}},
                   6.5});
  // Repeated points: the same point twice in a row, the first point again at the end, and a
  // boundary that touches itself at (1,1).
  cases.push_back({"notch with a doubled node", {{0, 0}, {2, 0}, {2, 0}, {2, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 1}, {0, 1}}, 7.0});
  cases.push_back({"notch closed by its first node", {{2, 0}, {2, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 1}, {0, 1}, {0, 0}, {2, 0}}, 7.0});
  cases.push_back({"squares meeting at a corner", {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}, 2.0});
  // Two rectangles meeting at the corner (1,2), which the boundary passes twice, from each node:
  // at that point the other pass's boundary enters some ears, which must not be cut.
  const Poly pinched = {{3, 3}, {2, 3}, {1, 3}, {1, 2}, {0, 2}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {3, 2}};
  for (std::size_t k = 0; k < pinched.size(); ++k) {
    cases.push_back({"rectangles meeting at a corner from node " + std::to_string(k), rotated(pinched, k), 3.0});
  }
  // A square with a square hole, joined by a bridge walked both ways that crosses the hole's side
  // on its way to the hole's far corner: no clean ear is left at some point, and the hole, cut off
  // and walked clockwise, must still give its triangles (turned the other way) for the areas to
  // add up.
  const Poly keyhole = {{3.7, 0.2}, {3.7, 3.8}, {0.3, 3.8}, {0.3, 0.2}, {3.7, 0.2},
                        {1.1, 2.9}, {2.9, 2.9}, {2.9, 1.3}, {1.1, 1.3}, {1.1, 2.9}};
  for (std::size_t k = 0; k < keyhole.size(); ++k) {
    cases.push_back({"keyhole from node " + std::to_string(k), rotated(keyhole, k), signed_area(keyhole), false});
  }
  cases.push_back({"keyhole clockwise", reversed(keyhole), -signed_area(keyhole), false});
  // Slits: an edge walked there and back, into the polygon from a corner, from the middle of a
  // side, and along a side itself. Each ends in a corner that turns back by 180 degrees.
  for (const auto& [name, slit] : slit_polygons()) {
    for (std::size_t k = 0; k < slit.size(); ++k) {
      cases.push_back({name + " from node " + std::to_string(k), rotated(slit, k), signed_area(slit)});
    }
  }
  // The notch stretched and moved off the origin: its corner (1,2) now lies a hair inside the cut
  // from (2,0) to (0,4), where plain cross products, whose differences round, see it outside.
  Poly moved;
  for (const auto& [x, y] : kNotch) moved.push_back({x * 3 + 0.1, y * 7 + 0.1});
  cases.push_back({"corner a hair inside a cut that rounding misses", moved, signed_area(moved)});
  return cases;
}

class EarClipCases : public ::testing::TestWithParam<EarCase> {};

}  // namespace

// Triangles that all turn the polygon's way and whose areas add up to the polygon's cover it
// without overlap. Their signed areas always add up, as every cut splits the boundary in two.
TEST_P(EarClipCases, TrianglesTurnThePolygonsWayAndCoverIt) {
  const auto& c = GetParam();
  const double S = c.area >= 0.0 ? 1.0 : -1.0;
  std::vector<std::array<std::size_t, 3>> triangles;
  std::vector<std::size_t> work;
  ear_clip(c.polygon, S, triangles, work);
  EXPECT_EQ(triangles.size(), c.polygon.size() - 2);
  double total = 0.0;
  for (const auto& [a, b, d] : triangles) {
    if (c.covers) {
      EXPECT_GE(orient2d(c.polygon[a], c.polygon[b], c.polygon[d]) * S, 0.0) << a << " " << b << " " << d;
    }
    total += signed_area(Poly{c.polygon[a], c.polygon[b], c.polygon[d]});
  }
  EXPECT_NEAR(total, c.area, 1e-12 * std::abs(c.area));
}

INSTANTIATE_TEST_SUITE_P(Polygons, EarClipCases, ::testing::ValuesIn(ear_cases()), CaseName{});

// Without a clean ear (here a polygon running back over its own side, every corner that is not
// reflex touched by a vertex) the first corner that is not reflex is cut anyway, and with every
// corner reflex (a polygon turning against S) the first corner, so the signed areas still add
// up; a polygon of two points gives no triangle.
TEST(EarClip, FallsBackOnPolygonsWithoutACleanEar) {
  const Poly folded = {{4, 0}, {4, 4}, {4, 1}, {1, 1}, {1, 0}, {4, 3}};
  std::vector<std::array<std::size_t, 3>> triangles;
  std::vector<std::size_t> work;
  ear_clip(folded, -1.0, triangles, work);
  EXPECT_EQ(triangles.size(), 4u);
  double total = 0.0;
  for (const auto& [a, b, d] : triangles) total += signed_area(Poly{folded[a], folded[b], folded[d]});
  EXPECT_DOUBLE_EQ(total, -1.5);
  const Poly clockwise = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  triangles.clear();
  ear_clip(clockwise, 1.0, triangles, work);
  ASSERT_EQ(triangles.size(), 2u);
  total = 0.0;
  for (const auto& [a, b, d] : triangles) total += signed_area(Poly{clockwise[a], clockwise[b], clockwise[d]});
  EXPECT_EQ(total, -1.0);
  triangles.clear();
  ear_clip(Poly{{0, 0}, {1, 0}}, 1.0, triangles, work);
  EXPECT_TRUE(triangles.empty());
}
