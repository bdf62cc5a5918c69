// Overlap area of two planar polygons by Sutherland-Hodgman clipping.
//
// `clipped_area` clips a subject polygon by the half-planes of a clip polygon's edges in turn:
// exact for a convex clip polygon (the subject may be anything simple), but a non-convex clip
// polygon would keep only the part inside every edge's half-plane, less than the true overlap.
// `ClipWindow` therefore clips by a convex polygon's edges, and weighs the subject by the winding
// number of any other (the region a walk that does not cross itself bounds, counted as often as
// it winds) slab by slab: the nodes of the window's edges that meet the subject's box cut the box
// into vertical slabs, those edges cross each slab without meeting in it, and the parts of the
// slab between two of them (trapezoids) each have one winding number, counted from one point
// beside the box's corner along the box's top side. Each trapezoid is four lines, two of them
// window edges as stored and two the vertical lines through window nodes; so no point is computed
// to build them, and the parts of the subject on the two sides of a line add up to it.
//
// A window of many edges indexes them once (geometry/edge_runs.h), and each subject reads only
// those that meet its box: a convex window clips by them alone (beyond them its other edges cannot
// cut the part of the box the window covers), and a subject whose box no edge meets lies wholly
// inside or outside, by the winding number beside a corner of its box. So a subject costs the
// edges near it, not the window's length.
//
// Both polygons are expected counter-clockwise (callers reverse a polygon of negative signed area).
// The subject is given relative to the origin of the frame the pair meets in (as frame.h's
// `meeting` decides); the clip polygon's edges that clip it are carried into that frame as lines
// (ClipLine), each by one of its ends, the anchor: the end nearer the origin. So every point of
// the subject is measured against one line, and a small subject keeps the rounding of its own
// size however far the clip polygon's vertices lie. Where even the nearer end lies far from the
// subject (more than kNearAnchorExtents of the frame's extents, frame.h), a line in doubles would
// carry the rounding of that distance: a small cell on an edge of a large one, at a node that only
// the small cell's other neighbours have (a hanging node), would be cut by that edge a rounding of
// the edge's size away from where its neighbours' edges cut it, and its parts would not add up. Such
// a line keeps the edge's exact direction and its offset to twice the precision of doubles, and
// each point's side is computed in that precision and rounded once: the side of the point as
// stored, within a rounding of its own size. That precision is spent only where it can change the
// result: the sides in doubles, with a bound on their rounding, first tell whether the line leaves
// every point of the subject where it is or takes all of them away, and only a line that may cut
// the subject computes its sides again in twice the precision. An edge that two clip polygons
// share, walked both ways, is carried by the same anchor into the same frame and gives every point
// exactly opposite sides: the two keep complementary parts of a subject, and the parts add up.
// Scratch lists are passed in so that loops over many pairs do not allocate once the lists have
// grown.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "geometry/edge_runs.h"
#include "geometry/error_free.h"
#include "geometry/point.h"

namespace velkran::geometry {

// An edge of a clip polygon carried into a frame: the side of a point v, given relative to the
// frame's origin, is d x v - offset, positive on the edge's left. A precise line adds the low
// parts: d is then the edge's exact direction and the offset d x (anchor - origin) to about 2^-104
// of its size. It makes them only once a subject needs its sides in that precision
// (refined_line), from its ends and the frame's origin as stored; until then `offset` is
// d x (anchor - origin) in doubles, within `slack` of the precise one.
struct ClipLine {
  double dx, dy;  // the edge's direction, end minus start as stored (rounded)
  double offset;  // d x (anchor - origin)
  double dx_lo = 0.0, dy_lo = 0.0, offset_lo = 0.0;
  bool precise = false;
  bool refined = true;
  bool anchor_at_from = true;
  double slack = 0.0;
  Point2 from{}, to{}, origin{};  // of a precise line: its ends and the frame's origin as stored

