// Tetrahedra, their planes and boxes, and the part of a tetrahedron inside a convex region given
// by planes, as a volume: the tetrahedron is cut as a closed polyhedron (polyhedron_clip.h), so
// its volume stays meaningful when a plane runs through a face, an edge or a corner (the
// conservative transfer meets these all the time: cells that share faces).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "geometry/polyhedron.h"
#include "geometry/polyhedron_clip.h"

namespace velkran::geometry {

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

// The four face planes (unit normals), each keeping the side of the corner opposite its face, so
// that together they keep the tetrahedron whatever its orientation. Meant for tetrahedra that are
// not flat: a corner within rounding of its opposite face could be put on either side.
std::array<Plane, 4> tetrahedron_planes(const Tetrahedron& t);

// The four face planes (as tetrahedron_planes) as every tetrahedron with the face computes them
// (polyhedron::shared_face_normal), each carried by a corner of its face: a face two tetrahedra
// share, as the same three points, gives both one plane turned over. The orientation is taken from
// the corners' differences to the first, so it keeps the rounding of the tetrahedron's size.
std::array<AnchoredPlane, 4> shared_tetrahedron_planes(const Tetrahedron& t);
// The same where the caller has the orientation: `outwards` when tetrahedron_det(t) > 0.
std::array<AnchoredPlane, 4> shared_tetrahedron_planes(const Tetrahedron& t, bool outwards);

// Scratch of the cutting, kept by loops that cut many tetrahedra so that, once grown, they cut
// without allocating.
struct TetrahedronClipBuffers {
  PolyhedronClip clip;
};

// The volume of the part of `t` on the kept side of every plane, never negative up to rounding
// (a flat or not-a-number tetrahedron gives 0), cut as a closed polyhedron (polyhedron_clip.h):
// planes that keep every corner are passed over, a plane with every corner beyond it gives 0 at
// once, and uncut the result is |tetrahedron_det(t)| / 6 exactly.
double clipped_tetrahedron_volume(const Tetrahedron& t, std::span<const Plane> planes, TetrahedronClipBuffers& b);

}  // namespace velkran::geometry
