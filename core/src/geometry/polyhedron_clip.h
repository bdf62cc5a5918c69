// The part of a closed polyhedron on the kept side of planes, as a volume.
//
// The polyhedron is given as points and faces, each face a loop of positions into the points, all
// faces turning the same way seen from outside, every edge run along by two faces in opposite
// directions. It is cut plane after plane: each face loses its part beyond the plane, each edge
// the plane crosses gets one new point, shared by the two faces of the edge, and the cut is
// closed again by a face on the plane (the cap) through those points. What is kept is a closed
// surface whatever the planes, so its volume, the cones from one of its own points to the fans of
// its faces, keeps the rounding of the body's size, and a plane through a face, an edge or a
// corner, or a hair away from one, cuts a sliver of the right size.
//
// Two pieces cut apart by a plane and by the same plane turned over (-n, -o) add up to the whole:
// the side of a point is decided once per point and plane (the turned plane turns every side
// value over exactly), and the crossing of an edge is computed from its two ends taken in the
// order of their numbers, so both pieces get the very same point.
//
// Sides: with s = n.p - o, a point is beyond the plane n.x = o when s > 0. Where every point of the
// body has s <= r, r = plane_coincidence(L, o) the rounding of s (frame.h; L the body's largest
// coordinate), the plane keeps the body whole; where every point has s >= -r, nothing is left:
// cells that touch along a face or an edge do not meet in a sliver of rounding noise, and neither
// do cells whose faces lie closer than r, a slab that thin being one plane. The turned plane gives
// the complementary answers here too. A plane with a not-a-number side keeps everything.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "geometry/error_free.h"
#include "geometry/frame.h"
#include "geometry/point.h"
#include "geometry/polyhedron.h"

namespace velkran::geometry {

// A plane as the cut sees it, given in the body's frame: the side of a point p is n . p - offset,
// positive beyond (`plane`, its unit normal and offset in doubles). A plane carried from an anchor
// far from the body (carried_plane) is also kept precise: a normal (of any length) and its offset
// to twice the precision of doubles, and a point's side is then computed in that precision and
// rounded once wherever the plain side leaves the cut in doubt (polyhedron_clip.cpp bounds how far
// apart the two can lie).
struct CutPlane {
  Plane plane;
  bool precise = false;
  // Set for a precise plane only (left as they are otherwise, so that the many plain planes a
  // sweep carries cost no more than their Plane).
  Point3 normal_hi, normal_lo;
  double offset_hi, offset_lo;
  double scale;  // 1 / |normal_hi|, so that the precise side is a distance too

