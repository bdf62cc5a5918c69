#include "geometry/hole_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "geometry/predicates.h"

namespace velkran::geometry {

namespace {

// A grid over the points, whose cells list the edges of the walk that pass through them (by the
// node each edge leaves) and the nodes that lie in them, so that a ray or a triangle meets only
// the edges and nodes near it. About two points to a cell, the cells about square. A cell that
// many points crowd into (holes packed into a corner of a wide ring) holds a grid of its own over
// its points, and so on down: the cells are as fine where the points are packed as where they
// are spread. A grid's outer cells reach beyond its points' box to the bounds of the cell it
// refines (to infinity at the top), so a point or an edge there is placed in the nearest cell.
// Entries are added as the walk grows and never removed: an edge is found from its node's
// present link, and an entry whose node has since moved on to another edge is only a wasted look.
class Grid {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  Grid(std::span<const Point2> points, std::span<const std::uint32_t> used) {
    double magnitude = 0.0;
    std::vector<Point2> at;
    at.reserve(used.size());
    for (const std::uint32_t i : used) {
      at.push_back(points[i]);
      for (int a = 0; a < 2; ++a) magnitude = std::max(magnitude, std::abs(points[i][a]));
    }
    // Abscissas along an edge are interpolated: an edge is listed that much beyond where it
    // runs, far more than their rounding.
    slack_ = 0x1p-40 * magnitude;
    lay(at, 0);
  }

  double slack() const { return slack_; }

  void add_node(std::uint32_t node, const Point2& p) {
    std::uint32_t level = 0;
    while (true) {
      const std::uint32_t cell = levels_[level].cell(p);
      if (child_[cell] == kNone) return push(nodes_, cell, node);
      level = child_[cell];
    }
  }

  // The edge from a to b, left by `node`, in every cell it runs through (and a slack around).
  void add_edge(std::uint32_t node, const Point2& a, const Point2& b) { add_edge(0, node, a, b); }

  // Calls visit(cell, left) for the cells a ray from p to the left passes, from p's own leftward,
  // with the abscissa where each begins, until visit returns false or the ray leaves the grid.
  template <class Visit>
  void leftward(const Point2& p, Visit&& visit) const {
    path_.clear();
    enter(0, p, -std::numeric_limits<double>::infinity());
    while (true) {
      const Step& here = path_.back();
      const Level& level = levels_[here.level];
      const double left = here.column > 0 ? level.left_of(here.column) : here.left;
      if (!visit(level.at(here.row, here.column), left)) return;
      // One cell to the left: out of the grids whose left side the ray leaves, then into the
      // grids of the cell it enters, from their right (p lies right of them all).
      while (!path_.empty() && path_.back().column == 0) path_.pop_back();
      if (path_.empty()) return;
      const Step next = path_.back();
      path_.pop_back();
      enter(next.level, p, next.left, next.column - 1);
    }
  }

  // Calls f(cell) for every cell that meets the box [lo, hi].
  template <class F>
  void cells_meeting(const Point2& lo, const Point2& hi, F&& f, std::uint32_t level = 0) const {
    const Level& l = levels_[level];
    const std::uint32_t r1 = l.row(hi[1]), c1 = l.column(hi[0]);
    for (std::uint32_t r = l.row(lo[1]); r <= r1; ++r) {
      for (std::uint32_t c = l.column(lo[0]); c <= c1; ++c) {
        const std::uint32_t cell = l.at(r, c);
        if (child_[cell] == kNone) {
          f(cell);
        } else {
          cells_meeting(lo, hi, f, child_[cell]);
        }
      }
    }
  }

  // Calls f(node) for every edge listed in a cell, or every node lying in one.
  template <class F>
  void edges_in(std::uint32_t cell, F&& f) const {
    for (std::uint32_t e = edges_[cell]; e != kNone; e = entries_[e].next) f(entries_[e].node);
  }
  template <class F>
  void nodes_in(std::uint32_t cell, F&& f) const {
    for (std::uint32_t e = nodes_[cell]; e != kNone; e = entries_[e].next) f(entries_[e].node);
  }

 private:
  // One uniform grid: its cells are [first, first + nx * ny) of the cell arrays, row by row.
  struct Level {
    Point2 origin, size;
    std::uint32_t nx, ny, first;

