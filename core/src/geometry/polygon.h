// Polygon: the ordered vertices of a planar polygon, closed implicitly (the last vertex connects
// to the first, no vertex repeats to close it). Up to four vertices live inline; a longer polygon
// keeps them on the heap.
//
// `contains_stable` answers point-in-polygon exactly (through `orient2d`) for a polygon whose
// vertices run counter-clockwise; callers that cannot promise that order test `signed_area` and
// `reverse` first. Nothing here requires the polygon to be convex or simple beyond what the
// nearest-feature rule of `contains_stable` needs (a simple polygon).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geometry/frame.h"
#include "geometry/point.h"
#include "geometry/predicates.h"

namespace velkran::geometry {

// The shoelace sum  sum (x_i y_(i+1) - x_(i+1) y_i)  of the first n points, closing pair last,
// where at(i) gives point i (read once each, in order). It is evaluated on the differences
// d_i = p_i - p_0, where it reduces to the fan sum d_i x d_(i+1) for i = 1 .. n - 2: the
// differences of a cell's nearby coordinates are exact, so the sum keeps the rounding of the
// cell's own size wherever the cell lies (on the absolute coordinates, a cell at distance T would
// lose about eps T^2 of its area). 0 with fewer than three points.
template <class At>
double shoelace_sum(std::size_t n, At&& at) {
  if (n == 0) return 0.0;
  const Frame2 frame(at(0));
  double sum = 0.0;
  Point2 a{0.0, 0.0};
  for (std::size_t i = 1; i < n; ++i) {
    const Point2 b = frame.local(at(i));
    if (i >= 2) sum += a[0] * b[1] - b[0] * a[1];
    a = b;
  }
  return sum;
}

// In a cyclic list of n points given by at(k), the position of the nearest entry before
// (step = n - 1) or after (step = 1) position i whose point differs from point i; i when every
// point is the same. A node repeated in a row makes no edge and no turn of its own, so whoever
// judges a turn at a vertex takes its neighbours at another point.
template <class At>
std::size_t other_point_beside(std::size_t n, std::size_t i, std::size_t step, At&& at) {
  const Point2 w = at(i);
  std::size_t k = i;
  for (std::size_t walked = 1; walked < n; ++walked) {
    k = (k + step) % n;
    if (!(at(k) == w)) return k;
  }
  return i;
}

// Half the shoelace sum of a vertex list: positive for a counter-clockwise polygon, 0 with fewer
// than three vertices; it holds wherever the polygon lies (see shoelace_sum).
double signed_area(std::span<const Point2> vertices);

class Polygon {
 public:
  Polygon() = default;
  explicit Polygon(std::span<const Point2> vertices) {
    for (const auto& v : vertices) push(v);
  }

  void push(const Point2& v) {
    if (heap_.empty() && size_ < kInline) {
      inline_[size_++] = v;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
    heap_.push_back(v);
    ++size_;
  }
  std::span<const Point2> vertices() const {
    return heap_.empty() ? std::span<const Point2>(inline_.data(), size_) : std::span<const Point2>(heap_);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Reverses the vertex order (turns a clockwise polygon counter-clockwise).
  void reverse();

  // The signed area of the vertices (see the free function): positive when counter-clockwise.
  double signed_area() const { return geometry::signed_area(vertices()); }

  // True when (x, y) lies strictly inside the counter-clockwise polygon. Points on the boundary
  // are outside, and so is everything for a polygon of fewer than three vertices. The answer is
  // exact: it comes from the exact orientation of the point against the edge or vertex nearest
  // to it. A clockwise polygon reports its interior as outside.
  bool contains_stable(double x, double y) const;

  // A point strictly inside the polygon, whatever its orientation: on the horizontal line through
  // the middle of the first widest gap between distinct vertex ordinates (so no vertex lies on
  // it), the middle of the first stretch of that line inside the polygon that has a length (an
  // edge walked there and back, as a keyhole's bridge, crosses the line twice at one point). None for a degenerate
  // polygon: fewer than three vertices, twice the area below 1e-30 times the square of its size
  // (the largest distance of a vertex from the first along an axis), fewer than two distinct
  // ordinates, or fewer than two crossings. A NaN ordinate or crossing stops. Computed relative to
  // the first vertex, so the answer does not depend on where the polygon lies or on its unit.
  std::optional<Point2> strict_interior_point() const;

  bool operator==(const Polygon& o) const {
    const auto a = vertices(), b = o.vertices();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr std::size_t kInline = 4;
  std::array<Point2, kInline> inline_{};
  std::size_t size_ = 0;
  std::vector<Point2> heap_;  // all vertices once there are more than kInline
};

// Whether p lies strictly inside the region a closed walk of vertices bounds: its winding number
// about p is not zero, decided exactly (orient2d). It holds for every walk, whatever its
// orientation: a keyhole's bridge and a slit, walked there and back, wind nothing, and a polygon
// touching itself at a vertex bounds the region on both sides. A point on the walk is outside,
// unless every edge through it is walked as often one way as the other (a point of a slit or of a
// bridge): such edges bound nothing, and the point lies in the region around them or not.
bool walk_contains(std::span<const Point2> walk, const Point2& p);

// The rule of walk_contains, fed one edge at a time in any order: the sum and the edges through p
// do not depend on the order. An edge whose ordinates all lie above p's, or all below, adds
// nothing, so a caller that knows which edges reach p's ordinate may feed only those
// (geometry/walk_index.h).
class WindingAt {
 public:
  explicit WindingAt(const Point2& p) : p_(p) {}

  // The edge from a to b. Each edge counts where it passes upward or downward across p's
  // ordinate, half-open so that a vertex on that line counts once. An edge not through p counts
  // the same for p as for any point just beside it, so the sum is the winding number about p's
  // neighbourhood.
  void edge(const Point2& a, const Point2& b) {
    const bool a_low = a[1] <= p_[1], b_low = b[1] <= p_[1];
    if (a_low == b_low) {
      // No crossing; through p only at an end on p's ordinate, or along it.
      if ((a[1] == p_[1] || b[1] == p_[1]) && !(a == b)) along(a, b);
      return;
    }
    const double o = orient2d(a, b, p_);
    if (o == 0.0) {
      through(a, b);
    } else if (a_low && o > 0.0) {
      ++winding_;
    } else if (b_low && o < 0.0) {
      --winding_;
    }
  }
  // What edges known to cross p's ordinate strictly to the right of p add: +1 for each upward,
  // -1 for each downward.
  void add(int crossings) { winding_ += crossings; }
  // Whether the edges fed so far, the whole walk, bound a region that holds p.
  bool inside() const;

 private:
  // A direction out of p, toward the point `to`, with the net number of times the walk runs
  // along it: +1 for an edge leaving p that way (or passing p towards it), -1 for one coming from
  // it.
  struct Ray {
    Point2 to;
    int count;
  };
  void along(const Point2& a, const Point2& b);    // an edge touching p's ordinate at an end or along it
  void through(const Point2& a, const Point2& b);  // an edge through p
  void add_ray(const Point2& to, int count);

  Point2 p_;
  int winding_ = 0;
  std::vector<Ray> rays_;  // the edges through p, by the rays out of p they run along; few walks have any
};

}  // namespace velkran::geometry
