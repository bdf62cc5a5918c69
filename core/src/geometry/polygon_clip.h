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
// Both polygons are expected counter-clockwise (callers reverse a polygon of negative signed
// area) and given in one frame (see frame.h): the clipping keeps the rounding of the subject's
// coordinates in that frame, so callers put the smaller polygon at the frame's origin and make it
// the subject. Scratch lists are passed in so that loops over many pairs do not allocate once the
// lists have grown.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "geometry/point.h"

namespace velkran::geometry {

struct PolygonClipBuffers {
  std::vector<Point2> work;
  std::vector<Point2> next;
  std::vector<Point2> window;  // a window moved into another frame
};

// |signed area| of what remains of `subject` after clipping by each edge (A, B) of `clip` in
// order, keeping the points V on the left of the edge's line or on it (side >= 0; a not-a-number
// side is outside). The side is (B - A) x (V - E), E the lexicographically smaller of A and B, so
// an edge shared by two clip polygons, walked both ways, puts every point on exactly opposite
// sides. A crossing lies on the subject's edge P-Q, at P + s (Q - P) with s = side(P) / (side(P) -
// side(Q)). Once fewer than three points remain the overlap is 0.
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
// split into signed triangles otherwise.
class ClipWindow {
 public:
  // Takes the polygon (copied; storage is reused between assignments), its points as they are
  // stored, and the origin of the frame in which it clips by default.
  void assign(std::span<const Point2> ccw_polygon, const Point2& origin);
  bool convex() const { return convex_; }
  // The overlap area of `subject`, given relative to the window's origin: `clipped_area` by the
  // whole polygon when it is convex, the signed sum of the clips by its triangles otherwise.
  double overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const;
  // The same with `subject` given relative to another origin: the window's points are moved
  // there from where they are stored, so windows that share points share them bit for bit in
  // that frame too.
  double overlap_area(std::span<const Point2> subject, const Point2& subject_origin, PolygonClipBuffers& buffers) const;

 private:
  double overlap_area_of(std::span<const Point2> subject, std::span<const Point2> window,
                         PolygonClipBuffers& buffers) const;

  std::vector<Point2> stored_;  // as given
  std::vector<Point2> local_;   // relative to the origin
  bool convex_ = true;
  struct Triangle {
    std::array<std::size_t, 3> corners;  // counter-clockwise
    double sign;                         // the orientation the ear clipping gave it
  };
  std::vector<Triangle> triangles_;
  std::vector<std::array<std::size_t, 3>> corners_;
  std::vector<std::size_t> ear_work_;
};

}  // namespace velkran::geometry
