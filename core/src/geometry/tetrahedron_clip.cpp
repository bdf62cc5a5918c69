/*
 * Derives a tetrahedron's four face planes and measures its volume clipped by planes.
 * tetrahedron_planes returns unit normals with offsets. shared_tetrahedron_planes returns normals
 * from polyhedron::shared_face_normal, each anchored at a face vertex. clipped_tetrahedron_volume
 * loads the tetrahedron into the caller's reusable clip buffer before clipping.
 */
#include "geometry/tetrahedron_clip.h"

#include <cmath>

namespace velkran::geometry {

std::array<Plane, 4> tetrahedron_planes(const Tetrahedron& t) {
  std::array<Plane, 4> out;
  for (int f = 0; f < 4; ++f) {
    const Point3 &a = t[kTetrahedronFaces[f][0]], &b = t[kTetrahedronFaces[f][1]], &c = t[kTetrahedronFaces[f][2]];
    const Point3& opposite = t[kTetrahedronFaces[f][3]];
    Point3 n = cross(sub(b, a), sub(c, a));
    // Flips the normal so that the opposite vertex has a non-positive projection, pointing the
    // normal away from it.
    if (dot(n, sub(opposite, a)) > 0.0) n = {-n[0], -n[1], -n[2]};
    // Nesting std::hypot avoids the overflow or underflow that squaring the components could
    // cause.
    const double w = 1.0 / std::hypot(std::hypot(n[0], n[1]), n[2]);
    n = {n[0] * w, n[1] * w, n[2] * w};
    // The offset dot(n, a) makes dot(n, x) equal it for any point x of the face plane.
    out[f] = {n, dot(n, a)};
  }
  return out;
}

std::array<AnchoredPlane, 4> shared_tetrahedron_planes(const Tetrahedron& t) {
  // outwards is true exactly when tetrahedron_det is positive.
  return shared_tetrahedron_planes(t, tetrahedron_det(t) > 0.0);
}

std::array<AnchoredPlane, 4> shared_tetrahedron_planes(const Tetrahedron& t, bool outwards) {
  std::array<AnchoredPlane, 4> out;
  for (int f = 0; f < 4; ++f) {
    const std::array<std::uint64_t, 3> face{kTetrahedronFaces[f][0], kTetrahedronFaces[f][1], kTetrahedronFaces[f][2]};
    const auto [n, m] = polyhedron::shared_face_normal(t, face);
    // m selects which face vertex anchors the plane, and the normal is negated when outwards is
    // false.
    out[f] = {outwards ? n : Point3{-n[0], -n[1], -n[2]}, t[face[m]]};
  }
  return out;
}

double clipped_tetrahedron_volume(const Tetrahedron& t, std::span<const Plane> planes, TetrahedronClipBuffers& b) {
  const double det = tetrahedron_det(t);
  // !(det != 0.0) rejects both zero and NaN, and isfinite rejects infinities, so such input
  // returns 0 without touching the buffer.
  if (!(det != 0.0) || !std::isfinite(det)) return 0.0;
  // load must come before clipped_volume, which works on the loaded state.
  b.clip.load(t);
  return b.clip.clipped_volume(planes);
}

}  // namespace velkran::geometry
