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
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "geometry/polyhedron.h"

namespace velkran::geometry {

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

 private:
  void cut();
  std::uint32_t crossing(std::uint32_t u, std::uint32_t w);

  // As loaded.
  std::vector<Point3> body_points_;
  std::vector<std::uint32_t> body_loops_, body_ends_;
  double largest_ = 0.0;
  double body_volume_ = 0.0;  // not-a-number until needed
  std::vector<std::int64_t> renumber_;

  // While cutting.
  std::vector<std::uint32_t> cutting_;
  std::vector<Point3> points_;
  std::vector<double> side_;
  std::vector<std::uint32_t> loops_, next_loops_;  // faces as loops of point numbers, one after the other
  std::vector<std::uint32_t> ends_, next_ends_;    // end of each loop
  std::vector<std::uint8_t> kept_;                  // per point, for this plane
  std::vector<std::uint64_t> crossing_keys_;        // edges the plane crosses, by their ends' numbers
  std::vector<std::uint32_t> crossing_points_;      // and the point it crosses them at
  std::vector<std::array<std::uint32_t, 2>> cap_;  // edges of the closing face, from -> to
  std::vector<std::uint8_t> cap_used_;
};

}  // namespace velkran::geometry