  // The side in twice the precision, rounded once; exactly opposite for the plane turned over.
  double precise_side(const Point3& p) const {
    using error_free::two_diff;
    using error_free::two_product;
    using error_free::two_sum;
    double a0, e0, a1, e1, a2, e2, s0, f0, s1, f1, t, f2;
    two_product(normal_hi[0], p[0], a0, e0);
    two_product(normal_hi[1], p[1], a1, e1);
    two_product(normal_hi[2], p[2], a2, e2);
    two_sum(a0, a1, s0, f0);
    two_sum(s0, a2, s1, f1);
    two_diff(s1, offset_hi, t, f2);
    const double low = (normal_lo[0] * p[0] + normal_lo[1] * p[1] + normal_lo[2] * p[2]) - offset_lo;
    return (t + (((e0 + e1) + e2) + ((f0 + f1) + f2) + low)) * scale;
  }
};

// What a face's plane carried precisely needs that depends on the face alone: its Newell normal
// to twice the precision, in the face's order, summed on the points' differences to the first
// point of the face's walk and along it (polyhedron::face_walk), as shared_face_normal sums it, so
// that every face with these points gets it, turned over where its order is; and 1 / |hi|. Kept
// per face by the loops that carry one face into many frames.
struct PreciseNormal {
  Point3 hi, lo;
  double scale;
};
// The precise normal of the face points[face[0]], points[face[1]], ... (zero for fewer than three
// points); positions are not checked.
PreciseNormal precise_face_normal(std::span<const Point3> points, std::span<const std::uint64_t> face);
// The same of the face's points given in its order.
PreciseNormal precise_face_normal(std::span<const Point3> face);

// The plane of a face carried into the frame at `origin` of extent `extent` (the size of the body
// it cuts there). `anchored` is the face's plane as polyhedron::shared_face_normal gives it: its
// unit normal and its lowest point (smallest x, then y, then z); `face(j)` gives the face's k
// points as given, in the face's order; `inward` says the normal runs against that order. Where
// the lowest point lies within kNearAnchorExtents extents of the origin (frame.h), the plane is
// carried by it, in doubles. Otherwise it is anchored at the face's point nearest the origin
// (largest coordinate difference; the lowest on a tie): a node of the face inside a small body is
// then the anchor, the face's surface runs through it as do the faces of the cells around that
// node, and the plane follows it there to the body's own rounding, however the face's other
// nodes lie. If even that point lies further than kNearAnchorExtents extents away, the plane is
// precise: its normal the face's precise normal, `precise()` (asked for only then, so that it may
// be computed when first needed), turned over where `inward`, through the anchor as stored. Every
// choice is made from the face's points and the origin alone, so a face two cells share gives
// both one plane turned over exactly, in every frame.
template <class FacePoint, class Precise>
void carry_plane(CutPlane& out, const AnchoredPlane& anchored, std::size_t k, const FacePoint& face, bool inward,
                 const Precise& precise, const Point3& origin, double extent);
// The same as a value, the precise normal computed from the face's points (gathered in
// `scratch`) where needed.
template <class FacePoint>
CutPlane carried_plane(const AnchoredPlane& anchored, std::size_t k, const FacePoint& face, bool inward,
                       const Point3& origin, double extent, std::vector<Point3>& scratch);

// The precise part of carry_plane: `out` carried by `anchor` with the normal `normal`.
void carry_precisely(CutPlane& out, const PreciseNormal& normal, bool inward, const Point3& anchor, const Point3& origin);

inline double largest_difference(const Point3& p, const Point3& o) {
  const double x = std::abs(p[0] - o[0]), y = std::abs(p[1] - o[1]), z = std::abs(p[2] - o[2]);
  const double xy = x < y ? y : x;
  return xy < z ? z : xy;
}

template <class FacePoint, class Precise>
void carry_plane(CutPlane& out, const AnchoredPlane& anchored, std::size_t k, const FacePoint& face, bool inward,
                 const Precise& precise, const Point3& origin, double extent) {
  out.precise = false;
  if (near_anchor(largest_difference(anchored.anchor, origin), extent)) {
    out.plane = anchored.in_frame(origin);
    return;
  }
  if (k == 0) {
    out.plane = {anchored.normal, std::numeric_limits<double>::quiet_NaN()};
    return;
  }
  Point3 anchor = face(0);
  double nearest = largest_difference(anchor, origin);
  for (std::size_t j = 1; j < k; ++j) {
    const Point3 p = face(j);
    const double d = largest_difference(p, origin);
    if (d < nearest || (d == nearest && lexicographically_lower(p, anchor))) {
      anchor = p;
      nearest = d;
    }
  }
  out.plane = AnchoredPlane{anchored.normal, anchor}.in_frame(origin);
  if (near_anchor(nearest, extent)) return;
  carry_precisely(out, precise(), inward, anchor, origin);
}

template <class FacePoint>
CutPlane carried_plane(const AnchoredPlane& anchored, std::size_t k, const FacePoint& face, bool inward,
                       const Point3& origin, double extent, std::vector<Point3>& scratch) {
  CutPlane out{};
  const auto precise = [&] {
    scratch.clear();
    for (std::size_t j = 0; j < k; ++j) scratch.push_back(face(j));
    return precise_face_normal(scratch);
  };
  carry_plane(out, anchored, k, face, inward, precise, origin, extent);
  return out;
}

// How far a face's unit normal computed in doubles along its walk (shared_face_normal) may turn
// from its precise normal, in radians: a face of k points, w the largest coordinate difference of
// its points to its first one, `newell` the length of its Newell normal in doubles. The Newell sum
// rounds by at most a few (k + 5) roundings of the products it adds, each at most 12 w^2 over the
// k - 2 triangles of its fan, against twice the face's area; so a well-shaped face turns by a few
// hundred roundings, a sliver by its aspect ratio more. Infinite where that bound is no bound
// (1e-3 or more, or not a number): no face of fewer than three points, or of no area, is trusted.
inline double normal_tilt(std::size_t k, double w, double newell) {
  if (k < 3) return std::numeric_limits<double>::infinity();
  const auto kd = static_cast<double>(k);
  const double tilt = 24.0 * std::sqrt(3.0) * (kd + 5.0) * (kd - 2.0) * kUnitRoundoff * (w / newell) * w + 8.0 * kUnitRoundoff;
  return tilt < 1e-3 ? tilt : std::numeric_limits<double>::infinity();
}

// A plane of another cell as first met in a body's frame: in doubles, carried by whatever is at
// hand, with how far the plane that carry_plane would carry (anchored at the point it picks,
// precisely where it would be) may lie from it: by `error` at the frame's origin, and by `tilt`
// more per unit of distance from there (the largest angle between the two planes). With these a
// cut settles most planes of a large cell without carrying them: those that pass far from the
// body (PolyhedronClip::cut_volume).
struct RoughPlane {
  Plane plane;
  double error;
  double tilt;
};

// Four corners, in either orientation.
using Tetrahedron = std::array<Point3, 4>;

// (p1 - p0) . ((p2 - p0) x (p3 - p0)): six times the signed volume, positive when p1, p2, p3 turn
// counter-clockwise seen from the side of their face away from p0.
inline double tetrahedron_det(const Tetrahedron& t) {
  return dot(sub(t[1], t[0]), cross(sub(t[2], t[0]), sub(t[3], t[0])));
}

// The faces of corners 0 1 2 3, each followed by the corner opposite it; they turn outwards when
// tetrahedron_det > 0.
inline constexpr std::uint32_t kTetrahedronFaces[4][4] = {{0, 2, 1, 3}, {0, 1, 3, 2}, {1, 2, 3, 0}, {0, 3, 2, 1}};

class PolyhedronClip {
 public:
  // Takes the polyhedron: face f is positions[face_ends[f - 1] .. face_ends[f]) (from 0 for the
  // first). Faces of fewer than three positions hold no surface and are left out; points no face
  // uses are left out too. Stops on a position past the points or face ends out of order.
  void load(std::span<const Point3> points, std::span<const std::uint64_t> positions,
            std::span<const std::uint64_t> face_ends);
  // Takes the tetrahedron with its faces turned outwards (whatever the order of its corners).
  void load(const Tetrahedron& corners);

