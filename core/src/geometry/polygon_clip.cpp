#include "geometry/polygon_clip.h"

#include <cmath>

#include "geometry/ear_clip.h"
#include "geometry/frame.h"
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

inline double largest_coordinate(const Point2& p) { return larger(std::abs(p[0]), std::abs(p[1])); }

// Whether the end a of an edge, not b, anchors it in a frame, the ends given relative to the
// frame's origin: the one of the smaller largest coordinate difference, a when `a_first` on a tie.
inline bool anchored_at_a(const Point2& a, const Point2& b, bool a_first) {
  const double a_far = largest_coordinate(a), b_far = largest_coordinate(b);
  return a_far < b_far || (a_far == b_far && a_first);
}

// The edge from a to b (as stored) carried into the frame at `origin` of extent `extent`.
ClipLine carried(const Point2& a, const Point2& b, bool a_first, const Point2& origin, double extent) {
  const Point2 la{a[0] - origin[0], a[1] - origin[1]}, lb{b[0] - origin[0], b[1] - origin[1]};
  const bool at_a = anchored_at_a(la, lb, a_first);
  const Point2& local_anchor = at_a ? la : lb;
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  if (near_anchor(largest_coordinate(local_anchor), extent)) {
    return {dx, dy, cross2(dx, dy, local_anchor[0], local_anchor[1])};
  }
  // Far: the exact direction, and the anchor's exact difference to the origin, so that the line
  // passes through both ends as stored to about 2^-104 of its offset.
  using namespace error_free;
  const Point2& anchor = at_a ? a : b;
  const Double2 ex = difference(b[0], a[0]), ey = difference(b[1], a[1]);
  const Double2 ax = difference(anchor[0], origin[0]), ay = difference(anchor[1], origin[1]);
  const Double2 offset = sum(product(ex, ay), negated(product(ey, ax)));
  return {ex.hi, ey.hi, offset.hi, ex.lo, ey.lo, offset.lo, true};
}

// Sutherland-Hodgman by one line: `work` clipped into `next`, `side` giving each point's side.
template <class Side>
void clip_by(const std::vector<Point2>& work, std::vector<Point2>& next, const Side& side) {
  const std::size_t m = work.size();
  next.clear();
  const double first_side = side(work[0]);
  double p_side = first_side;
  for (std::size_t k = 0; k < m; ++k) {
    const bool last = k + 1 == m;
    const Point2& p = work[k];
    const Point2& q = work[last ? 0 : k + 1];
    const double q_side = last ? first_side : side(q);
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
}

}  // namespace

ClipLine clip_line(const Point2& a, const Point2& b, const Point2& origin, double extent) {
  return carried(a, b, lexicographically_first(a, b), origin, extent);
}

double clipped_area(std::span<const Point2> subject, std::span<const ClipLine> lines, PolygonClipBuffers& buffers) {
  std::vector<Point2>& work = buffers.work;
  std::vector<Point2>& next = buffers.next;
  work.assign(subject.begin(), subject.end());
  for (const ClipLine& line : lines) {
    if (work.size() < 3) return 0.0;
    // One loop per kind of line, so that the plain one, by far the most common, stays as tight
    // as it was.
    if (line.precise) {
      clip_by(work, next, [&](const Point2& v) { return line.precise_side(v); });
    } else {
      clip_by(work, next, [&](const Point2& v) { return line.dx * v[1] - line.dy * v[0] - line.offset; });
    }
    std::swap(work, next);
  }
  return std::abs(signed_area(work));
}

