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
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const auto inside = [&](const Point2& v) { return dx * (v[1] - a[1]) - dy * (v[0] - a[0]) >= 0.0; };
    next.clear();
    const std::size_t m = work.size();
    for (std::size_t k = 0; k < m; ++k) {
      const Point2& p = work[k];
      const Point2& q = work[k + 1 == m ? 0 : k + 1];
      const bool p_in = inside(p), q_in = inside(q);
      if (p_in != q_in) {
        const double qpx = q[0] - p[0], qpy = q[1] - p[1];
        const double denom = cross2(dx, dy, qpx, qpy);
        if (denom == 0.0) {
          next.push_back(q);
        } else {
          const double t = cross2(p[0] - a[0], p[1] - a[1], qpx, qpy) / denom;
          next.push_back({a[0] + t * dx, a[1] + t * dy});
        }
      }
      if (q_in) next.push_back(q);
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

void ClipWindow::assign(std::span<const Point2> ccw_polygon) {
  polygon_.assign(ccw_polygon.begin(), ccw_polygon.end());
  convex_ = is_convex_ccw(polygon_);
  triangles_.clear();
  if (convex_) return;
  corners_.clear();
  ear_clip(polygon_, 1.0, corners_, ear_work_);
  for (const auto& [a, b, c] : corners_) {
    const std::array<Point2, 3> t{polygon_[a], polygon_[b], polygon_[c]};
    const double area = signed_area(t);
    if (area > 0.0) {
      triangles_.push_back({t, 1.0});
    } else if (area < 0.0) {
      triangles_.push_back({{t[2], t[1], t[0]}, -1.0});
    }
  }
}

double ClipWindow::overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const {
  if (convex_) return clipped_area(subject, polygon_, buffers);
  double sum = 0.0;
  for (const auto& [t, sign] : triangles_) sum += sign * clipped_area(subject, t, buffers);
  return sum;
}

}  // namespace velkran::geometry