  // The volume of the part of the body on the kept side of every plane, planes taken in order:
  // positive for outward faces, negative for inward ones, 0 when nothing is left. Planes that keep
  // every point of the loaded body are passed over, and one with every point beyond it settles
  // the answer at once. The loaded body stays as loaded; each call starts from it. `extent` is
  // the size of the frame the body and the planes are given in, L above (by default the body's
  // largest coordinate): a body larger than its frame, a piece of a cell met in a smaller one's
  // frame, is judged at the frame's size.
  double clipped_volume(std::span<const Plane> planes) { return clipped_volume(planes, largest_); }
  double clipped_volume(std::span<const Plane> planes, double extent);
  // The same by planes carried into the body's frame: a precise plane decides by its precise side
  // wherever its plain side leaves the answer in doubt, and cuts by it.
  double cut_volume(std::span<const CutPlane> planes, double extent);
  // The same by the planes carry(0), carry(1), ... (each carried where it stays for the call),
  // carrying only those that their rough forms, rough(k) (RoughPlane), leave in doubt: a plane
  // whose rough form has the whole body on its kept side by more than its bounds and the cut's
  // own tolerance keeps it, and one that has it beyond so far leaves nothing, as the carried plane
  // would. The volume is the very one of cutting by all the carried planes.
  template <class Rough, class Carry>
  double cut_volume(std::size_t count, const Rough& rough, const Carry& carry, double extent);

