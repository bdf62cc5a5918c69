// Intersection volume of two polyhedra.
//
// Convex polyhedra with planar faces: without building the intersection, the faces of each are
// clipped by the face planes of the other, and the signed cones of the clipped pieces, seen from
// one reference point, are summed. The boundary of the intersection is the part of the first
// polyhedron's boundary inside the second and the part of the second's inside the first, so the
// sum is the intersection volume when both are convex with outward faces.
//
// Faces the two share are counted once: a face of the first lying on a face plane of the second
// with the same outward side is kept (and not clipped by that plane), the second's copy is
// skipped; faces back to back (the interface of two neighbouring cells) are skipped on both
// sides. "Lying on" means unit normals within 1e-10 of parallel and every corner of one of the
// two faces within the clipping's eps of the other's plane: only planes that coincide to
// rounding are one, so faces a hair apart still bound a thin slab of overlap or of gap.
//
// Other polyhedra (warped faces, not convex) come as signed sums of tetrahedra (see
// element_traits/fan_surface.h); their overlap is the signed sum of the overlaps of their
// tetrahedra with the other polyhedron's tetrahedra, or with the other polyhedron itself when that
// one is convex, each a tetrahedron cut by the planes of a convex region (tetrahedron_clip.h).
// Pairs of tetrahedra whose boxes do not overlap are passed over.
//
// Frames: each overlap is computed in the frame of its first cell; the second cell's points,
// planes or tetrahedra are moved into it by `shift`, the position of the second frame's origin in
// the first. Cells stored relative to a point of their own (the conservative transfer keeps
// them so) then meet on coordinates of the size of the cells, and the result keeps the rounding
// of that size wherever the cells lie. Every tolerance is 2^-46 times the largest coordinate in
// that frame, a length of the cells' own size: nothing is absolute, so the overlap scales with
// the cells down to sizes whose volumes are still normal numbers.
//
// PolyhedronSet keeps many polyhedra with their face planes in a few flat lists, so that a
// sweep over many pairs computes each polyhedron's planes once and clips without allocating. A
// polyhedron whose faces point inwards (negative signed volume, as a cell listed in mirrored
// node order has) is stored turned outwards: faces reversed, planes negated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "geometry/polyhedron.h"
#include "geometry/tetrahedron_clip.h"

namespace velkran::geometry {

// One polyhedron of a PolyhedronSet.
struct PolyhedronView {
  std::span<const Point3> points;
  std::span<const Plane> planes;               // one per face, in face order
  std::span<const std::uint64_t> face_ends;    // end of each face in `positions`, one per face
  std::span<const std::uint64_t> positions;    // the faces' positions into `points`, face after face

  std::size_t num_faces() const { return face_ends.size(); }
  std::span<const std::uint64_t> face(std::size_t f) const {
    const std::uint64_t begin = f == 0 ? 0 : face_ends[f - 1];
    return positions.subspan(begin, face_ends[f] - begin);
  }
};

class PolyhedronSet {
 public:
  std::size_t size() const { return cells_.size(); }
  // Appends a polyhedron with its planes (`Polyhedron::planes`), turned outwards when its faces
  // point inwards; stops on a face position past its points.
  void push(const Polyhedron& p);
  // Appends a slot without polyhedron (no points, no faces).
  void push_empty();
  // Appends every polyhedron of `other`, in order.
  void append(const PolyhedronSet& other);
  void clear();
  // Removes the last polyhedron (or empty slot); nothing when there is none.
  void pop();
  PolyhedronView view(std::size_t i) const;
  // Whether slot i holds a polyhedron (a pushed one, even without faces).
  bool filled(std::size_t i) const { return cells_[i].filled; }

 private:
  struct Cell {
    std::uint64_t point_begin, point_end;
    std::uint64_t face_begin, face_end;  // into face_ends_ and planes_
    std::uint64_t position_begin, position_end;
    bool filled;
  };
  std::vector<Cell> cells_;
  std::vector<Point3> points_;
  std::vector<Plane> planes_;
  std::vector<std::uint64_t> face_ends_;  // relative to the cell's first position
  std::vector<std::uint64_t> positions_;
};

// Scratch lists of the overlaps.
struct OverlapBuffers {
  polyhedron::ClipBuffers clip;
  std::vector<Point3> face;
  std::vector<Plane> planes;
  std::vector<Point3> moved_points;  // the second polyhedron, in the first one's frame
  std::vector<Plane> moved_planes;
  std::vector<std::uint8_t> shared;  // per pair of faces: how they lie on one plane
  TetrahedronClipBuffers tetrahedra;
};

// 0 when a face plane of one has every point of the other beyond eps (they are apart; clipping
// could only leave slivers of rounding noise); otherwise |V|, V the signed sum of the cones from
// the mean of t's points to the clipped faces, s moved by `shift` into t's frame:
//   eps = 2^-46 x L, L the largest absolute coordinate of both in that frame, for every clipping
//   and for the test of faces lying on one plane;
//   t's faces, in order: skipped when back to back with a face of s, otherwise clipped by the
//   planes of s except those it lies on facing the same way;
//   s's faces, in order: skipped when lying on a face of t either way, otherwise clipped by all
//   planes of t.
// Each clipped polygon p_0 ... p_(m-1) adds ((p_k - r) x (p_(k+1) - r)) . (p_0 - r) / 6 for
// k = 1 .. m - 2.
double overlap_volume(const PolyhedronView& t, const PolyhedronView& s, const Point3& shift, OverlapBuffers& buffers);

// Whether the face-plane clipping above gives the overlaps of the polyhedron: every face within
// eps of its plane (eps = 2^-46 x L, L its largest absolute coordinate, so a polyhedron stored
// relative to one of its points is judged at its own size) and every point on the kept side
// (<= eps) of every face plane. Faces of fewer than three points, and faces without a plane
// whose points all lie within eps of one line (a collapsed face), hold no surface and are passed
// over.
bool convex_with_planar_faces(const PolyhedronView& p);

// Signed tetrahedra with their planes and boxes, computed once for the many overlaps of one cell.
struct ClippingTetrahedra {
  std::span<const SignedTetrahedron> tetrahedra;
  std::vector<std::array<Plane, 4>> planes;
  std::vector<Box3> boxes;
  Box3 box;  // of all of them (an inverted box when there is none)

  // Takes a view of `tets`, which must outlive the use.
  void assign(std::span<const SignedTetrahedron> tets);
};

// The overlap of two cells given as signed tetrahedra, s moved by `shift` into t's frame: the sum
// of sign x sign x the volume of each pair's intersection, over the pairs whose boxes overlap.
double overlap_volume(const ClippingTetrahedra& t, std::span<const SignedTetrahedron> s, const Point3& shift,
                      OverlapBuffers& buffers);
// The overlap of a cell given as signed tetrahedra with a convex polyhedron (outward planes),
// moved by `shift` into the tetrahedra's frame: the sum of sign x the volume of each tetrahedron
// inside the polyhedron.
double overlap_volume(std::span<const SignedTetrahedron> t, const PolyhedronView& convex, const Point3& shift,
                      OverlapBuffers& buffers);

}  // namespace velkran::geometry
