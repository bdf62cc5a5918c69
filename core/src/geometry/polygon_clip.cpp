#include "geometry/polygon_clip.h"

#include <algorithm>
#include <array>
#include <cmath>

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
  // passes through both ends as stored to about 2^-104 of its offset once refined.
  const double pa = dx * local_anchor[1], pb = dy * local_anchor[0];
  ClipLine line{dx, dy, pa - pb};
  line.precise = true;
  line.refined = false;
  line.anchor_at_from = at_a;
  line.from = a;
  line.to = b;
  line.origin = origin;
  // The offset in doubles rounds by at most a few units of its two products, and the low parts
  // it leaves out are each below half a unit of theirs.
  line.slack = kSettledRoundings * kUnitRoundoff * (std::abs(pa) + std::abs(pb));
  return line;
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

// Whether the sides of a precise line, computed in doubles and each within a bound on its
// rounding of the side in twice the precision, leave every point inside (+1) or outside (-1), or
// say neither (0). The double side rounds by at most a few units of rounding of its largest terms,
// the low parts of the direction add at most one more, the offset of a line not yet refined is
// within its slack, and the precise side itself is within far less of the exact one:
// kSettledRoundings units leave a margin, and a point beyond them has the same side either way.
int settled(const ClipLine& line, const std::vector<Point2>& work) {
  bool all_in = true, all_out = true;
  for (const Point2& v : work) {
    const double a = line.dx * v[1], b = line.dy * v[0];
    const double side = a - b - line.offset;
    const double bound = kSettledRoundings * kUnitRoundoff * (std::abs(a) + std::abs(b) + std::abs(line.offset)) + line.slack;
    all_in = all_in && side > bound;
    all_out = all_out && side < -bound;
    if (!all_in && !all_out) return 0;
  }
  return all_in ? 1 : -1;
}

}  // namespace

ClipLine clip_line(const Point2& a, const Point2& b, const Point2& origin, double extent) {
  return carried(a, b, lexicographically_first(a, b), origin, extent);
}

namespace {

// Clips `subject` by the lines in order into buffers.work; false, with work emptied, once fewer
// than three points remain.
bool clip_into_work(std::span<const Point2> subject, std::span<const ClipLine> lines, PolygonClipBuffers& buffers) {
  std::vector<Point2>& work = buffers.work;
  std::vector<Point2>& next = buffers.next;
  work.assign(subject.begin(), subject.end());
  for (const ClipLine& line : lines) {
    if (work.size() < 3) break;
    // One loop per kind of line, so that the plain one, by far the most common, stays as tight
    // as it was.
    if (line.precise) {
      const int verdict = settled(line, work);
      if (verdict > 0) {
        // Every point stays: as the clip would give them, from the second.
        std::rotate(work.begin(), work.begin() + 1, work.end());
        continue;
      }
      if (verdict < 0) {
        work.clear();
        break;
      }
      const ClipLine refined = line.refined_line();
      clip_by(work, next, [&](const Point2& v) { return refined.precise_side(v); });
    } else {
      clip_by(work, next, [&](const Point2& v) { return line.dx * v[1] - line.dy * v[0] - line.offset; });
    }
    std::swap(work, next);
  }
  if (work.size() >= 3) return true;
  work.clear();
  return false;
}

}  // namespace

double clipped_area(std::span<const Point2> subject, std::span<const ClipLine> lines, PolygonClipBuffers& buffers) {
  return clip_into_work(subject, lines, buffers) ? std::abs(signed_area(buffers.work)) : 0.0;
}

double clipped_area(std::span<const Point2> subject, std::span<const Point2> clip, PolygonClipBuffers& buffers) {
  double extent = 0.0;
  for (const auto& v : subject) extent = larger(extent, largest_coordinate(v));
  return convex_overlap_area(subject, {0.0, 0.0}, extent, clip, buffers);
}

