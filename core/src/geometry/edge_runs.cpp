#include "geometry/edge_runs.h"

#include <algorithm>

#include "geometry/predicates.h"

namespace velkran::geometry {

int side_beside(const Point2& a, const Point2& b, const Point2& p) {
  const double o = orient2d(a, b, p);
  if (o > 0.0) return 1;
  if (o < 0.0) return -1;
  // On the line: the step right decides where the line is not level (the left of a line going up
  // lies to the west), the far smaller step up where it is.
  if (a[1] != b[1]) return b[1] > a[1] ? -1 : 1;
  if (a[0] != b[0]) return b[0] > a[0] ? 1 : -1;
  return 0;
}

int winding_step(const Point2& a, const Point2& b, const Point2& p) {
  // A node at p's ordinate lies below the point beside p.
  const bool a_above = a[1] > p[1], b_above = b[1] > p[1];
  if (a_above == b_above) return 0;
  const int crossing = b_above ? 1 : -1;
  if (a[0] > p[0] && b[0] > p[0]) return crossing;
  if (a[0] <= p[0] && b[0] <= p[0]) return 0;
  // Upward, the ray meets the edge from its left; downward, from its right.
  return side_beside(a, b, p) == crossing ? crossing : 0;
}

bool segment_meets_box(const Point2& a, const Point2& b, const Point2& lo, const Point2& hi) {
  for (int k = 0; k < 2; ++k) {
    if (std::max(a[k], b[k]) < lo[k] || std::min(a[k], b[k]) > hi[k]) return false;
  }
  int left = 0, right = 0;
  for (const Point2& c : {lo, Point2{hi[0], lo[1]}, hi, Point2{lo[0], hi[1]}}) {
    const double o = orient2d(a, b, c);
    left += o > 0.0;
    right += o < 0.0;
  }
  return left < 4 && right < 4;
}

void EdgeRuns::assign(std::span<const Point2> points) {
  edges_ = points.size();
  levels_.clear();
  if (edges_ == 0) return;
  std::vector<Box> runs;
  runs.reserve((edges_ + kRun - 1) / kRun);
  for (std::size_t begin = 0; begin < edges_; begin += kRun) {
    Box box{points[begin], points[begin]};
    const std::size_t end = std::min(begin + kRun, edges_);
    for (std::size_t k = begin; k <= end; ++k) {
      const Point2& p = points[k == edges_ ? 0 : k];
      for (int axis = 0; axis < 2; ++axis) {
        box.lo[axis] = std::min(box.lo[axis], p[axis]);
        box.hi[axis] = std::max(box.hi[axis], p[axis]);
      }
    }
    runs.push_back(box);
  }
  levels_.push_back(std::move(runs));
  while (levels_.back().size() > 1) {
    const std::vector<Box>& below = levels_.back();
    std::vector<Box> above;
    above.reserve((below.size() + kRun - 1) / kRun);
    for (std::size_t begin = 0; begin < below.size(); begin += kRun) {
      Box box = below[begin];
      for (std::size_t j = begin + 1; j < std::min(begin + kRun, below.size()); ++j) {
        for (int axis = 0; axis < 2; ++axis) {
          box.lo[axis] = std::min(box.lo[axis], below[j].lo[axis]);
          box.hi[axis] = std::max(box.hi[axis], below[j].hi[axis]);
        }
      }
      above.push_back(box);
    }
    levels_.push_back(std::move(above));
  }
}

int EdgeRuns::winding_beside(std::span<const Point2> points, const Point2& p) const {
  int winding = 0;
  if (levels_.empty()) return winding;
  const auto above = [&](std::size_t k) { return points[k == edges_ ? 0 : k][1] > p[1]; };
  // Runs wholly to the left of p add nothing, and so do runs wholly above or below its ordinate (a
  // node on it counts below). A run wholly to its right crosses the ray from p as the line through
  // p: upward where it ends above and starts below, downward the other way round, nothing else, as
  // a walk from one end to the other crosses a line as often up as down but for that. Only runs
  // across p's abscissa are looked into.
  visit(levels_.size() - 1, 0, [&](std::size_t level, std::size_t i) {
    const Box& b = levels_[level][i];
    if (!(b.lo[1] <= p[1] && p[1] < b.hi[1] && p[0] < b.hi[0])) return false;
    if (b.lo[0] <= p[0]) return true;
    std::size_t span = kRun;
    for (std::size_t l = 0; l < level; ++l) span *= kRun;
    const std::size_t first = i * span, past = std::min(first + span, edges_);
    winding += static_cast<int>(above(past)) - static_cast<int>(above(first));
    return false;
  }, [&](std::size_t k) { winding += winding_step(points[k], points[k + 1 == edges_ ? 0 : k + 1], p); });
  return winding;
}

}  // namespace velkran::geometry
