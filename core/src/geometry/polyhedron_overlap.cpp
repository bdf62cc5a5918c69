#include "geometry/polyhedron_overlap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/frame.h"
#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

// Unit normals this close to (anti-)parallel may belong to one plane.
constexpr double kParallel = 0.9999999999;

// How a face of one polyhedron and a face of the other lie on one plane.
enum Shared : std::uint8_t { kApart = 0, kSameSide = 1, kBackToBack = 2 };

inline double side_of(const Plane& pl, const Point3& p) {
  return pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.offset;
}

// Whether every corner of face f of p lies within eps of the plane.
bool face_on_plane(const PolyhedronView& p, std::size_t f, const Plane& pl, double eps) {
  for (const auto k : p.face(f)) {
    if (!(std::abs(side_of(pl, p.points[k])) <= eps)) return false;
  }
  return true;
}

// Faces f of t and g of s lie on one plane when their normals are parallel or opposite and the
// corners of one of them lie on the other's plane to rounding. One of the two suffices: the
// plane of a small face, tilted by its own rounding, may leave the far corners of a large face
// beyond eps, while the small face lies on the large one's plane wherever the two meet.
Shared shared_plane(const PolyhedronView& t, std::size_t f, const PolyhedronView& s, std::size_t g, double eps) {
  const Plane &pf = t.planes[f], &pg = s.planes[g];
  const double c = dot(pg.normal, pf.normal);
  if (!(std::abs(c) > kParallel)) return kApart;
  if (!face_on_plane(s, g, pf, eps) && !face_on_plane(t, f, pg, eps)) return kApart;
  return c > 0.0 ? kSameSide : kBackToBack;
}

void face_points(const PolyhedronView& p, std::size_t f, std::vector<Point3>& out) {
  out.clear();
  for (const auto k : p.face(f)) out.push_back(p.points[k]);
}

// The signed cones from r to the fan of the polygon.
double cones(std::span<const Point3> poly, const Point3& r) {
  double v = 0.0;
  if (poly.size() < 3) return v;
  const Point3 a = sub(poly[0], r);
  for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
    v += dot(cross(sub(poly[k], r), sub(poly[k + 1], r)), a) / 6.0;
  }
  return v;
}

inline bool is_zero(const Point3& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

// The polyhedron moved by `shift`: its points, and its planes with offsets n.(x - shift) = o
// turned into n.x = o + n.shift.
PolyhedronView moved(const PolyhedronView& p, const Point3& shift, OverlapBuffers& b) {
  if (is_zero(shift)) return p;
  b.moved_points.clear();
  for (const auto& q : p.points) b.moved_points.push_back(add(q, shift));
  b.moved_planes.clear();
  for (const auto& pl : p.planes) b.moved_planes.push_back({pl.normal, pl.offset + dot(pl.normal, shift)});
  PolyhedronView v = p;
  v.points = b.moved_points;
  v.planes = b.moved_planes;
  return v;
}

Tetrahedron moved(const Tetrahedron& t, const Point3& shift) {
  return {add(t[0], shift), add(t[1], shift), add(t[2], shift), add(t[3], shift)};
}

// Whether some plane of `a` has every point of `b` strictly beyond eps: the two are then apart
// (for convex `a`), and clipping could only produce slivers of rounding noise.
bool separated(std::span<const Plane> planes, std::span<const Point3> points, double eps) {
  for (const Plane& pl : planes) {
    bool all_beyond = !points.empty();
    for (const auto& p : points) {
      if (!(side_of(pl, p) > eps)) {
        all_beyond = false;
        break;
      }
    }
    if (all_beyond) return true;
  }
  return false;
}

// Whether the face's points all lie within eps of one line (or of one point). Lengths are
// compared, not their squares or fourth powers, which would underflow for cells whose volumes are
// still normal numbers.
bool collapsed(const PolyhedronView& p, std::span<const std::uint64_t> face, double eps) {
  const Point3& a = p.points[face[0]];
  Point3 far{0.0, 0.0, 0.0};
  double far_length = 0.0;
  for (const auto k : face) {
    const Point3 d = sub(p.points[k], a);
    const double length = std::hypot(std::hypot(d[0], d[1]), d[2]);
    if (!std::isfinite(length)) return false;
    if (length > far_length) {
      far_length = length;
      far = d;
    }
  }
  if (far_length <= eps) return true;
  for (const auto k : face) {
    const Point3 c = cross(sub(p.points[k], a), far);  // |c| / |far|: the distance to the line
    if (!(std::hypot(std::hypot(c[0], c[1]), c[2]) <= eps * far_length)) return false;
  }
  return true;
}

Box3 points_box(std::span<const Point3> points) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Box3 b{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& q : points) {
    for (int a = 0; a < 3; ++a) {
      b.lo[a] = std::min(b.lo[a], q[a]);
      b.hi[a] = std::max(b.hi[a], q[a]);
    }
  }
  return b;
}

}  // namespace

