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
// area). Clipping works on the absolute coordinates; scratch lists are passed in so that loops
// over many pairs do not allocate once the lists have grown.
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
};

// |signed area| of what remains of `subject` after clipping by each edge (A, B) of `clip` in
// order, keeping the points V with (B - A) x (V - A) >= 0 (a not-a-number side is outside). The
// crossing with an edge is A + t (B - A), t = ((P - A) x (Q - P)) / ((B - A) x (Q - P)); an exactly
// parallel segment yields Q instead. Once fewer than three points remain the overlap is 0.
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
  // Takes the polygon (copied; storage is reused between assignments).
  void assign(std::span<const Point2> ccw_polygon);
  bool convex() const { return convex_; }
  // The overlap area of `subject` with the window: `clipped_area` by the whole polygon when it is
  // convex, the signed sum of the clips by its triangles otherwise.
  double overlap_area(std::span<const Point2> subject, PolygonClipBuffers& buffers) const;

 private:
  std::vector<Point2> polygon_;
  bool convex_ = true;
  struct Triangle {
    std::array<Point2, 3> corners;  // counter-clockwise
    double sign;                    // the orientation the ear clipping gave it
  };
  std::vector<Triangle> triangles_;
  std::vector<std::array<std::size_t, 3>> corners_;
  std::vector<std::size_t> ear_work_;
};

}  // namespace velkran::geometry
