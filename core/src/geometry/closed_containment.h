// Closed containment: whether a point lies inside a region or on its boundary, decided exactly.
// The boundary is fed one piece at a time, so that a caller walks an element's edges or faces
// straight from the mesh without building a polygon or a polyhedron, and nothing allocates.
//
//   ClosedPolygonTest t(p);  t.edge(a, b) for every boundary edge;             t.contains()
//   ClosedSurfaceTest t(p);  t.triangle(a, b, c) or t.face(corners) for each;  t.contains()
//
// Both answer true for a point on the boundary (an edge or vertex of the polygon, a closed
// triangle or a face of the surface) and otherwise by the parity of a ray's crossings with the
// boundary. Neither depends on the orientation of the pieces, nor on the order in which they
// come; the boundary must be closed (every polygon vertex ends two edges, every surface edge is
// shared by an even number of triangles) for the parity to mean inside. Every decision is a
// comparison of input coordinates or the sign of an exact predicate, so the answer does not
// depend on where a ray meets edges or vertices: two regions that share boundary pieces (the same
// points in the same edges, triangles or faces) split the points off that boundary between them
// without a gap or an overlap, and both hold the points on it.
//
// Exact, that is, while the predicates' products of coordinate differences stay among the normal
// doubles: for regions between about 1e-100 and 1e100 across (1e-150 and 1e150 for polygons).
// Beyond, they overflow or lose bits below the normal range, and a point can be misjudged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "geometry/newell.h"
#include "geometry/point.h"
#include "geometry/predicates.h"

namespace velkran::geometry {

// Point in a closed polygon given by its edges. The ray runs along +x; a vertex counts as lying
// below it when its y is not greater than the point's (half-open rule), and which side of an edge
// the point lies on comes from orient2d.
class ClosedPolygonTest {
 public:
  explicit ClosedPolygonTest(const Point2& p) : p_(p) {}

  void edge(const Point2& a, const Point2& b) {
    if (on_boundary_) return;
    // Wholly to the left, or wholly above or below: neither on the edge nor crossed.
    if (p_[0] > std::max(a[0], b[0])) return;
    if (p_[1] < std::min(a[1], b[1]) || p_[1] > std::max(a[1], b[1])) return;
    const bool b_above = b[1] > p_[1];
    const bool crosses_line = (a[1] > p_[1]) != b_above;
    // Wholly to the right: crossed when it spans the point's line.
    if (p_[0] < std::min(a[0], b[0])) {
      inside_ ^= crosses_line;
      return;
    }
    const double o = orient2d(a, b, p_);
    if (o == 0.0) {
      on_boundary_ = true;  // on the line and within the edge's closed box: on the edge
      return;
    }
    // An edge going up passes right of the points on its left (o > 0), one going down right of
    // the points on its right.
    if (crosses_line && (o > 0.0) == b_above) inside_ = !inside_;
  }

  bool on_boundary() const { return on_boundary_; }
  bool contains() const { return on_boundary_ || inside_; }

 private:
  Point2 p_;
  bool on_boundary_ = false;
  bool inside_ = false;
};

// The corners of one face in cyclic order, read through the caller's accessor without a copy.
class FaceCorners {
 public:
  template <class Corner>
  FaceCorners(std::size_t size, const Corner& corner)
      : size_(size),
        context_(&corner),
        read_([](const void* c, std::size_t i) { return (*static_cast<const Corner*>(c))(i); }) {}

  std::size_t size() const { return size_; }
  Point3 operator[](std::size_t i) const { return read_(context_, i); }

 private:
  std::size_t size_;
  const void* context_;
  Point3 (*read_)(const void*, std::size_t);
};

// Point in a closed surface of triangles, or of faces split into triangles. Any point off the
// boundary is inside when the ray from it along +x crosses an odd number of triangles, the ray
// taken from the point moved by (0, e, e^2) for an infinitely small e > 0: in the projection onto
// (y, z) that moved point lies on no edge and no vertex, and the decisions it needs reduce
// exactly to orient2d and orient3d signs and coordinate comparisons. A triangle whose (y, z)
// projection has no area, or in whose plane the point lies, is never crossed.
//
// `triangle` gives one closed triangle of the boundary. `face` gives a face by its corners,
// split into the fan of triangles from corner 0, which count for the crossings; whether the
// point lies on the face is decided against the face itself. Where corner 0 does not see the
// whole face (an L-, U- or comb-shaped face) some fan triangles lie outside it, over its
// notches, covered an even number of times: a point there is not on the face. A point is on it
// when it lies on one of its edges, or when, in the plane of some fan triangles, an odd number
// of them cover the points beside it on one side (within a planar face: inside it). The answer
// depends only on the fan's triangles, not on their order or direction, so two cells that list a
// shared face from the same corner see the same surface there, warped or not.
class ClosedSurfaceTest {
 public:
  explicit ClosedSurfaceTest(const Point3& p) : p_(p) {}

  void triangle(const Point3& a, const Point3& b, const Point3& c) {
    if (!on_boundary_ && cross(a, b, c)) on_boundary_ = true;
  }

  // The fan from corners[0] of a face of at least three corners; fewer add nothing.
  void face(const FaceCorners& corners);

  bool on_boundary() const { return on_boundary_; }
  bool contains() const { return on_boundary_ || inside_; }

 private:
  // Counts the ray's crossing of the triangle; true when the point lies on the closed triangle.
  bool cross(const Point3& a, const Point3& b, const Point3& c);

  Point3 p_;
  bool on_boundary_ = false;
  bool inside_ = false;
};

// Whether p lies on the closed triangle (a, b, c), p being coplanar with it: the point-in-triangle
// test in a coordinate projection in which the triangle keeps an area, or, for a triangle whose
// corners are collinear, on one of its three closed sides.
bool on_closed_triangle(const Point3& a, const Point3& b, const Point3& c, const Point3& p);

// The first coordinate axis (x, y, z) whose leaving out keeps the triangle's area, exactly; none
// when its corners are collinear.
std::optional<Axis> projection_with_area(const Point3& a, const Point3& b, const Point3& c);

}  // namespace velkran::geometry