void PolyhedronSet::push(const Polyhedron& p) {
  Cell c{};
  c.filled = true;
  c.point_begin = points_.size();
  points_.insert(points_.end(), p.points.begin(), p.points.end());
  c.point_end = points_.size();
  c.face_begin = face_ends_.size();
  c.position_begin = positions_.size();
  p.faces.for_each_row([&](std::span<const std::uint64_t> face) {
    for (const auto k : face) mesh::check_index(k, p.points.size(), "face position");
    positions_.insert(positions_.end(), face.begin(), face.end());
    face_ends_.push_back(positions_.size() - c.position_begin);
  });
  c.face_end = face_ends_.size();
  c.position_end = positions_.size();
  const std::vector<Plane> planes = p.planes();
  planes_.insert(planes_.end(), planes.begin(), planes.end());
  cells_.push_back(c);

  // A cell whose faces all point inwards (an element listed in the mirrored node order) would
  // keep the outside of every plane: turn it outwards.
  const PolyhedronView v = view(cells_.size() - 1);
  Point3 apex{0.0, 0.0, 0.0};
  for (const auto& q : v.points) apex = {apex[0] + q[0], apex[1] + q[1], apex[2] + q[2]};
  const auto n = static_cast<double>(v.points.size());
  apex = {apex[0] / n, apex[1] / n, apex[2] / n};
  double signed_volume = 0.0;
  std::vector<Point3> face;
  for (std::size_t f = 0; f < v.num_faces(); ++f) {
    face_points(v, f, face);
    signed_volume += cones(face, apex);
  }
  if (signed_volume < 0.0) {
    for (auto it = planes_.begin() + static_cast<std::ptrdiff_t>(c.face_begin); it != planes_.end(); ++it) {
      it->normal = {-it->normal[0], -it->normal[1], -it->normal[2]};
      it->offset = -it->offset;
    }
    std::uint64_t begin = c.position_begin;
    for (std::size_t f = c.face_begin; f < c.face_end; ++f) {
      const std::uint64_t end = c.position_begin + face_ends_[f];
      std::reverse(positions_.begin() + static_cast<std::ptrdiff_t>(begin), positions_.begin() + static_cast<std::ptrdiff_t>(end));
      begin = end;
    }
  }
}

void PolyhedronSet::pop() {
  if (cells_.empty()) return;
  const Cell& c = cells_.back();
  points_.resize(c.point_begin);
  planes_.resize(c.face_begin);
  face_ends_.resize(c.face_begin);
  positions_.resize(c.position_begin);
  cells_.pop_back();
}

void PolyhedronSet::push_empty() {
  const std::uint64_t p = points_.size(), f = face_ends_.size(), q = positions_.size();
  cells_.push_back({p, p, f, f, q, q, false});
}

void PolyhedronSet::append(const PolyhedronSet& other) {
  const std::uint64_t dp = points_.size(), df = face_ends_.size(), dq = positions_.size();
  for (Cell c : other.cells_) {
    c.point_begin += dp;
    c.point_end += dp;
    c.face_begin += df;
    c.face_end += df;
    c.position_begin += dq;
    c.position_end += dq;
    cells_.push_back(c);
  }
  points_.insert(points_.end(), other.points_.begin(), other.points_.end());
  planes_.insert(planes_.end(), other.planes_.begin(), other.planes_.end());
  face_ends_.insert(face_ends_.end(), other.face_ends_.begin(), other.face_ends_.end());
  positions_.insert(positions_.end(), other.positions_.begin(), other.positions_.end());
}

void PolyhedronSet::clear() {
  cells_.clear();
  points_.clear();
  planes_.clear();
  face_ends_.clear();
  positions_.clear();
}

PolyhedronView PolyhedronSet::view(std::size_t i) const {
  mesh::check_index(i, cells_.size(), "polyhedron");
  const Cell& c = cells_[i];
  return {std::span<const Point3>(points_).subspan(c.point_begin, c.point_end - c.point_begin),
          std::span<const Plane>(planes_).subspan(c.face_begin, c.face_end - c.face_begin),
          std::span<const std::uint64_t>(face_ends_).subspan(c.face_begin, c.face_end - c.face_begin),
          std::span<const std::uint64_t>(positions_).subspan(c.position_begin, c.position_end - c.position_begin)};
}