    std::uint32_t column(double x) const { return place((x - origin[0]) / size[0], nx); }
    std::uint32_t row(double y) const { return place((y - origin[1]) / size[1], ny); }
    std::uint32_t at(std::uint32_t row, std::uint32_t column) const { return first + row * nx + column; }
    std::uint32_t cell(const Point2& p) const { return at(row(p[1]), column(p[0])); }
    double left_of(std::uint32_t column) const { return origin[0] + column * size[0]; }
    // Where row r begins and ends, the outer rows reaching out of the grid.
    double bottom_of(std::uint32_t r) const {
      return r == 0 ? -std::numeric_limits<double>::infinity() : origin[1] + r * size[1];
    }
    double top_of(std::uint32_t r) const {
      return r + 1 == ny ? std::numeric_limits<double>::infinity() : origin[1] + (r + 1) * size[1];
    }
    static std::uint32_t place(double t, std::uint32_t n) {
      if (!(t > 0.0)) return 0;  // and not a number
      return t >= n ? n - 1 : static_cast<std::uint32_t>(t);
    }
  };
  // A cell on the way of a ray: its grid, row and column, and where the grid's first column
  // begins (the left bound of the cell it refines).
  struct Step {
    std::uint32_t level, row, column;
    double left;
  };
  struct Entry {
    std::uint32_t node, next;
  };
  // A cell with more points than this is refined by a grid of its own. Far above the two points
  // a cell holds on average: points spread over the ring's box never crowd a cell so.
  static constexpr std::size_t kCrowded = 32;
  // Grids within grids go no deeper than this: far beyond packs within packs of holes a ring
  // holds, and a limit where points that differ only in their last places would go on.
  static constexpr int kMostLevels = 12;

  // Lays a grid over the points; a cell they crowd gets a grid over its own. Returns its level.
  std::uint32_t lay(std::vector<Point2>& at, int depth) {
    Point2 lo = at.front(), hi = lo;
    for (const Point2& p : at) {
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    }
    // About two nodes to a cell, the cells about square.
    const double cells = std::max(1.0, static_cast<double>(at.size()) / 2.0);
    const double wide = hi[0] - lo[0], high = hi[1] - lo[1];
    const double across = wide > 0.0 && high > 0.0 ? std::sqrt(cells * wide / high) : 1.0;
    Level level;
    level.nx = static_cast<std::uint32_t>(std::clamp(std::round(across), 1.0, 4096.0));
    level.ny = static_cast<std::uint32_t>(std::clamp(std::ceil(cells / level.nx), 1.0, 4096.0));
    level.origin = lo;
    level.size = {wide > 0.0 ? wide / level.nx : 1.0, high > 0.0 ? high / level.ny : 1.0};
    level.first = static_cast<std::uint32_t>(edges_.size());
    const auto index = static_cast<std::uint32_t>(levels_.size());
    levels_.push_back(level);
    const std::size_t count = std::size_t{level.nx} * level.ny;
    edges_.resize(edges_.size() + count, kNone);
    nodes_.resize(nodes_.size() + count, kNone);
    child_.resize(child_.size() + count, kNone);
    if (depth + 1 >= kMostLevels || at.size() <= kCrowded || !(wide > 0.0 || high > 0.0)) return index;

    // Each crowded cell's points get a grid of their own.
    std::vector<std::uint32_t> slot(count, 0);
    for (const Point2& p : at) ++slot[level.cell(p) - level.first];
    std::vector<std::vector<Point2>> crowds;
    for (std::uint32_t& n : slot) {
      if (n <= kCrowded) {
        n = kNone;
      } else {
        n = static_cast<std::uint32_t>(crowds.size());
        crowds.emplace_back();
      }
    }
    if (crowds.empty()) return index;
    for (const Point2& p : at) {
      const std::uint32_t k = slot[level.cell(p) - level.first];
      if (k != kNone) crowds[k].push_back(p);
    }
    for (std::size_t c = 0; c < count; ++c) {
      if (slot[c] != kNone) child_[level.first + c] = lay(crowds[slot[c]], depth + 1);
    }
    return index;
  }

  // Onto the path: the cell of p's row in `column` of the grid `level` (p's own column if none is
  // given), and down the grids within it to the cell that holds p's place. `left` is where the
  // grid's first column begins.
  void enter(std::uint32_t level, const Point2& p, double left, std::uint32_t column = kNone) const {
    while (true) {
      const Level& l = levels_[level];
      if (column == kNone) column = l.column(p[0]);
      path_.push_back({level, l.row(p[1]), column, left});
      const std::uint32_t cell = l.at(path_.back().row, column);
      if (child_[cell] == kNone) return;
      left = column > 0 ? l.left_of(column) : left;
      level = child_[cell];
      column = kNone;
    }
  }

