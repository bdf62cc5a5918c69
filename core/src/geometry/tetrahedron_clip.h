// The part of a tetrahedron inside a convex region given by planes, as a volume. The tetrahedron
// is cut as a closed polyhedron, plane after plane: each face loses its part beyond the plane, and
// the cut adds the face that closes it again. Whatever the planes, what is kept is a closed
// surface, so its volume stays meaningful when a plane runs through a face, an edge or a corner
// (the conservative transfer meets these all the time: cells that share faces). The points a cut
// makes are shared by the two faces of their edge, so the faces stay stitched together.
//
// A point is kept when n.p - o <= 0 (the kept side of `Plane`); a plane with a not-a-number
// normal keeps everything, as in the face clipping of polyhedron.h.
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

// A tetrahedron counted with a sign (+1 or -1): a cell as the signed sum of such tetrahedra.
struct SignedTetrahedron {
  Tetrahedron corners;
  double sign;
};

struct Box3 {
  Point3 lo, hi;
};

inline Box3 box_of(const Tetrahedron& t) {
  Box3 b{t[0], t[0]};
  for (int k = 1; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) {
      if (t[k][a] < b.lo[a]) b.lo[a] = t[k][a];
      if (t[k][a] > b.hi[a]) b.hi[a] = t[k][a];
    }
  }
  return b;
}

// Whether the two boxes share some volume (boxes that only touch do not).
inline bool boxes_overlap(const Box3& a, const Box3& b) {
  return a.lo[0] < b.hi[0] && b.lo[0] < a.hi[0] && a.lo[1] < b.hi[1] && b.lo[1] < a.hi[1] && a.lo[2] < b.hi[2] &&
         b.lo[2] < a.hi[2];
}

// (p1 - p0) . ((p2 - p0) x (p3 - p0)): six times the signed volume, positive when p1, p2, p3 turn
// counter-clockwise seen from the side of their face away from p0.
inline double tetrahedron_det(const Tetrahedron& t) {
  return dot(sub(t[1], t[0]), cross(sub(t[2], t[0]), sub(t[3], t[0])));
}

// The four face planes (unit normals), each keeping the side of the corner opposite its face, so
// that together they keep the tetrahedron whatever its orientation. Meant for tetrahedra that are
// not flat: a corner within rounding of its opposite face could be put on either side.
std::array<Plane, 4> tetrahedron_planes(const Tetrahedron& t);

// Scratch lists of the cutting, kept by loops that cut many tetrahedra so that, once grown, they
// cut without allocating.
struct TetrahedronClipBuffers {
  std::vector<std::uint32_t> cutting;  // the planes with corners on both sides
  std::vector<Point3> points;
  std::vector<double> side;
  std::vector<std::uint32_t> loops, next_loops;  // faces as loops of point numbers, one after the other
  std::vector<std::uint32_t> ends, next_ends;    // end of each loop
  std::vector<std::array<std::uint32_t, 3>> crossings;  // (kept point, cut point, new point) of this plane
  std::vector<std::array<std::uint32_t, 2>> events;     // (new point, 1 when the loop leaves the kept side)
  std::vector<std::array<std::uint32_t, 2>> cap;        // edges of the closing face, from -> to
  std::vector<std::uint8_t> cap_used;
};

// The volume of the part of `t` on the kept side of every plane, never negative up to rounding
// (a flat or not-a-number tetrahedron gives 0). Planes that keep every corner are passed over; a
// plane with every corner beyond it gives 0 at once.
double clipped_tetrahedron_volume(const Tetrahedron& t, std::span<const Plane> planes, TetrahedronClipBuffers& b);

}  // namespace velkran::geometry