double overlap_volume(const PolyhedronView& t, const PolyhedronView& stored, const Point3& shift, OverlapBuffers& buffers) {
  const PolyhedronView s = moved(stored, shift, buffers);
  double largest = 0.0;
  for (const auto pts : {t.points, s.points}) {
    for (const auto& p : pts) largest = std::max({largest, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
  }
  const double eps = largest * kEpsFraction;
  if (separated(t.planes, s.points, eps) || separated(s.planes, t.points, eps)) return 0.0;

  const std::size_t nt = t.num_faces(), ns = s.num_faces();
  auto& shared = buffers.shared;
  shared.resize(nt * ns);
  for (std::size_t f = 0; f < nt; ++f) {
    for (std::size_t g = 0; g < ns; ++g) shared[f * ns + g] = shared_plane(t, f, s, g, eps);
  }

  Point3 r{0.0, 0.0, 0.0};
  for (const auto& p : t.points) {
    r[0] += p[0];
    r[1] += p[1];
    r[2] += p[2];
  }
  const auto count = static_cast<double>(t.points.size());
  r = {r[0] / count, r[1] / count, r[2] / count};

  double v = 0.0;
  for (std::size_t f = 0; f < nt; ++f) {
    const auto row = std::span<const std::uint8_t>(shared).subspan(f * ns, ns);
    if (std::find(row.begin(), row.end(), kBackToBack) != row.end()) continue;
    buffers.planes.clear();
    for (std::size_t g = 0; g < ns; ++g) {
      if (row[g] != kSameSide) buffers.planes.push_back(s.planes[g]);
    }
    face_points(t, f, buffers.face);
    if (polyhedron::clip_face_into(buffers.face, buffers.planes, eps, buffers.clip)) v += cones(buffers.clip.work, r);
  }
  for (std::size_t g = 0; g < ns; ++g) {
    bool lies_on_t = false;
    for (std::size_t f = 0; f < nt && !lies_on_t; ++f) lies_on_t = shared[f * ns + g] != kApart;
    if (lies_on_t) continue;
    face_points(s, g, buffers.face);
    if (polyhedron::clip_face_into(buffers.face, t.planes, eps, buffers.clip)) v += cones(buffers.clip.work, r);
  }
  return std::abs(v);
}

bool convex_with_planar_faces(const PolyhedronView& p) {
  double largest = 0.0;
  for (const auto& q : p.points) largest = std::max({largest, std::abs(q[0]), std::abs(q[1]), std::abs(q[2])});
  const double eps = largest * kEpsFraction;
  for (std::size_t f = 0; f < p.num_faces(); ++f) {
    const auto face = p.face(f);
    if (face.size() < 3) continue;
    const Plane& pl = p.planes[f];
    if (!(std::isfinite(pl.normal[0]) && std::isfinite(pl.normal[1]) && std::isfinite(pl.normal[2]))) {
      if (collapsed(p, face, eps)) continue;
      return false;
    }
    for (const auto k : face) {
      if (!(std::abs(side_of(pl, p.points[k])) <= eps)) return false;
    }
    for (const auto& q : p.points) {
      if (!(side_of(pl, q) <= eps)) return false;
    }
  }
  return true;
}

void ClippingTetrahedra::assign(std::span<const SignedTetrahedron> tets) {
  tetrahedra = tets;
  planes.clear();
  boxes.clear();
  constexpr double inf = std::numeric_limits<double>::infinity();
  box = {{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& t : tets) {
    planes.push_back(tetrahedron_planes(t.corners));
    boxes.push_back(box_of(t.corners));
    for (int a = 0; a < 3; ++a) {
      box.lo[a] = std::min(box.lo[a], boxes.back().lo[a]);
      box.hi[a] = std::max(box.hi[a], boxes.back().hi[a]);
    }
  }
}

double overlap_volume(const ClippingTetrahedra& t, std::span<const SignedTetrahedron> s, const Point3& shift,
                      OverlapBuffers& buffers) {
  double v = 0.0;
  for (const auto& sigma : s) {
    const Tetrahedron corners = moved(sigma.corners, shift);
    const Box3 b = box_of(corners);
    if (!boxes_overlap(b, t.box)) continue;
    for (std::size_t i = 0; i < t.tetrahedra.size(); ++i) {
      if (!boxes_overlap(b, t.boxes[i])) continue;
      v += sigma.sign * t.tetrahedra[i].sign * clipped_tetrahedron_volume(corners, t.planes[i], buffers.tetrahedra);
    }
  }
  return v;
}

double overlap_volume(std::span<const SignedTetrahedron> t, const PolyhedronView& stored, const Point3& shift,
                      OverlapBuffers& buffers) {
  const PolyhedronView convex = moved(stored, shift, buffers);
  const Box3 box = points_box(convex.points);
  double v = 0.0;
  for (const auto& tau : t) {
    if (boxes_overlap(box_of(tau.corners), box)) {
      v += tau.sign * clipped_tetrahedron_volume(tau.corners, convex.planes, buffers.tetrahedra);
    }
  }
  return v;
}

}  // namespace velkran::geometry
