// The edges of a closed walk indexed once, so that work near a small region touches only the
// edges near it: runs of consecutive edges, runs of those runs, and so on, each with its box.
// Consecutive edges of a cell's boundary lie near each other, so a run's box stays small however
// many nodes the walk has (a coastline, a spiral, a comb), and a query visits the runs whose boxes
// meet its own on the way down: O(log n) plus the edges near the query.
//
//   EdgeRuns::assign(points)               prepares the walk (edge k from point k to point k + 1,
//                                          the last back to the first)
//   for_each_meeting(points, lo, hi, f)    f(k) for every edge k that meets the closed box [lo, hi]
//   winding_beside(points, p)              the walk's winding number about p moved by an
//                                          infinitesimal step right and a far smaller one up
//
// Both answers are exact (orient2d): an edge meets the box when its box does and the box's
// corners do not all lie strictly on one side of its line. The winding number is taken at a point
// beside p, never on the walk, so every point of the plane has one, and the points beside the
// corners and sides of one box agree with each other wherever the walk passes through them: an
// edge counts for p exactly when `winding_step(a, b, p)` says so, the rule the callers use for
// the few edges they take one by one. Zero-length edges count nowhere.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "geometry/point.h"

namespace velkran::geometry {

// Where the point just beside p (p + (e, e^2), e infinitesimal) lies against the line from a to b:
// +1 on its left, -1 on its right (never on it unless a == b, 0).
int side_beside(const Point2& a, const Point2& b, const Point2& p);

// What the edge from a to b adds to the winding number about the point just beside p: +1 where it
// passes upward across the ray from that point to the right, -1 downward, else 0.
int winding_step(const Point2& a, const Point2& b, const Point2& p);

// Whether the segment from a to b meets the closed box [lo, hi].
bool segment_meets_box(const Point2& a, const Point2& b, const Point2& lo, const Point2& hi);

class EdgeRuns {
 public:
  // Edges per run, and runs per run of the level above.
  static constexpr std::size_t kRun = 8;

  void assign(std::span<const Point2> points);
  std::size_t edges() const { return edges_; }

  template <class F>
  void for_each_meeting(std::span<const Point2> points, const Point2& lo, const Point2& hi, F&& f) const {
    if (levels_.empty()) return;
    visit(levels_.size() - 1, 0, [&](std::size_t level, std::size_t i) {
      const Box& b = levels_[level][i];
      return b.lo[0] <= hi[0] && lo[0] <= b.hi[0] && b.lo[1] <= hi[1] && lo[1] <= b.hi[1];
    }, [&](std::size_t k) {
      const Point2 &a = points[k], &b = points[k + 1 == edges_ ? 0 : k + 1];
      if (a != b && segment_meets_box(a, b, lo, hi)) f(k);
    });
  }

  int winding_beside(std::span<const Point2> points, const Point2& p) const;

 private:
  struct Box {
    Point2 lo, hi;
  };
  // Depth first, in edge order: `enter(level, i)` says whether run i of that level is visited;
  // `edge(k)` is called for every edge of the visited runs of level 0.
  template <class Enter, class Edge>
  void visit(std::size_t level, std::size_t i, const Enter& enter, const Edge& edge) const {
    if (!enter(level, i)) return;
    const std::size_t begin = i * kRun;
    if (level == 0) {
      const std::size_t end = std::min(begin + kRun, edges_);
      for (std::size_t k = begin; k < end; ++k) edge(k);
      return;
    }
    const std::size_t end = std::min(begin + kRun, levels_[level - 1].size());
    for (std::size_t j = begin; j < end; ++j) visit(level - 1, j, enter, edge);
  }

  std::size_t edges_ = 0;
  std::vector<std::vector<Box>> levels_;  // level 0: runs of kRun edges; the last level one box
};

}  // namespace velkran::geometry