double convex_overlap_area(std::span<const Point2> subject, const Point2& subject_origin, double extent,
                           std::span<const Point2> clip, PolygonClipBuffers& buffers) {
  auto& lines = buffers.lines;
  lines.clear();
  const std::size_t n = clip.size();
  for (std::size_t i = 0; i < n; ++i) lines.push_back(clip_line(clip[i], clip[i + 1 == n ? 0 : i + 1], subject_origin, extent));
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

void ClipWindow::prepare(std::span<const Point2> ccw_polygon) {
  stored_.assign(ccw_polygon.begin(), ccw_polygon.end());
  local_.clear();
  const Point2 first = stored_.empty() ? Point2{0.0, 0.0} : stored_[0];
  for (const auto& p : stored_) local_.push_back({p[0] - first[0], p[1] - first[1]});
  convex_ = is_convex_ccw(local_);
  const std::size_t n = stored_.size();
  edges_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    edges_.push_back({i, j, lexicographically_first(stored_[i], stored_[j])});
  }
  lines_.clear();
  indexed_ = n > kIndexedEdges;
  if (indexed_) runs_.assign(stored_);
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

int ClipWindow::winding_beside(const Point2& p) const {
  if (indexed_) return runs_.winding_beside(stored_, p);
  int winding = 0;
  for (const Edge& e : edges_) winding += winding_step(stored_[e.from], stored_[e.to], p);
  return winding;
}

template <class Line>
double ClipWindow::overlap_area_of(std::span<const Point2> subject, const Point2& subject_origin, const Line& line,
                                   PolygonClipBuffers& buffers) const {
  auto& lines = buffers.lines;
  lines.clear();
  if (convex_ && !indexed_) {
    for (std::size_t k = 0; k < edges_.size(); ++k) lines.push_back(line(k));
    return clipped_area(subject, lines, buffers);
  }
  return overlap_area_near(subject, subject_origin, line, buffers);
}

template <class Line>
double ClipWindow::overlap_area_near(std::span<const Point2> subject, const Point2& subject_origin, const Line& line,
                                     PolygonClipBuffers& buffers) const {
  auto& lines = buffers.lines;
  lines.clear();
  if (subject.size() < 3) return 0.0;
  const Box box = subject_box(subject, subject_origin);
  if (!(box.lo[0] <= box.hi[0] && box.lo[1] <= box.hi[1])) return 0.0;  // a coordinate not a number
  auto& near = buffers.near;
  near.clear();
  if (indexed_) {
    runs_.for_each_meeting(stored_, box.lo, box.hi, [&](std::size_t k) { near.push_back(k); });
  } else {
    for (std::size_t k = 0; k < edges_.size(); ++k) {
      const Point2 &a = stored_[edges_[k].from], &b = stored_[edges_[k].to];
      if (a != b && segment_meets_box(a, b, box.lo, box.hi)) near.push_back(k);
    }
  }
  if (near.empty()) {
    // No edge comes into the box: the window winds round all of it the same number of times.
    const int winding = winding_beside({box.lo[0], box.hi[1]});
    return winding == 0 ? 0.0 : winding * clipped_area(subject, lines, buffers);
  }
  for (const std::size_t k : near) lines.push_back(line(k));
  // The edges of a convex window that meet the box cut from it all that the window leaves out.
  if (convex_) return clipped_area(subject, lines, buffers);
  return slab_overlap(subject, subject_origin, box, buffers);
}

double ClipWindow::overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const {
  // Every edge of a small convex window is already in this frame.
  if (convex_ && !indexed_) return clipped_area(subject, lines_, buffers);
  return overlap_area_near(subject, origin_, [&](std::size_t k) { return lines_[k]; }, buffers);
}

double ClipWindow::overlap_area(std::span<const Point2> subject, const Point2& subject_origin, double extent,
                                PolygonClipBuffers& buffers) const {
  return overlap_area_of(subject, subject_origin, [&](std::size_t k) {
    const Edge& e = edges_[k];
    return carried(stored_[e.from], stored_[e.to], e.from_first, subject_origin, extent);
  }, buffers);
}

namespace {

// An edge across a slab, from its left end to its right one.
struct Across {
  Point2 left, right;
};

// Where s lies against t across a slab both cross without crossing each other: -1 below, +1
// above, 0 along one line. Decided at the ends (exact orientation): at the left end of the one
// that begins further right, which the other spans, and where that end lies on the other's line,
// at the end of whichever ends first.
int order(const Across& s, const Across& t) {
  const auto sign = [](double o) { return o > 0.0 ? 1 : (o < 0.0 ? -1 : 0); };
  if (t.left[0] < s.left[0]) return -order(t, s);
  const int start = sign(orient2d(s.left, s.right, t.left));
  if (start != 0) return -start;
  if (t.right[0] <= s.right[0]) return -sign(orient2d(s.left, s.right, t.right));
  return sign(orient2d(t.left, t.right, s.right));
}

// Keeps the points left of x = wall (keep_right) or right of it, in a frame at origin_x: the
// vertical line through a node, the same line from both slabs it bounds.
ClipLine wall(double x, double origin_x, bool keep_right) {
  const double at = x - origin_x;
  return keep_right ? ClipLine{0.0, -1.0, at} : ClipLine{0.0, 1.0, -at};
}

}  // namespace

double ClipWindow::slab_overlap(std::span<const Point2> subject, const Point2& subject_origin, const Box& box,
                                PolygonClipBuffers& buffers) const {
  const auto& near = buffers.near;
  const auto from = [&](std::size_t i) -> const Point2& { return stored_[edges_[near[i]].from]; };
  const auto to = [&](std::size_t i) -> const Point2& { return stored_[edges_[near[i]].to]; };
  const double top = box.hi[1];

  // The slabs: bounded by the box's sides and the nodes of the near edges strictly between them.
  auto& walls = buffers.walls;
  walls.clear();
  for (std::size_t i = 0; i < near.size(); ++i) {
    for (const Point2* v : {&from(i), &to(i)}) {
      if (box.lo[0] < (*v)[0] && (*v)[0] < box.hi[0]) walls.push_back((*v)[0]);
    }
  }
  std::sort(walls.begin(), walls.end());
  walls.erase(std::unique(walls.begin(), walls.end()), walls.end());
  walls.insert(walls.begin(), box.lo[0]);
  walls.push_back(box.hi[0]);
  const std::size_t slabs = walls.size() - 1;

  // The winding number beside the top-left corner of each slab: that of the box's corner, changed
  // where a near edge crosses the top side between (only near edges meet the box).
  auto& steps = buffers.steps;
  steps.assign(slabs, 0);
  steps[0] = winding_beside({box.lo[0], top});
  for (std::size_t i = 0; i < near.size(); ++i) {
    const Point2 &a = from(i), &b = to(i);
    const int first = winding_step(a, b, {walls[0], top});
    if (first == 0) continue;
    // The first slab beside whose corner the edge no longer counts: past its crossing.
    std::size_t lo = 1, hi = slabs;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (winding_step(a, b, {walls[mid], top}) == 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (lo < slabs) steps[lo] -= first;
  }

  // The edges across each slab: every slab from the one its left end bounds to the one its right
  // end bounds (a vertical edge crosses none).
  auto& spans = buffers.spans;
  spans.clear();
  for (std::size_t i = 0; i < near.size(); ++i) {
    const double l = std::min(from(i)[0], to(i)[0]), r = std::max(from(i)[0], to(i)[0]);
    if (!(l < r)) continue;
    const auto first = static_cast<std::size_t>(std::lower_bound(walls.begin(), walls.end(), l) - walls.begin());
    const auto past = static_cast<std::size_t>(std::upper_bound(walls.begin(), walls.end(), r) - walls.begin());
    for (std::size_t j = first; j + 1 < past; ++j) spans.emplace_back(j, i);
  }
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto across = [&](std::size_t i) {
    const Point2 &a = from(i), &b = to(i);
    return a[0] < b[0] ? Across{a, b} : Across{b, a};
  };
  auto& piece = buffers.piece;
  auto& heights = buffers.heights;
  auto& windings = buffers.windings;
  std::vector<Point2>& work = buffers.work;
  double sum = 0.0;
  int winding = 0;
  std::size_t next_span = 0;
  for (std::size_t j = 0; j < slabs; ++j) {
    winding += steps[j];
    const std::size_t begin = next_span;
    while (next_span < spans.size() && spans[next_span].first == j) ++next_span;
    const auto edges = std::span(spans).subspan(begin, next_span - begin);
    const std::size_t m = edges.size();
    // Bottom to top: by height at the slab's middle, then put right by the exact order, which the
    // heights' rounding may have missed for edges that come close.
    const double middle = 0.5 * (walls[j] + walls[j + 1]);
    heights.clear();
    for (const auto& [slab, i] : edges) {
      const Across e = across(i);
      const double h = e.left[1] + (middle - e.left[0]) * ((e.right[1] - e.left[1]) / (e.right[0] - e.left[0]));
      heights.emplace_back(std::isnan(h) ? e.left[1] : h, i);  // (an overflow to infinities)
    }
    std::sort(heights.begin(), heights.end());
    for (std::size_t k = 0; k < m; ++k) edges[k].second = heights[k].second;
    for (std::size_t k = 1; k < m; ++k) {
      for (std::size_t q = k; q > 0 && order(across(edges[q].second), across(edges[q - 1].second)) < 0; --q) {
        std::swap(edges[q], edges[q - 1]);
      }
    }
    // Trapezoid k lies between edges k - 1 and k (below the first, above the last): the corner's
    // winding number is that of the trapezoid the point beside it lies in, and crossing an edge
    // upward adds 1 where the edge runs right (its left, the inside of a counter-clockwise walk,
    // above it), -1 where it runs left.
    const Point2 corner{walls[j], top};
    std::size_t below = 0;
    while (below < m && side_beside(across(edges[below].second).left, across(edges[below].second).right, corner) > 0) {
      ++below;
    }
    const auto rises = [&](std::size_t k) { return from(edges[k].second)[0] < to(edges[k].second)[0] ? 1 : -1; };
    windings.assign(m + 1, 0);
    windings[below] = winding;
    for (std::size_t k = below; k > 0; --k) windings[k - 1] = windings[k] - rises(k - 1);
    for (std::size_t k = below; k < m; ++k) windings[k + 1] = windings[k] + rises(k);
    if (std::all_of(windings.begin(), windings.end(), [](int w) { return w == 0; })) continue;

    // The subject's part in the slab, then in each trapezoid of a winding number.
    std::array<ClipLine, 2> sides{};
    std::size_t count = 0;
    if (j > 0) sides[count++] = wall(walls[j], subject_origin[0], true);
    if (j + 1 < slabs) sides[count++] = wall(walls[j + 1], subject_origin[0], false);
    if (!clip_into_work(subject, std::span(sides).first(count), buffers)) continue;
    piece.assign(work.begin(), work.end());
    for (std::size_t k = 0; k <= m; ++k) {
      if (windings[k] == 0) continue;
      count = 0;
      if (k > 0) {
        if (k < m && order(across(edges[k - 1].second), across(edges[k].second)) == 0) continue;  // no width
        const ClipLine& l = buffers.lines[edges[k - 1].second];
        sides[count++] = rises(k - 1) > 0 ? l : l.turned_over();  // above it
      }
      if (k < m) {
        const ClipLine& l = buffers.lines[edges[k].second];
        sides[count++] = rises(k) > 0 ? l.turned_over() : l;  // below it
      }
      sum += windings[k] * clipped_area(piece, std::span(sides).first(count), buffers);
    }
  }
  return sum;
}

}  // namespace velkran::geometry
