// Intersection volume of two cells.
//
// Convex polyhedra with planar faces: the smaller of the two (by the extent of its frame) is cut,
// as a closed polyhedron (polyhedron_clip.h), by the face planes of the larger, and the volume of
// what is left is the overlap. The cut closes every piece, so the overlap keeps the rounding of
// the smaller cell's size for every relative position: faces on one plane need no special case,
// and faces a hair beyond each other's planes bound a sliver of the right size.
//
// Frames: each cell is kept relative to its first point (its frame, geometry/frame.h), and a pair
// meets in the frame of its smaller cell, where coordinates have the size of that cell (or, for
// cells of like size, as `meeting` in frame.h decides; of two cells of one extent, the one whose
// frame's origin comes first, and of two at one origin too, the one of fewer points, then of the
// smaller points, so that the pair meets the same way whichever is the target). The
// larger cell's planes are carried into it through their anchors (carried_plane in
// polyhedron_clip.h): every face plane has a unit normal n and an anchor A, a point of the face as
// given (absolute): its lowest point where that lies near the frame, else its point nearest the
// frame's origin; in a frame at O its offset is n . (A - O), and where even the nearest point
// lies far from the frame, the plane is carried in twice the precision of doubles. Where one
// cell is much the larger, a pair carries so only the planes that pass near the smaller: each
// plane of the larger is first moved from the larger cell's own frame in doubles, with a bound on
// how far the plane carried from its anchor may lie from it (a RoughPlane, polyhedron_clip.h),
// and the many that pass clear of the smaller cell are settled from that, as their carried twins
// would be (cells of like size have few such planes, and carry them all). A face that two
// neighbouring cells share gets the same normal, turned over, and the same anchor in both
// (polyhedron::shared_face_normal), so the two planes carried into any frame are exact negatives
// of each other: the two pieces a smaller cell is cut into by the face are complementary
// to the last bit of every decision, and a cell straddling the face two much larger ones share
// takes its whole volume from them. The faces of those neighbours through a node inside the
// small cell are anchored at that node; a face of a large cell on which the node lies without
// being one of its nodes (a hanging node) is carried precisely from its far corners and passes
// through the node as theirs do, so the pieces add up there too.
//
// Other polyhedra (warped faces, not convex) come as signed sums of tetrahedra (see
// element_traits/fan_surface.h), kept with their corners as given. Their overlap is the signed sum
// of the overlaps of their tetrahedra with the other cell's tetrahedra, or with the other cell
// itself when that one is convex: the pieces of a much smaller cell (its tetrahedra, or the convex
// cell whole) are cut in its frame by the planes of the larger cell's pieces, carried by anchors
// as above, so that these too are complementary across the faces the larger cells share. Of two
// such cells of like size the smaller is cut, in its own frame, as of two convex ones; of one of
// these and a convex cell of like size, its tetrahedra are cut by the convex cell's planes, in the
// convex cell's frame (`meeting` in frame.h decides). Either way a pair meets the same way
// whichever cell is the target. Pairs of tetrahedra whose boxes do not overlap are passed over.
//
// PolyhedronSet keeps many polyhedra with their face planes in a few flat lists, so that a sweep
// over many pairs computes each polyhedron's planes once and cuts without allocating. A
// polyhedron whose faces point inwards (negative signed volume, as a cell listed in mirrored node
// order has) is stored turned outwards: faces reversed, planes negated, each face's anchor still
// its lowest node, so that its planes are its outward twin's to the last bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/frame.h"
#include "geometry/point.h"
#include "geometry/polyhedron.h"
#include "geometry/polyhedron_clip.h"
#include "geometry/tetrahedron_clip.h"

namespace velkran::geometry {

// One polyhedron of a PolyhedronSet, relative to its frame's origin.
struct PolyhedronView {
  std::span<const Point3> points;              // relative to frame.origin()
  std::span<const Plane> planes;               // one per face, in face order, in the cell's frame
  std::span<const std::uint32_t> anchors;      // one per face: the position in the face of its lowest point
  std::span<PreciseNormal> precise;            // one per face where kept (cells with large faces), else none
  std::span<std::uint8_t> precise_state;       // one per face where kept: whether it is known
  std::span<const Point3> given_points;        // the points as given where points + origin are not
  std::span<const std::uint64_t> face_ends;    // end of each face in `positions`, one per face
  std::span<const std::uint64_t> positions;    // the faces' positions into `points`, face after face
  Frame3 frame;                                // at the cell's first point, of its extent
  double* tilt_slot;                           // its tilt, not a number until known

