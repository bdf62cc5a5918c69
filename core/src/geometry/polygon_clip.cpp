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

// Whether a comes before b (smaller x, then smaller y).
inline bool lexicographically_first(const Point2& a, const Point2& b) { return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]); }

// Whether the end a of an edge, not b, anchors it in a frame, the ends given relative to the
// frame's origin: the one of the smaller largest coordinate difference, a when `a_first` on a tie.
inline bool anchored_at_a(const Point2& a, const Point2& b, bool a_first) {
  const double ax = std::abs(a[0]), ay = std::abs(a[1]), bx = std::abs(b[0]), by = std::abs(b[1]);
  const double a_far = ax < ay ? ay : ax, b_far = bx < by ? by : bx;
  return a_far < b_far || (a_far == b_far && a_first);
}

}  // namespace

ClipLine clip_line(const Point2& a, const Point2& b, const Point2& origin) {
  const Point2 la{a[0] - origin[0], a[1] - origin[1]}, lb{b[0] - origin[0], b[1] - origin[1]};
  const Point2& anchor = anchored_at_a(la, lb, lexicographically_first(a, b)) ? la : lb;
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  return {dx, dy, cross2(dx, dy, anchor[0], anchor[1])};
}

double clipped_area(std::span<const Point2> subject, std::span<const ClipLine> lines, PolygonClipBuffers& buffers) {
  std::vector<Point2>& work = buffers.work;
  std::vector<Point2>& next = buffers.next;
  work.assign(subject.begin(), subject.end());
  for (const ClipLine& line : lines) {
    if (work.size() < 3) return 0.0;
    const std::size_t m = work.size();
    next.clear();
    const double first_side = line.side(work[0]);
    double p_side = first_side;
    for (std::size_t k = 0; k < m; ++k) {
      const bool last = k + 1 == m;
      const Point2& p = work[k];
      const Point2& q = work[last ? 0 : k + 1];
      const double q_side = last ? first_side : line.side(q);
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

double clipped_area(std::span<const Point2> subject, std::span<const Point2> clip, PolygonClipBuffers& buffers) {
  auto& lines = buffers.lines;
  lines.clear();
  const std::size_t n = clip.size();
  for (std::size_t i = 0; i < n; ++i) lines.push_back(clip_line(clip[i], clip[i + 1 == n ? 0 : i + 1], {0.0, 0.0}));
  return clipped_area(subject, lines, buffers);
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
  const Point2 first = stored_.empty() ? Point2{0.0, 0.0} : stored_[0];
  for (const auto& p : stored_) local_.push_back({p[0] - first[0], p[1] - first[1]});
  convex_ = is_convex_ccw(local_);
  pieces_.clear();
  edges_.clear();
  const std::size_t n = stored_.size();
  if (convex_) {
    for (std::size_t i = 0; i < n; ++i) edges_.push_back({i, i + 1 == n ? 0 : i + 1, false});
    pieces_.push_back({0, n, 1.0});
  } else {
    corners_.clear();
    ear_clip(local_, 1.0, corners_, ear_work_);
    for (const auto& [a, b, c] : corners_) {
      const std::array<Point2, 3> t{local_[a], local_[b], local_[c]};
      const double area = signed_area(t);
      if (!(area > 0.0 || area < 0.0)) continue;  // no area, or not a number
      const bool ccw = area > 0.0;
      const std::array<std::size_t, 3> k = ccw ? std::array<std::size_t, 3>{a, b, c} : std::array<std::size_t, 3>{c, b, a};
      const std::size_t begin = edges_.size();
      edges_.insert(edges_.end(), {{k[0], k[1], false}, {k[1], k[2], false}, {k[2], k[0], false}});
      pieces_.push_back({begin, edges_.size(), ccw ? 1.0 : -1.0});
    }
  }
  lines_.clear();
  for (auto& e : edges_) {
    e.from_first = lexicographically_first(stored_[e.from], stored_[e.to]);
    lines_.push_back(clip_line(stored_[e.from], stored_[e.to], origin));
  }
}

void ClipWindow::carry(const Point2& origin, PolygonClipBuffers& buffers) const {
  auto& moved = buffers.moved;
  moved.resize(stored_.size());
  for (std::size_t k = 0; k < stored_.size(); ++k) moved[k] = {stored_[k][0] - origin[0], stored_[k][1] - origin[1]};
  auto& lines = buffers.lines;
  lines.resize(edges_.size());
  for (std::size_t k = 0; k < edges_.size(); ++k) {
    const Edge& e = edges_[k];
    const Point2& a = moved[e.from];
    const Point2& b = moved[e.to];
    const Point2& anchor = anchored_at_a(a, b, e.from_first) ? a : b;
    const double dx = lines_[k].dx, dy = lines_[k].dy;
    lines[k] = {dx, dy, cross2(dx, dy, anchor[0], anchor[1])};
  }
}

double ClipWindow::overlap_area_of(std::span<const Point2> subject, std::span<const ClipLine> lines,
                                   PolygonClipBuffers& buffers) const {
  if (convex_) return clipped_area(subject, lines, buffers);
  double sum = 0.0;
  for (const auto& [begin, end, sign] : pieces_) sum += sign * clipped_area(subject, lines.subspan(begin, end - begin), buffers);
  return sum;
}

double ClipWindow::overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const {
  return overlap_area_of(subject, lines_, buffers);
}

double ClipWindow::overlap_area(std::span<const Point2> subject, const Point2& subject_origin,
                                PolygonClipBuffers& buffers) const {
  carry(subject_origin, buffers);
  return overlap_area_of(subject, buffers.lines, buffers);
}

}  // namespace velkran::geometry