double clipped_area(std::span<const Point2> subject, std::span<const Point2> clip, PolygonClipBuffers& buffers) {
  double extent = 0.0;
  for (const auto& v : subject) extent = larger(extent, largest_coordinate(v));
  auto& lines = buffers.lines;
  lines.clear();
  const std::size_t n = clip.size();
  for (std::size_t i = 0; i < n; ++i) lines.push_back(clip_line(clip[i], clip[i + 1 == n ? 0 : i + 1], {0.0, 0.0}, extent));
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

void ClipWindow::assign(std::span<const Point2> ccw_polygon, const Point2& origin, double extent) {
  prepare(ccw_polygon);
  origin_ = origin;
  for (const auto& e : edges_) lines_.push_back(carried(stored_[e.from], stored_[e.to], e.from_first, origin, extent));
}

void ClipWindow::assign(std::span<const Point2> ccw_polygon) {
  prepare(ccw_polygon);
  origin_ = {0.0, 0.0};
}

ClipWindow ClipWindow::kept() const {
  ClipWindow w;
  w.stored_ = stored_;
  w.origin_ = origin_;
  w.convex_ = convex_;
  w.pieces_ = pieces_;
  w.edges_ = edges_;
  w.lines_ = lines_;
  return w;
}

void ClipWindow::prepare(std::span<const Point2> ccw_polygon) {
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
    pieces_.push_back({0, n, 1.0, {}});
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
      Box box{stored_[a], stored_[a]};
      for (const std::size_t i : {b, c}) {
        for (int axis = 0; axis < 2; ++axis) {
          box.lo[axis] = std::min(box.lo[axis], stored_[i][axis]);
          box.hi[axis] = std::max(box.hi[axis], stored_[i][axis]);
        }
      }
      pieces_.push_back({begin, edges_.size(), ccw ? 1.0 : -1.0, box});
    }
  }
  lines_.clear();
  for (auto& e : edges_) e.from_first = lexicographically_first(stored_[e.from], stored_[e.to]);
}

ClipWindow::Box ClipWindow::subject_box(std::span<const Point2> subject, const Point2& origin) {
  Box box{{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
  for (const auto& v : subject) {
    for (int axis = 0; axis < 2; ++axis) {
      box.lo[axis] = std::min(box.lo[axis], v[axis]);
      box.hi[axis] = std::max(box.hi[axis], v[axis]);
    }
  }
  for (int axis = 0; axis < 2; ++axis) {
    const double pad = coincidence_at(std::abs(origin[axis]) + larger(std::abs(box.lo[axis]), std::abs(box.hi[axis])));
    box.lo[axis] = origin[axis] + box.lo[axis] - pad;
    box.hi[axis] = origin[axis] + box.hi[axis] + pad;
  }
  return box;
}

template <class Carry>
double ClipWindow::overlap_area_of(std::span<const Point2> subject, const Point2& subject_origin,
                                   std::span<const ClipLine> lines, const Carry& carry, PolygonClipBuffers& buffers) const {
  if (convex_) {
    carry(0, edges_.size());
    return clipped_area(subject, lines, buffers);
  }
  const Box box = subject_box(subject, subject_origin);
  double sum = 0.0;
  for (const Piece& piece : pieces_) {
    const Box& b = piece.box;
    if (!(b.lo[0] <= box.hi[0] && box.lo[0] <= b.hi[0] && b.lo[1] <= box.hi[1] && box.lo[1] <= b.hi[1])) continue;
    carry(piece.begin, piece.end);
    sum += piece.sign * clipped_area(subject, lines.subspan(piece.begin, piece.end - piece.begin), buffers);
  }
  return sum;
}

double ClipWindow::overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const {
  return overlap_area_of(subject, origin_, lines_, [](std::size_t, std::size_t) {}, buffers);
}

double ClipWindow::overlap_area(std::span<const Point2> subject, const Point2& subject_origin, double extent,
                                PolygonClipBuffers& buffers) const {
  auto& lines = buffers.lines;
  lines.resize(edges_.size());
  const auto carry = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const Edge& e = edges_[k];
      lines[k] = carried(stored_[e.from], stored_[e.to], e.from_first, subject_origin, extent);
    }
  };
  return overlap_area_of(subject, subject_origin, lines, carry, buffers);
}

}  // namespace velkran::geometry