  std::size_t num_faces() const { return face_ends.size(); }
  // Point k as given.
  Point3 given(std::size_t k) const { return given_points.empty() ? add(points[k], frame.origin()) : given_points[k]; }
  // The lowest point of face f, as given: its plane's anchor.
  Point3 anchor(std::size_t f) const { return given(face(f)[anchors[f]]); }
  // The precise normal of face f. Few faces are ever carried precisely; a large face (of
  // kKeptPreciseNormal points or more) may be carried so into many frames, and keeps its normal
  // once computed (by the first thread that gets it); a small one computes it again.
  PreciseNormal precise_normal(std::size_t f) const;
  static constexpr std::size_t kKeptPreciseNormal = 16;
  // The largest normal_tilt of its faces that have a plane, computed the first time it is asked
  // for: only a cell whose planes cut others needs it.
  double tilt() const;
  std::span<const std::uint64_t> face(std::size_t f) const {
    const std::uint64_t begin = f == 0 ? 0 : face_ends[f - 1];
    return positions.subspan(begin, face_ends[f] - begin);
  }
};

class PolyhedronSet {
 public:
  std::size_t size() const { return cells_.size(); }
  // Appends a polyhedron given in absolute coordinates, stored relative to its first point, with
  // its planes (polyhedron::shared_face_normal), turned outwards when its faces point inwards;
  // stops on a face position past its points.
  void push(const Polyhedron& p);
  // Appends a slot without polyhedron (no points, no faces).
  void push_empty();
  // Appends every polyhedron of `other`, in order.
  void append(const PolyhedronSet& other);
  // How many entries the set's lists hold, so that a set joined from pieces may be sized once
  // (reserve, then append each) and never hold its polyhedra twice over.
  struct Sizes {
    std::size_t cells = 0, points = 0, faces = 0, positions = 0, given = 0, precise = 0;
    Sizes& operator+=(const Sizes& o);
  };
  Sizes sizes() const;
  void reserve(const Sizes& sizes);
  void clear();
  // Removes the last polyhedron (or empty slot); nothing when there is none.
  void pop();
  PolyhedronView view(std::size_t i) const;
  // Whether slot i holds a polyhedron (a pushed one, even without faces).
  bool filled(std::size_t i) const { return cells_[i].filled; }

 private:
  struct Cell {
    std::uint64_t point_begin, point_end;
    std::uint64_t face_begin, face_end;  // into face_ends_, planes_ and anchors_
    std::uint64_t given_begin;           // into given_, the cell's points; kNone where none
    std::uint64_t precise_begin;         // into precise_, one per face; kNone where none
    std::uint64_t position_begin, position_end;
    Frame3 frame;
    mutable double tilt;  // not a number until first asked for
    bool filled;
  };
  std::vector<Cell> cells_;
  std::vector<Point3> points_;
  std::vector<Plane> planes_;
  std::vector<std::uint32_t> anchors_;
  // The precise normals of the faces of the cells that have a face of kKeptPreciseNormal points
  // or more, once computed.
  mutable std::vector<PreciseNormal> precise_;
  mutable std::vector<std::uint8_t> precise_state_;
  // The points as given of the cells whose points, moved back from their frame (points + origin),
  // do not come out as given: only where moving to the frame rounded.
  std::vector<Point3> given_;
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::vector<std::uint64_t> face_ends_;  // relative to the cell's first position
  std::vector<std::uint64_t> positions_;

  // f(list, size) for every list but cells_: `list` points to the member, `size` to the member
  // of Sizes that counts its entries. Popping, joining, sizing and clearing read the lists here,
  // so that none is left out.
  template <class F>
  static void for_each_list(F&& f);
};

// Signed tetrahedra of one cell, their corners as given, and the cell's frame.
struct TetrahedraView {
  std::span<const SignedTetrahedron> tetrahedra;
  Frame3 frame;
};

// The planes of a tetrahedron's faces (kTetrahedronFaces) as every tetrahedron with the face
// computes them (shared_tetrahedron_planes), and whether their normals run against the faces'
// order (the corners turn the other way).
struct TetrahedronPlanes {
  std::array<AnchoredPlane, 4> faces;
  bool inward_order;
};

// What the rough forms of a tetrahedron's planes need: the planes in the tetrahedra's frame, the
// largest normal_tilt of its faces and how far from that frame's origin a carry may anchor them
// (the 1-norm distance of any corner, with a margin: 3 times the largest coordinate difference
// of a corner to the origin, plus 4 times that of two corners).
struct RoughTetrahedronPlanes {
  std::array<Plane, 4> own;
  double reach;
  double tilt;
};

// Signed tetrahedra with their boxes, computed once for the many overlaps of one cell, and their
// planes, computed the first time a tetrahedron meets another cell's: a pair of cells often meets
// in a few of the tetrahedra of either. What is computed when first asked for is kept by the
// tetrahedra themselves, so they are meant for one thread.
struct ClippingTetrahedra {
  std::span<const SignedTetrahedron> tetrahedra;
  std::vector<Box3> boxes;
  Box3 box;  // of all of them (an inverted box when there is none)
  Frame3 frame;