  void add_edge(std::uint32_t level, std::uint32_t node, const Point2& a, const Point2& b) {
    const Level l = levels_[level];
    const double ylo = std::min(a[1], b[1]), yhi = std::max(a[1], b[1]);
    const std::uint32_t r0 = l.row(ylo - slack_), r1 = l.row(yhi + slack_);
    for (std::uint32_t r = r0; r <= r1; ++r) {
      double xlo = std::min(a[0], b[0]), xhi = std::max(a[0], b[0]);
      if (r0 != r1 && yhi > ylo) {
        // The part of the edge within the row.
        const double ya = std::max(ylo, l.bottom_of(r) - slack_);
        const double yb = std::min(yhi, l.top_of(r) + slack_);
        const double xa = a[0] + (ya - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
        const double xb = a[0] + (yb - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
        xlo = std::max(xlo, std::min(xa, xb));
        xhi = std::min(xhi, std::max(xa, xb));
      }
      const std::uint32_t c1 = l.column(xhi + slack_);
      for (std::uint32_t c = l.column(xlo - slack_); c <= c1; ++c) {
        const std::uint32_t cell = l.at(r, c);
        if (child_[cell] == kNone) {
          push(edges_, cell, node);
        } else {
          add_edge(child_[cell], node, a, b);
        }
      }
    }
  }

  void push(std::vector<std::uint32_t>& heads, std::uint32_t cell, std::uint32_t node) {
    entries_.push_back({node, heads[cell]});
    heads[cell] = static_cast<std::uint32_t>(entries_.size() - 1);
  }

  double slack_ = 0.0;
  std::vector<Level> levels_;
  std::vector<std::uint32_t> edges_, nodes_;  // per cell: its first entry
  std::vector<std::uint32_t> child_;          // per cell: the level of the grid refining it
  std::vector<Entry> entries_;
  mutable std::vector<Step> path_;
};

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

  // Lays the grid over every ring linked so far and puts the ring of `start` in it; a hole goes
  // in when it is spliced.
  void index(std::uint32_t start) {
    std::vector<std::uint32_t> used;
    for (const Node& n : nodes_) used.push_back(n.point);
    grid_.emplace(points_, used);
    std::uint32_t p = start;
    do {
      add(p);
      p = next(p);
    } while (p != start);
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

  // The node of the walk to which the hole node h is joined, or none.
  std::optional<std::uint32_t> bridge_for(std::uint32_t h) const {
    const Grid& grid = *grid_;
    const Point2 ph = at(h);
    // The first edge a ray from h to the left meets: the region's left side runs downward, so
    // only edges from above h's ordinate to below it (or onto it) count; the end of the nearest
    // one farther left is the first candidate. The cells along the ray are searched from h's
    // leftward, until no edge farther left could be nearer.
    double hit_x = -std::numeric_limits<double>::infinity();
    std::optional<std::uint32_t> m;
    bool touches = false;
    grid.leftward(ph, [&](std::uint32_t cell, double left) {
      grid.edges_in(cell, [&](std::uint32_t p) {
        if (touches) return;
        const Point2 &a = at(p), &b = at(next(p));
        if (ph[1] <= a[1] && ph[1] >= b[1] && b[1] != a[1]) {
          const double x = a[0] + (ph[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
          if (x <= ph[0] && x > hit_x) {
            hit_x = x;
            m = a[0] < b[0] ? p : next(p);
            touches = x == ph[0];  // the hole touches that edge
          }
        }
      });
      return !touches && !(m && hit_x >= left + grid.slack());
    });
    if (!m || touches) return m;

    // A vertex inside the triangle of h, the hit point and that end hides it from h: the one
    // seen at the smallest angle from the ray is visible instead.
    const Point2 hit{hit_x, ph[1]};
    const std::uint32_t stop = *m;
    const Point2 pm = at(stop);
    double best_tan = std::numeric_limits<double>::infinity();
    const auto consider = [&](std::uint32_t p) {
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
    };
    consider(stop);
    grid.cells_meeting({pm[0], std::min(ph[1], pm[1])}, {ph[0], std::max(ph[1], pm[1])}, [&](std::uint32_t cell) {
      grid.nodes_in(cell, [&](std::uint32_t p) {
        if (p != stop) consider(p);
      });
    });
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
    // Into the grid: the bridge there (m's edge now), the hole round, the bridge back and the
    // edge m left (m2's now); m stays where it lies.
    grid_->add_edge(m, at(m), at(h));
    for (std::uint32_t p = h; p != m2; p = next(p)) add(p);
    add(m2);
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

  // A node and the edge it leaves, into the grid.
  void add(std::uint32_t p) {
    grid_->add_node(p, at(p));
    grid_->add_edge(p, at(p), at(next(p)));
  }

  // Whether q lies in the closed triangle a, b, c (either orientation).
  static bool in_triangle(const Point2& a, const Point2& b, const Point2& c, const Point2& q) {
    const double d1 = orient2d(a, b, q), d2 = orient2d(b, c, q), d3 = orient2d(c, a, q);
    const bool negative = d1 < 0.0 || d2 < 0.0 || d3 < 0.0;
    const bool positive = d1 > 0.0 || d2 > 0.0 || d3 > 0.0;
    return !(negative && positive);
  }

  std::span<const Point2> points_;
  std::vector<Node> nodes_;
  std::optional<Grid> grid_;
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
  walk.index(start);
  for (const std::uint32_t h : joins) {
    const auto m = walk.bridge_for(h);
    if (!m) return std::nullopt;
    walk.splice(*m, h);
  }
  return walk.points_from(start);
}

}  // namespace velkran::geometry
