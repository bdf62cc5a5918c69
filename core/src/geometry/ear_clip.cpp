#include "geometry/ear_clip.h"

#include <algorithm>

#include "geometry/polygon.h"
#include "geometry/predicates.h"

namespace velkran::geometry {

namespace {

// cross(q - p, w - p).
inline double turn(const Point2& p, const Point2& q, const Point2& w) {
  const double au = q[0] - p[0], av = q[1] - p[1], bu = w[0] - p[0], bv = w[1] - p[1];
  return au * bv - av * bu;
}

// Whether w lies in the closed triangle (a, b, c) of orientation S: on the inner side of, or on,
// each of its sides. Collinear corners pass every point of their line through the side tests;
// the box of the corners keeps only their segment (for any other triangle it rejects nothing).
bool touches(const Point2& a, const Point2& b, const Point2& c, const Point2& w, double S) {
  for (int k = 0; k < 2; ++k) {
    if (w[k] < std::min({a[k], b[k], c[k]}) || w[k] > std::max({a[k], b[k], c[k]})) return false;
  }
  return orient2d(a, b, w) * S >= 0.0 && orient2d(b, c, w) * S >= 0.0 && orient2d(c, a, w) * S >= 0.0;
}

// Whether the direction from corner x towards q lies strictly inside the triangle's angle at x,
// which runs from the side towards y to the side towards z in orientation S.
bool within(const Point2& x, const Point2& y, const Point2& z, const Point2& q, double S) {
  return orient2d(x, y, q) * S > 0.0 && orient2d(x, q, z) * S > 0.0;
}

}  // namespace

void ear_clip(std::span<const Point2> points, double S, std::vector<std::array<std::size_t, 3>>& triangles,
              std::vector<std::size_t>& work) {
  if (points.size() < 3) return;
  std::vector<std::size_t>& list = work;
  list.resize(points.size());
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = i;

  while (list.size() > 3) {
    const std::size_t m = list.size();
    const auto corner = [&](std::size_t i) {
      return std::array<std::size_t, 3>{list[i == 0 ? m - 1 : i - 1], list[i], list[i + 1 == m ? 0 : i + 1]};
    };
    const auto corner_turn = [&](std::size_t i) {
      const auto [p, c, n] = corner(i);
      return turn(points[p], points[c], points[n]) * S;
    };
    // The point of the nearest entry before (step m - 1) or after (step 1) list position j at
    // another point, or that same point when there is none.
    const auto neighbour = [&](std::size_t j, std::size_t step) -> const Point2& {
      return points[list[other_point_beside(m, j, step, [&](std::size_t k) { return points[list[k]]; })]];
    };
    const auto touched = [&](std::size_t i) {
      const auto [p, c, n] = corner(i);
      const Point2 &a = points[p], &b = points[c], &d = points[n];
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = list[j];
        if (k == p || k == c || k == n) continue;
        const Point2& w = points[k];
        if (w == a || w == b || w == d) {
          // A flat triangle has no inside to enter; its cut changes no area.
          if (orient2d(a, b, d) == 0.0) continue;
          const Point2 &before = neighbour(j, m - 1), &after = neighbour(j, 1);
          for (const auto& [x, y, z] : {std::array{&a, &b, &d}, std::array{&b, &d, &a}, std::array{&d, &a, &b}}) {
            if (w == *x && (within(*x, *y, *z, before, S) || within(*x, *y, *z, after, S))) return true;
          }
          continue;
        }
        if (touches(a, b, d, w, S)) return true;
      }
      return false;
    };

    std::size_t ear = m;
    for (std::size_t i = 0; i < m && ear == m; ++i) {
      if (!(corner_turn(i) < 0.0) && !touched(i)) ear = i;
    }
    if (ear == m) {
      for (std::size_t i = 0; i < m && ear == m; ++i) {
        if (!(corner_turn(i) < 0.0)) ear = i;
      }
      // What remains turns against S everywhere (a loop of the boundary walked the other way, as
      // a hole that a bridge crossing it cut off): its triangles turn against S too, and count
      // with their sign.
      if (ear == m) ear = 0;
    }
    triangles.push_back(corner(ear));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(ear));
  }
  triangles.push_back({list[0], list[1], list[2]});
}

}  // namespace velkran::geometry