  // Takes a view of `tets`, which must outlive the use.
  void assign(const TetrahedraView& tets);
  // The planes of tetrahedron i.
  const TetrahedronPlanes& planes(std::size_t i) const;
  // Their rough forms' needs.
  const RoughTetrahedronPlanes& rough_planes(std::size_t i) const;
  // The precise normal of face k of tetrahedron i: few faces are ever carried precisely, and
  // those into many frames.
  const PreciseNormal& precise_normal(std::size_t i, int k) const;

 private:
  mutable std::vector<TetrahedronPlanes> planes_;
  mutable std::vector<RoughTetrahedronPlanes> rough_;
  mutable std::vector<std::array<PreciseNormal, 4>> precise_;
  mutable std::vector<std::uint8_t> known_;  // per tetrahedron: a bit per face's precise normal, kPlanesKnown, kRoughKnown
  static constexpr std::uint8_t kPlanesKnown = 1u << 4;
  static constexpr std::uint8_t kRoughKnown = 1u << 5;
};


// Scratch lists of the overlaps.
struct OverlapBuffers {
  PolyhedronClip clip;
  std::vector<RoughPlane> rough;             // a convex cell's planes in another's frame, rough
  std::vector<CutPlane> planes;              // and carried, where a cut needs them
  std::vector<std::uint8_t> carried;         // which of them are
  std::vector<std::array<CutPlane, 4>> tetrahedron_planes;  // a cell's tetrahedra's, in another's frame
  std::vector<std::uint8_t> carried_planes;                 // which of them are: a bit per plane
  ClippingTetrahedra larger;                 // a larger cell's tetrahedra, when needed
};

// The overlap of two convex polyhedra with planar faces and outward planes, in the frame of the
// smaller one (on a tie, the one whose frame's origin comes first: smaller x, then y, then z; at
// one origin, the one of fewer points, then of the smaller points as given, in order; so that the
// overlap is the same whichever comes first): that one cut by the other's planes. Never negative
// but for rounding; 0 when some plane of the larger has the smaller beyond it, up to the rounding of the
// side values (polyhedron_clip.h).
double overlap_volume(const PolyhedronView& a, const PolyhedronView& b, OverlapBuffers& buffers);

// Whether the overlap above holds for the polyhedron: every face within eps of its plane (eps of
// the polyhedron's own frame) and every point on the kept side (<= eps) of every face plane.
// Faces of fewer than three points, and faces without a plane whose points all lie within eps of
// one line (a collapsed face), hold no surface and are passed over.
bool convex_with_planar_faces(const PolyhedronView& p);

// The overlap of two cells given as signed tetrahedra: the sum of sign x sign x the volume of each
// pair's intersection over the pairs whose boxes overlap. The tetrahedra of the smaller cell (on a
// tie, the one whose frame's origin comes first; at one origin, the one of fewer tetrahedra, then
// of the smaller corners, in order) are cut by the planes of the other's, in the
// smaller one's frame: t's planes are kept, s's computed for the call when t is the one cut. A
// tetrahedron of a large cell cut by a small one's planes would have its crossings computed along
// edges of the large one's size.
double overlap_volume(const ClippingTetrahedra& t, const TetrahedraView& s, OverlapBuffers& buffers);
// The overlap of a cell given as signed tetrahedra with a convex polyhedron (outward planes): the
// sum of sign x the volume of each tetrahedron's intersection with the polyhedron: each
// tetrahedron cut by the polyhedron's planes, in the polyhedron's frame or in the tetrahedra's
// where they are much the smaller, or, where the polyhedron is much the smaller, the polyhedron
// cut by each tetrahedron's planes, in its own frame.
double overlap_volume(const ClippingTetrahedra& t, const PolyhedronView& convex, OverlapBuffers& buffers);
// The same for tetrahedra without their planes: these are computed when needed.
double overlap_volume(const TetrahedraView& t, const PolyhedronView& convex, OverlapBuffers& buffers);

}  // namespace velkran::geometry