 private:
  enum class Settled { kKept, kEmpty, kInDoubt };
  Settled settle(const RoughPlane& rough, double extent) const;
  void know_box();
  double cut_volume_by(std::span<const CutPlane* const> planes, double extent);
  // The cut of both: plane(k) the k-th of `count` planes.
  template <class PlaneAt>
  double cut_by(std::size_t count, const PlaneAt& plane, double extent);
  void cut();
  std::uint32_t crossing(std::uint32_t u, std::uint32_t w);

  // As loaded.
  std::vector<Point3> body_points_;
  std::vector<std::uint32_t> body_loops_, body_ends_;
  double largest_ = 0.0;
  Point3 body_centre_{}, body_half_{};  // the box of the body's points, where known
  bool box_known_ = false;
  double body_volume_ = 0.0;  // not-a-number until needed
  std::vector<const CutPlane*> carried_;  // the planes a cut goes by
  std::vector<std::int64_t> renumber_;

  // While cutting.
  std::vector<CutPlane> plain_;  // planes given as Plane
  std::vector<std::uint32_t> cutting_;
  std::vector<Point3> points_;
  std::vector<double> side_;
  std::vector<std::uint32_t> seen_;  // per point, the pass that last gave it its side
  std::uint32_t pass_ = 0;
  std::vector<std::uint32_t> loops_, next_loops_;  // faces as loops of point numbers, one after the other
  std::vector<std::uint32_t> ends_, next_ends_;    // end of each loop
  std::vector<std::uint8_t> kept_;                  // per point, for this plane
  std::vector<std::uint64_t> crossing_keys_;        // edges the plane crosses, by their ends' numbers
  std::vector<std::uint32_t> crossing_points_;      // and the point it crosses them at
  std::vector<std::array<std::uint32_t, 2>> cap_;  // edges of the closing face, from -> to
  std::vector<std::uint8_t> cap_used_;
};

// A rough plane settles a body only by more than this fraction of the sizes involved (the frame's
// extent, the body's largest coordinate, the plane's offset) beyond its own bounds: it covers the
// cut's tolerance on the sides (plane_coincidence, 2^-50 of them), the slack of a precise plane's
// plain sides (2^-48, kPlainSlack in polyhedron_clip.cpp) and the rounding of the body's extreme
// sides and of its box, with a margin of four.
inline constexpr double kSettleFraction = 0x1p-45;

inline PolyhedronClip::Settled PolyhedronClip::settle(const RoughPlane& rough, double extent) const {
  const Point3& n = rough.plane.normal;
  const double offset = rough.plane.offset;
  // The side of the box's centre and how far the box reaches to either side of the plane.
  const double centre = n[0] * body_centre_[0] + n[1] * body_centre_[1] + n[2] * body_centre_[2] - offset;
  const double reach = std::abs(n[0]) * body_half_[0] + std::abs(n[1]) * body_half_[1] + std::abs(n[2]) * body_half_[2];
  const double margin = rough.error + 2.0 * rough.tilt * largest_ +
                        kSettleFraction * (extent + largest_ + std::abs(offset) + rough.error);
  // Not a number anywhere leaves the plane in doubt.
  if (centre + reach < -margin) return Settled::kKept;
  if (centre - reach > margin) return Settled::kEmpty;
  return Settled::kInDoubt;
}

template <class Rough, class Carry>
double PolyhedronClip::cut_volume(std::size_t count, const Rough& rough, const Carry& carry, double extent) {
  if (body_ends_.empty()) return 0.0;
  if (!box_known_) know_box();
  carried_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    switch (settle(rough(k), extent)) {
      case Settled::kKept:
        break;
      case Settled::kEmpty:
        return 0.0;
      case Settled::kInDoubt:
        carried_.push_back(&carry(k));
        break;
    }
  }
  return cut_volume_by(carried_, extent);
}

}  // namespace velkran::geometry
