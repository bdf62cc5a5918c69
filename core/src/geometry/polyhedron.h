// Polyhedron: points plus faces, each face a cycle of positions into the points. Nothing forces
// the faces to be closed, planar or consistently oriented; each operation says what it assumes.
//
// Plane: a unit normal n and an offset o standing for {x : n.x = o}; the KEPT side of a plane in
// clipping is n.x - o <= eps, so the planes of a polyhedron whose faces point outwards keep its
// inside.
//
// The free functions of `polyhedron` serve the clipping of the conservative transfer (face
// planes, clipping of a polygon by planes), the point location by ray parity and the signed
// volume of a hexahedron. The clipping takes its tolerance from the caller (of the cells' own
// size); the ray test a tolerance of the face's own size; the volume plain floating-point
// arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geometry/point.h"
#include "mesh/indirect_index.h"

namespace velkran::geometry {

struct Plane {
  Point3 normal;  // unit length (not-a-number for a degenerate face)
  double offset;  // normal . p for any point p of the plane
  // n . p - offset: positive beyond the plane, on the side the normal points to.
  double side(const Point3& p) const { return normal[0] * p[0] + normal[1] * p[1] + normal[2] * p[2] - offset; }
  bool operator==(const Plane&) const = default;
};

// A plane carried by one of its points: the unit normal and that point as given, in no frame. In
// a frame at O it is {x : n.x = n.(anchor - O)}; the same anchor with the normal turned over gives
// that plane turned over, exactly, in every frame.
struct AnchoredPlane {
  Point3 normal;
  Point3 anchor;
  Plane in_frame(const Point3& origin) const {
    return {normal, normal[0] * (anchor[0] - origin[0]) + normal[1] * (anchor[1] - origin[1]) + normal[2] * (anchor[2] - origin[2])};
  }
};

// Scratch lists of Polyhedron::volume, kept by loops that measure many polyhedra so that, once
// grown, they measure without allocating.
struct VolumeBuffers {
  std::vector<Point3> local, pts;
  std::vector<Point2> uv;
  std::vector<std::array<std::size_t, 3>> corners;
  std::vector<std::size_t> work;
};

struct Polyhedron {
  std::vector<Point3> points;
  mesh::IndirectIndex faces;  // rows of positions into `points`, one row per face

  // The enclosed volume, never negative: each face is ear-clipped in its dominant-axis
  // projection, and the tetrahedra from the mean of all points to the face triangles are summed,
  // all on the points' differences to the first point (so the volume keeps the rounding of the
  // cell's own size wherever it lies).
  // A closed polyhedron with all faces outward, or all inward, gives its volume; no face gives 0;
  // faces of fewer than three positions add nothing. Stops on a position past the points.
  double volume() const;
  double volume(VolumeBuffers& buffers) const;
  // One plane per face, in face order: the unit Newell normal and the offset of the face's first
  // point. Outward faces give planes whose kept side is the inside.
  std::vector<Plane> planes() const;
  // Copies of the points of face `face`, in face order; stops on a face index past the faces.
  std::vector<Point3> face_polygon(std::size_t face) const;
};

namespace polyhedron {

// Signed volume of a hexahedron in HEX8 node order (bottom p0 p1 p2 p3, top p4 p5 p6 p7 with p4
// above p0): the sum of six tetrahedra, each divided by 6 before it is added. Positive when the
// bottom runs counter-clockwise seen from the top. The unit cube gives 0.9999999999999999.
double hex_volume(const std::array<Point3, 8>& p);

// (N, d): N the Newell normal of points[face[0]], points[face[1]], ... (not normalised) and
// d = -(N . p) for the first of them, so the face's plane is N.x + d = 0. Stops on an empty face
// or a position past the points.
std::pair<Point3, double> face_plane(std::span<const Point3> points, std::span<const std::uint64_t> face);

// The walk along a face that every cell having the face takes alike: from its lowest point
// (smallest x, then y, then z; the first of equal ones) towards the lower of that point's two
// neighbours, `forward` when that runs in the face's own order. Only the points' coordinates
// decide, so cells that list the face's nodes from different starts or the other way round, or
// copies of its nodes, walk it alike.
struct FaceWalk {
  std::size_t lowest;  // the position in the face of the walk's first point
  bool forward;
  // The position in the face of the walk's i-th point, of k.
  std::size_t position(std::size_t i, std::size_t k) const { return (forward ? lowest + i : lowest + k - i) % k; }
};
// The walk of the face of k >= 1 points, `at(i)` the i-th in the face's order.
template <class At>
FaceWalk face_walk(std::size_t k, const At& at) {
  std::size_t m = 0;
  for (std::size_t i = 1; i < k; ++i) {
    if (lexicographically_lower(at(i), at(m))) m = i;
  }
  return {m, !lexicographically_lower(at((m + k - 1) % k), at((m + 1) % k))};
}

// The unit normal of a face as every cell that has the face computes it, so that two cells sharing
// it get normals that are exact negatives of each other: the Newell normal of the face's points
// along its walk (face_walk), on the points' differences to the walk's first point (the face's
// anchor), normalised, then turned to follow the face's own order. Take the points as
// given, not moved to some cell's own origin: the differences are then those of the same doubles
// in both cells. Returns the normal (not-a-number for a face without area) and the position in
// `face` of its anchor. Stops on an empty face or a position past the points.
std::pair<Point3, std::size_t> shared_face_normal(std::span<const Point3> points, std::span<const std::uint64_t> face);

// The part of a convex-or-not planar polygon on the kept side of every plane (Sutherland-Hodgman,
// plane by plane; eps widens the kept side of the all-inside / all-outside shortcuts and of the
// per-point test, while crossing points lie on the plane itself). Points of a cut within eps of
// the last one kept are merged into it. eps is meant as the rounding of the polygon's own size
// (2^-46 times it, say): with coordinates taken near the polygon, the clipping is then the same
// at any scale and wherever the polygon lies. Nothing when fewer than three points remain; a
// polygon of fewer than three points comes back only when there is no plane.
std::optional<std::vector<Point3>> clip_face_by_polyhedron(std::span<const Point3> polygon,
                                                           std::span<const Plane> planes, double eps);

// Scratch lists of the clipping, kept by loops that clip many polygons so that, once grown, they
// clip without allocating.
struct ClipBuffers {
  std::vector<Point3> work;  // the result of the last successful clip
  std::vector<Point3> cut;
  std::vector<double> s;
};

// clip_face_by_polyhedron with the result left in `buffers.work`; false (and buffers.work
// meaningless) where that returns nothing. `polygon` must not live in the buffers.
bool clip_face_into(std::span<const Point3> polygon, std::span<const Plane> planes, double eps, ClipBuffers& buffers);

// Whether the ray from `origin` in the +x direction crosses the face (positions into points):
// false for faces parallel to the ray (|N_x| at most 2^-46 times the largest component of the
// face's Newell normal N) or hit at or behind the origin, otherwise an even-odd test of the hit
// point in the face's dominant-axis projection, on differences to the face's first point. The parity
// of the crossings over all faces of a closed polyhedron tells whether origin is inside. Stops on
// an empty face or a position past the points. Does not allocate.
bool ray_crosses_face(std::span<const std::uint64_t> face, std::span<const Point3> points, const Point3& origin);

}  // namespace polyhedron

}  // namespace velkran::geometry