  double side(const Point2& v) const { return precise ? refined_line().precise_side(v) : plain_side(v); }
  double plain_side(const Point2& v) const { return dx * v[1] - dy * v[0] - offset; }
  // The line with its direction exact and its offset in twice the precision.
  ClipLine refined_line() const {
    if (refined) return *this;
    using namespace error_free;
    ClipLine l = *this;
    const Point2& anchor = anchor_at_from ? from : to;
    const Double2 ex = difference(to[0], from[0]), ey = difference(to[1], from[1]);
    const Double2 ax = difference(anchor[0], origin[0]), ay = difference(anchor[1], origin[1]);
    const Double2 o = sum(product(ex, ay), negated(product(ey, ax)));
    l.dx_lo = ex.lo;
    l.dy_lo = ey.lo;
    l.offset = o.hi;
    l.offset_lo = o.lo;
    l.refined = true;
    return l;
  }
  // The side in twice the precision, rounded once; exactly opposite for the line turned over. (Of
  // a refined line.)
  double precise_side(const Point2& v) const {
    using error_free::two_diff;
    using error_free::two_product;
    double p, p_lo, q, q_lo, r, r_lo, t, t_lo;
    two_product(dx, v[1], p, p_lo);
    two_product(dy, v[0], q, q_lo);
    two_diff(p, q, r, r_lo);
    two_diff(r, offset, t, t_lo);
    return t + ((((p_lo - q_lo) + r_lo) + t_lo) + ((dx_lo * v[1] - dy_lo * v[0]) - offset_lo));
  }
  // The same line turned over: every side exactly opposite.
  ClipLine turned_over() const {
    ClipLine l = *this;
    l.dx = -dx;
    l.dy = -dy;
    l.offset = -offset;
    l.dx_lo = -dx_lo;
    l.dy_lo = -dy_lo;
    l.offset_lo = -offset_lo;
    l.from = to;
    l.to = from;
    l.anchor_at_from = !anchor_at_from;
    return l;
  }
};

// The edge from a to b (as stored) carried into the frame at `origin`, of extent `extent` (the
// size of the subjects clipped there). Its anchor is the end nearer the origin (largest coordinate
// difference; the lexicographically smaller end on a tie), chosen from the edge and the origin
// alone, so the edge walked from b to a is the same line turned over exactly. The nearer end keeps
// the offset to the rounding of the frame's size where the edge ends near the subject: the edges
// through a vertex inside a small subject meet there to its own rounding, and the parts they cut
// it into add up. An anchor further than kNearAnchorExtents extents away makes the line precise.
ClipLine clip_line(const Point2& a, const Point2& b, const Point2& origin, double extent);

struct PolygonClipBuffers {
  std::vector<Point2> work;
  std::vector<Point2> next;
  std::vector<Point2> piece;           // a slab's part of the subject
  std::vector<ClipLine> lines;         // a window's edges carried into another frame
  std::vector<std::size_t> near;       // the window's edges that meet the subject's box
  std::vector<double> walls;           // the slabs' bounds
  std::vector<int> steps;              // the change of winding number along the box's top, per slab
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (slab, edge of `near`) for the edges across a slab
  std::vector<std::pair<double, std::size_t>> heights;  // per edge across a slab: where it crosses the slab's middle
  std::vector<int> windings;           // per trapezoid of a slab
};

// |signed area| of what remains of `subject` after clipping by each line in order, keeping the
// points V on the left of the line or on it (side >= 0; a not-a-number side is outside). A
// crossing lies on the subject's edge P-Q, at P + s (Q - P) with s = side(P) / (side(P) -
// side(Q)): two lines that are one turned over put it at the very same point. Once fewer than
// three points remain the overlap is 0.
double clipped_area(std::span<const Point2> subject, std::span<const ClipLine> lines, PolygonClipBuffers& buffers);
// The same by the edges (A, B) of `clip` in order, both polygons given in one frame (its origin at
// 0, its extent the subject's largest coordinate).
double clipped_area(std::span<const Point2> subject, std::span<const Point2> clip, PolygonClipBuffers& buffers);

// The overlap area of `subject`, given relative to `subject_origin` in a frame of extent
// `extent`, with the convex counter-clockwise polygon `clip` as stored: `clipped_area` by its
// edges carried into that frame, as a ClipWindow of few edges clips, without preparing one.
double convex_overlap_area(std::span<const Point2> subject, const Point2& subject_origin, double extent,
                           std::span<const Point2> clip, PolygonClipBuffers& buffers);

// Whether no corner of the counter-clockwise polygon turns clockwise or back (exact orientation),
// so that clipping by it is exact. A node repeated in a row counts once, its turn taken between
// the vertices before and after the run. Straight corners (mid-side nodes of quadratic cells) and
// polygons of fewer than three vertices count as convex. A corner where the boundary goes back
// along the way it came (the end of a slit walked there and back, a bridge to a hole that has no
// area) does not: the slit's two edges face each other on one line, and clipping by both keeps
// nothing.
bool is_convex_ccw(std::span<const Point2> vertices);

// A counter-clockwise clip polygon prepared for clipping many subjects: convex or not, its edges
// indexed when it has more than kIndexedEdges, its edges carried into the frame it clips in by
// default.
class ClipWindow {
 public:
  // Windows of more edges than this index them, and their subjects read only those near them.
  static constexpr std::size_t kIndexedEdges = 16;

