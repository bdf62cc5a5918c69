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
// counter-clockwise and its area subtracted.
//
// Both polygons are expected counter-clockwise (callers reverse a polygon of negative signed area).
// The subject is given relative to the origin of the frame the pair meets in (as frame.h's
// `meeting` decides); the clip polygon's edges are carried into that frame once each, as lines
// (ClipLine): the edge's direction, from its ends as stored, and its offset, taken from one of its
// ends, the anchor. So every point of the subject is measured against one line, and a small subject
// keeps the rounding of its own size however far the clip polygon's vertices lie; only the line as
// a whole carries the rounding of their distance. An edge that two clip polygons share, walked both
// ways, is carried by the same anchor into the same frame and gives every point exactly opposite
// sides: the two keep complementary parts of a subject, and the parts add up. Scratch lists are
// passed in so that loops over many pairs do not allocate once the lists have grown.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "geometry/point.h"

namespace velkran::geometry {

// An edge of a clip polygon carried into a frame: the side of a point v, given relative to the
// frame's origin, is d x v - offset, positive on the edge's left.
struct ClipLine {
  double dx, dy;  // the edge's direction, end minus start as stored
  double offset;  // d x (anchor - origin)
  double side(const Point2& v) const { return dx * v[1] - dy * v[0] - offset; }
};

// The edge from a to b (as stored) carried into the frame at `origin`. Its anchor is the end
// nearer the origin (largest coordinate difference; the lexicographically smaller end on a tie),
// chosen from the edge and the origin alone, so the edge walked from b to a is the same line
// turned over exactly. The nearer end keeps the offset to the rounding of the frame's size where
// the edge ends near the subject: the edges through a vertex inside a small subject meet there to
// its own rounding, and the parts they cut it into add up.
ClipLine clip_line(const Point2& a, const Point2& b, const Point2& origin);

struct PolygonClipBuffers {
  std::vector<Point2> work;
  std::vector<Point2> next;
  std::vector<ClipLine> lines;  // a window's edges carried into another frame
  std::vector<Point2> moved;    // and its points, relative to that frame's origin
};

// |signed area| of what remains of `subject` after clipping by each line in order, keeping the
// points V on the left of the line or on it (side >= 0; a not-a-number side is outside). A
// crossing lies on the subject's edge P-Q, at P + s (Q - P) with s = side(P) / (side(P) -
// side(Q)): two lines that are one turned over put it at the very same point. Once fewer than
// three points remain the overlap is 0.
double clipped_area(std::span<const Point2> subject, std::span<const ClipLine> lines, PolygonClipBuffers& buffers);
// The same by the edges (A, B) of `clip` in order, both polygons given in one frame (its origin at
// 0).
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
  // Takes the polygon as it is stored (copied; storage is reused between assignments) and the
  // origin of the frame in which it clips by default. Convexity and triangles are decided on the
  // points relative to the first of them, whatever that origin.
  void assign(std::span<const Point2> ccw_polygon, const Point2& origin);
  bool convex() const { return convex_; }
  // The overlap area of `subject`, given relative to the window's origin: `clipped_area` by the
  // whole polygon when it is convex, the signed sum of the clips by its triangles otherwise.
  double overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const;
  // The same with `subject` given relative to another origin: the window's edges are carried
  // there from their ends as stored, so windows that share an edge share its line in that frame,
  // turned over.
  double overlap_area(std::span<const Point2> subject, const Point2& subject_origin, PolygonClipBuffers& buffers) const;

 private:
  double overlap_area_of(std::span<const Point2> subject, std::span<const ClipLine> lines,
                         PolygonClipBuffers& buffers) const;
  // The edges carried into the frame at `origin`, into buffers.lines, as clip_line carries them.
  void carry(const Point2& origin, PolygonClipBuffers& buffers) const;

  std::vector<Point2> stored_;  // as given
  std::vector<Point2> local_;   // relative to the first
  bool convex_ = true;
  // The pieces clipped by: the whole polygon when convex, else its triangles (counter-clockwise),
  // each with the orientation the ear clipping gave it. A piece's edges are edges_[begin, end).
  struct Piece {
    std::size_t begin, end;
    double sign;
  };
  std::vector<Piece> pieces_;
  struct Edge {
    std::size_t from, to;  // positions in stored_
    bool from_first;       // its start comes first lexicographically
  };
  std::vector<Edge> edges_;
  std::vector<ClipLine> lines_;  // edges_ in the default frame
  std::vector<std::array<std::size_t, 3>> corners_;
  std::vector<std::size_t> ear_work_;
};

}  // namespace velkran::geometry
