#include "geometry/polygon_clip.h"

#include <cmath>

#include "geometry/ear_clip.h"
#include "geometry/polygon.h"
#include "geometry/predicates.h"

namespace velkran::geometry {

namespace {

inline double cross2(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

// Whether the walk from prev through cur to next, three points on one line (cur distinct from
// both), goes back at cur instead of on: along some axis cur lies strictly beyond both. Decided on
// comparisons of the coordinates alone, so it is exact wherever the points lie.
bool turns_back(const Point2& prev, const Point2& cur, const Point2& next) {
  for (int k = 0; k < 2; ++k) {
    if ((prev[k] < cur[k] && next[k] < cur[k]) || (prev[k] > cur[k] && next[k] > cur[k])) return true;
  }
  return false;
}

}  // namespace

double clipped_area(std::span<const Point2> subject, std::span<const Point2> clip, PolygonClipBuffers& buffers) {
  std::vector<Point2>& work = buffers.work;
  std::vector<Point2>& next = buffers.next;
  work.assign(subject.begin(), subject.end());
  const std::size_t n = clip.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (work.size() < 3) return 0.0;
    const Point2& a = clip[i];
    const Point2& b = clip[i + 1 == n ? 0 : i + 1];
    // The side is taken from the edge's lexicographically smaller end: an edge two windows share,
    // walked one way by one and the other way by the other, gives every point exactly opposite
    // sides in both, so the two keep complementary parts of a subject and the parts add up.
    const bool forward = a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
    const Point2& o = forward ? a : b;
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const auto side_of = [&](const Point2& v) { return cross2(dx, dy, v[0] - o[0], v[1] - o[1]); };
    const std::size_t m = work.size();
    next.clear();
    const double first_side = side_of(work[0]);
    double p_side = first_side;
    for (std::size_t k = 0; k < m; ++k) {
      const bool last = k + 1 == m;
      const Point2& p = work[k];
      const Point2& q = work[last ? 0 : k + 1];
      const double q_side = last ? first_side : side_of(q);
      const bool p_in = p_side >= 0.0, q_in = q_side >= 0.0;
      if (p_in != q_in) {
        // Along the subject's own edge: the crossing keeps the rounding of the subject, however
        // far the window's vertices lie.
        const double t = p_side / (p_side - q_side);
        next.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
      }
      if (q_in) next.push_back(q);
      p_side = q_side;
    }
    std::swap(work, next);
  }
  return std::abs(signed_area(work));
}

bool is_convex_ccw(std::span<const Point2> v) {
  const std::size_t n = v.size();
  if (n < 3) return true;
  for (std::size_t i = 0; i < n; ++i) {
    // A node repeated in a row makes no turn of its own: its first occurrence turns from the
    // vertex before the run to the first vertex after it. (Judged vertex by vertex, the run would
    // show a straight turn on both of its sides and hide the turn it makes.)
    const Point2& prev = v[i == 0 ? n - 1 : i - 1];
    if (v[i] == prev) continue;
    const std::size_t next = other_point_beside(n, i, 1, [&](std::size_t k) { return v[k]; });
    const double turn = orient2d(prev, v[i], v[next]);
    if (turn < 0.0 || (turn == 0.0 && turns_back(prev, v[i], v[next]))) return false;
  }
  return true;
}

void ClipWindow::assign(std::span<const Point2> ccw_polygon, const Point2& origin) {
  stored_.assign(ccw_polygon.begin(), ccw_polygon.end());
  local_.clear();
  for (const auto& p : stored_) local_.push_back({p[0] - origin[0], p[1] - origin[1]});
  convex_ = is_convex_ccw(local_);
  triangles_.clear();
  if (convex_) return;
  corners_.clear();
  ear_clip(local_, 1.0, corners_, ear_work_);
  for (const auto& [a, b, c] : corners_) {
    const std::array<Point2, 3> t{local_[a], local_[b], local_[c]};
    const double area = signed_area(t);
    if (area > 0.0) {
      triangles_.push_back({{a, b, c}, 1.0});
    } else if (area < 0.0) {
      triangles_.push_back({{c, b, a}, -1.0});
    }
  }
}

double ClipWindow::overlap_area_of(std::span<const Point2> subject, std::span<const Point2> window,
                                   PolygonClipBuffers& buffers) const {
  if (convex_) return clipped_area(subject, window, buffers);
  double sum = 0.0;
  for (const auto& [t, sign] : triangles_) {
    const std::array<Point2, 3> corners{window[t[0]], window[t[1]], window[t[2]]};
    sum += sign * clipped_area(subject, corners, buffers);
  }
  return sum;
}

double ClipWindow::overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const {
  return overlap_area_of(subject, local_, buffers);
}

double ClipWindow::overlap_area(std::span<const Point2> subject, const Point2& subject_origin,
                                PolygonClipBuffers& buffers) const {
  auto& moved = buffers.window;
  moved.clear();
  for (const auto& p : stored_) moved.push_back({p[0] - subject_origin[0], p[1] - subject_origin[1]});
  return overlap_area_of(subject, moved, buffers);
}

}  // namespace velkran::geometry