  // Takes the polygon as it is stored (copied; storage is reused between assignments), the origin
  // of the frame in which it clips by default and that frame's extent, by which an edge's anchor
  // counts as near (kNearAnchorExtents, frame.h). Convexity is decided on the points relative to
  // the first of them, whatever that origin.
  void assign(std::span<const Point2> ccw_polygon, const Point2& origin, double extent);
  // The same for a window without a default frame, which clips only subjects given with their own
  // origin (the second overlap_area below): no edge is carried in advance.
  void assign(std::span<const Point2> ccw_polygon);
  bool convex() const { return convex_; }
  bool indexed() const { return indexed_; }
  // The overlap area of `subject`, given relative to the window's origin (of a window assigned
  // with one): `clipped_area` by the edges of a convex window, the sum over the trapezoids of
  // their winding number times the clip by them otherwise. (Negative where the window winds
  // clockwise round the subject.)
  double overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const;
  // The same with `subject` given relative to another origin, in a frame of extent `extent`: the
  // window's edges are carried there from their ends as stored, so windows that share an edge
  // share its line in that frame, turned over.
  double overlap_area(std::span<const Point2> subject, const Point2& subject_origin, double extent,
                      PolygonClipBuffers& buffers) const;

 private:
  struct Box {
    Point2 lo, hi;
  };
  struct Edge {
    std::size_t from, to;  // positions in stored_
    bool from_first;       // its start comes first lexicographically
  };
  // Everything but the default frame's lines.
  void prepare(std::span<const Point2> ccw_polygon);

  // The box of the subject's points moved to where they are stored, widened by the rounding of
  // the move: the subject lies strictly inside it.
  static Box subject_box(std::span<const Point2> subject, const Point2& origin);
  // The overlap of a subject given relative to `subject_origin`; `line(k)` is edge k carried into
  // that frame.
  template <class Line>
  double overlap_area_of(std::span<const Point2> subject, const Point2& subject_origin, const Line& line,
                         PolygonClipBuffers& buffers) const;
  // The same by the edges that meet the subject's box (any window but a small convex one).
  template <class Line>
  double overlap_area_near(std::span<const Point2> subject, const Point2& subject_origin, const Line& line,
                           PolygonClipBuffers& buffers) const;
  // The winding number of the window beside the point p (geometry/edge_runs.h).
  int winding_beside(const Point2& p) const;
  // The sum over the trapezoids of the slabs of `box` (the window's edges `buffers.near`, carried
  // into the subject's frame as buffers.lines) of their winding number times the subject's part
  // in them.
  double slab_overlap(std::span<const Point2> subject, const Point2& subject_origin, const Box& box,
                      PolygonClipBuffers& buffers) const;

  std::vector<Point2> stored_;  // as given
  std::vector<Point2> local_;   // relative to the first (scratch of the convexity test)
  Point2 origin_{};
  bool convex_ = true;
  bool indexed_ = false;
  std::vector<Edge> edges_;
  std::vector<ClipLine> lines_;  // edges_ in the default frame
  EdgeRuns runs_;                // when indexed_
};

}  // namespace velkran::geometry
