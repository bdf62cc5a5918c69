#include "geometry/hole_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/predicates.h"

namespace velkran::geometry {

namespace {

// The walk as a circular list, so that a hole is spliced in without moving the rest.
class Walk {
 public:
  explicit Walk(std::span<const Point2> points) : points_(points) {}

  // Links a ring; returns its first node.
  std::uint32_t link(std::span<const std::uint32_t> ring) {
    const auto first = static_cast<std::uint32_t>(nodes_.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto at = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back({ring[i], i == 0 ? first + static_cast<std::uint32_t>(ring.size()) - 1 : at - 1,
                        i + 1 == ring.size() ? first : at + 1});
    }
    return first;
  }

  const Point2& at(std::uint32_t n) const { return points_[nodes_[n].point]; }
  std::uint32_t next(std::uint32_t n) const { return nodes_[n].next; }
  std::uint32_t prev(std::uint32_t n) const { return nodes_[n].prev; }

  // The leftmost node of a ring (the lowest of those), where its hole is joined.
  std::uint32_t leftmost(std::uint32_t start) const {
    std::uint32_t best = start;
    for (std::uint32_t n = next(start); n != start; n = next(n)) {
      const Point2 &p = at(n), &b = at(best);
      if (p[0] < b[0] || (p[0] == b[0] && p[1] < b[1])) best = n;
    }
    return best;
  }

  // Whether the direction from a to b points into the region at a: between the edges leaving a
  // (to its next node) and coming in (from its previous one), the region on their left.
  bool locally_inside(std::uint32_t a, const Point2& b) const {
    const Point2 &pa = at(a), &pp = at(prev(a)), &pn = at(next(a));
    if (orient2d(pp, pa, pn) >= 0.0) return orient2d(pa, pn, b) >= 0.0 && orient2d(pa, b, pp) >= 0.0;
    return orient2d(pa, b, pp) >= 0.0 || orient2d(pa, pn, b) >= 0.0;
  }

  // Of two nodes at one point (a vertex the walk passes twice, at an earlier bridge), whether p's
  // corner lies inside m's: then p is the one that faces the hole.
  bool sector_inside(std::uint32_t m, std::uint32_t p) const {
    return orient2d(at(prev(m)), at(m), at(prev(p))) > 0.0 && orient2d(at(next(p)), at(m), at(next(m))) > 0.0;
  }

  // The node of the walk around `start` to which the hole node h is joined, or none.
  std::optional<std::uint32_t> bridge_for(std::uint32_t h, std::uint32_t start) const {
    const Point2 ph = at(h);
    // The first edge a ray from h to the left meets: the region's left side runs downward, so
    // only edges from above h's ordinate to below it (or onto it) count; the end of the nearest
    // one farther left is the first candidate.
    double hit_x = -std::numeric_limits<double>::infinity();
    std::optional<std::uint32_t> m;
    std::uint32_t p = start;
    do {
      const Point2 &a = at(p), &b = at(next(p));
      if (ph[1] <= a[1] && ph[1] >= b[1] && b[1] != a[1]) {
        const double x = a[0] + (ph[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
        if (x <= ph[0] && x > hit_x) {
          hit_x = x;
          m = a[0] < b[0] ? p : next(p);
          if (x == ph[0]) return m;  // the hole touches that edge
        }
      }
      p = next(p);
    } while (p != start);
    if (!m) return std::nullopt;

    // A vertex inside the triangle of h, the hit point and that end hides it from h: the one
    // seen at the smallest angle from the ray is visible instead.
    const Point2 hit{hit_x, ph[1]};
    const std::uint32_t stop = *m;
    const Point2 pm = at(stop);
    double best_tan = std::numeric_limits<double>::infinity();
    p = stop;
    do {
      const Point2& q = at(p);
      if (ph[0] >= q[0] && q[0] >= pm[0] && ph[0] != q[0] && in_triangle(ph, hit, pm, q)) {
        const double tan = std::abs(ph[1] - q[1]) / (ph[0] - q[0]);
        const Point2& cur = at(*m);
        if (locally_inside(p, ph) &&
            (tan < best_tan || (tan == best_tan && (q[0] > cur[0] || (q[0] == cur[0] && sector_inside(*m, p)))))) {
          m = p;
          best_tan = tan;
        }
      }
      p = next(p);
    } while (p != stop);
    return m;
  }

  // Splices the ring of hole node h in after node m: m, h, the hole round to h again, m again.
  void splice(std::uint32_t m, std::uint32_t h) {
    const auto m2 = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(nodes_[m]);
    const auto h2 = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(nodes_[h]);
    const std::uint32_t after_m = next(m), before_h = prev(h);
    nodes_[m].next = h;
    nodes_[h].prev = m;
    nodes_[m2].next = after_m;
    nodes_[after_m].prev = m2;
    nodes_[h2].next = m2;
    nodes_[m2].prev = h2;
    nodes_[before_h].next = h2;
    nodes_[h2].prev = before_h;
  }

  std::vector<std::uint32_t> points_from(std::uint32_t start) const {
    std::vector<std::uint32_t> out;
    std::uint32_t n = start;
    do {
      out.push_back(nodes_[n].point);
      n = next(n);
    } while (n != start);
    return out;
  }

 private:
  struct Node {
    std::uint32_t point, prev, next;
  };

  // Whether q lies in the closed triangle a, b, c (either orientation).
  static bool in_triangle(const Point2& a, const Point2& b, const Point2& c, const Point2& q) {
    const double d1 = orient2d(a, b, q), d2 = orient2d(b, c, q), d3 = orient2d(c, a, q);
    const bool negative = d1 < 0.0 || d2 < 0.0 || d3 < 0.0;
    const bool positive = d1 > 0.0 || d2 > 0.0 || d3 > 0.0;
    return !(negative && positive);
  }

  std::span<const Point2> points_;
  std::vector<Node> nodes_;
};

}  // namespace

std::optional<std::vector<std::uint32_t>> bridge_holes(std::span<const Point2> points,
                                                       std::span<const std::uint32_t> outer,
                                                       const std::vector<std::vector<std::uint32_t>>& holes) {
  if (outer.size() < 3) return std::nullopt;
  Walk walk(points);
  const std::uint32_t start = walk.link(outer);
  std::vector<std::uint32_t> joins;
  for (const auto& hole : holes) {
    if (hole.empty()) continue;
    joins.push_back(walk.leftmost(walk.link(hole)));
  }
  // From the left, so that the ray of each hole meets the ring and the holes joined before it.
  std::stable_sort(joins.begin(), joins.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Point2 &pa = walk.at(a), &pb = walk.at(b);
    return pa[0] < pb[0] || (pa[0] == pb[0] && pa[1] < pb[1]);
  });
  for (const std::uint32_t h : joins) {
    const auto m = walk.bridge_for(h, start);
    if (!m) return std::nullopt;
    walk.splice(*m, h);
  }
  return walk.points_from(start);
}

}  // namespace velkran::geometry
