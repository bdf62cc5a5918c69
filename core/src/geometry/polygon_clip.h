// Overlap area of two planar polygons by Sutherland-Hodgman clipping.
//
// `clipped_area` clips a subject polygon by the half-planes of a clip polygon's edges in turn:
// exact for a convex clip polygon (the subject may be anything simple), but a non-convex clip
// polygon would keep only the part inside every edge's half-plane, less than the true overlap.
// `ClipWindow` therefore keeps a convex clip polygon as it is and splits any other into
// triangles (ear clipping), summing the clips of the subject by each. Every ear cut splits the
// polygon's boundary into the ear's and the rest's, so the triangles' signed indicator functions
// add up to the polygon's even where the ear clipper, finding no clean ear in a polygon that
// overlaps itself, leaves a triangle turned the other way: such a triangle is clipped
// counter-clockwise and its area subtracted. A triangle whose box does not meet the subject's
// is passed over, so a window of many triangles costs about what the few near the subject cost.
//
// Both polygons are expected counter-clockwise (callers reverse a polygon of negative signed area).
// The subject is given relative to the origin of the frame the pair meets in (as frame.h's
// `meeting` decides); the clip polygon's edges that clip it (all of a convex one, those of the
// triangles whose boxes meet the subject's otherwise) are carried into that frame as lines
// (ClipLine), each by one of its ends, the anchor: the end nearer the origin. So every point of
// the subject is measured against one line, and a small subject keeps the rounding of its own
// size however far the clip polygon's vertices lie. Where even the nearer end lies far from the
// subject (more than kNearAnchorExtents of the frame's extents, frame.h), a line in doubles would
// carry the rounding of that distance: a small cell on an edge of a large one, at a node that only
// the small cell's other neighbours have (a hanging node), would be cut by that edge a rounding of
// the edge's size away from where its neighbours' edges cut it, and its parts would not add up. Such
// a line keeps the edge's exact direction and its offset to twice the precision of doubles, and
// each point's side is computed in that precision and rounded once: the side of the point as
// stored, within a rounding of its own size. An edge that two clip polygons share, walked both
// ways, is carried by the same anchor into the same frame and gives every point exactly opposite
// sides: the two keep complementary parts of a subject, and the parts add up. Scratch lists are
// passed in so that loops over many pairs do not allocate once the lists have grown.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "geometry/error_free.h"
#include "geometry/point.h"

namespace velkran::geometry {

// An edge of a clip polygon carried into a frame: the side of a point v, given relative to the
// frame's origin, is d x v - offset, positive on the edge's left. A precise line adds the low
// parts: d is then the edge's exact direction and the offset d x (anchor - origin) to about 2^-104
// of its size.
struct ClipLine {
  double dx, dy;  // the edge's direction, end minus start as stored (rounded)
  double offset;  // d x (anchor - origin)
  double dx_lo = 0.0, dy_lo = 0.0, offset_lo = 0.0;
  bool precise = false;

  double side(const Point2& v) const { return precise ? precise_side(v) : dx * v[1] - dy * v[0] - offset; }
  // The side in twice the precision, rounded once; exactly opposite for the line turned over.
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
  std::vector<ClipLine> lines;  // a window's edges carried into another frame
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

// Whether no corner of the counter-clockwise polygon turns clockwise or back (exact orientation),
// so that clipping by it is exact. A node repeated in a row counts once, its turn taken between
// the vertices before and after the run. Straight corners (mid-side nodes of quadratic cells) and
// polygons of fewer than three vertices count as convex. A corner where the boundary goes back
// along the way it came (the end of a slit walked there and back, a bridge to a hole that has no
// area) does not: the slit's two edges face each other on one line, and clipping by both keeps
// nothing.
bool is_convex_ccw(std::span<const Point2> vertices);

// A counter-clockwise clip polygon prepared for clipping many subjects: kept whole when convex,
// split into signed triangles otherwise, its edges (and the triangles') carried into the frame it
// clips in by default.
class ClipWindow {
 public:
  // Takes the polygon as it is stored (copied; storage is reused between assignments), the origin
  // of the frame in which it clips by default and that frame's extent, by which an edge's anchor
  // counts as near (kNearAnchorExtents, frame.h). Convexity and triangles are decided on the
  // points relative to the first of them, whatever that origin.
  void assign(std::span<const Point2> ccw_polygon, const Point2& origin, double extent);
  // The same for a window without a default frame, which clips only subjects given with their own
  // origin (the second overlap_area below): no edge is carried in advance.
  void assign(std::span<const Point2> ccw_polygon);
  // A copy holding what clipping reads and none of the preparation's scratch, to keep.
  ClipWindow kept() const;
  bool convex() const { return convex_; }
  // The overlap area of `subject`, given relative to the window's origin (of a window assigned
  // with one): `clipped_area` by the whole polygon when it is convex, the signed sum of the clips
  // by its triangles otherwise.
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
  // Everything but the default frame's lines.
  void prepare(std::span<const Point2> ccw_polygon);

  // The pieces clipped by: the whole polygon when convex, else its triangles (counter-clockwise),
  // each with the orientation the ear clipping gave it and the box of its points as stored. A
  // piece's edges are edges_[begin, end).
  struct Piece {
    std::size_t begin, end;
    double sign;
    Box box;
  };
  struct Edge {
    std::size_t from, to;  // positions in stored_
    bool from_first;       // its start comes first lexicographically
  };

  // The box of the subject's points moved to where they are stored, widened by the rounding of
  // the move.
  static Box subject_box(std::span<const Point2> subject, const Point2& origin);
  // The clip by the whole polygon when convex, else the sum over the triangles whose boxes meet
  // the subject's of sign x the clip by the triangle; `lines` holds the edges' lines once
  // `carry(begin, end)` has filled in those of edges [begin, end).
  template <class Carry>
  double overlap_area_of(std::span<const Point2> subject, const Point2& subject_origin, std::span<const ClipLine> lines,
                         const Carry& carry, PolygonClipBuffers& buffers) const;

  std::vector<Point2> stored_;  // as given
  std::vector<Point2> local_;   // relative to the first
  Point2 origin_{};
  bool convex_ = true;
  std::vector<Piece> pieces_;
  std::vector<Edge> edges_;
  std::vector<ClipLine> lines_;  // edges_ in the default frame
  std::vector<std::array<std::size_t, 3>> corners_;
  std::vector<std::size_t> ear_work_;
};

}  // namespace velkran::geometry
