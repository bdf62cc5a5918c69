#include "geometry/polyhedron_clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry/frame.h"
#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

// Beyond the plane; a not-a-number side counts as kept.
inline bool beyond(double side) { return side > 0.0; }


// What a plane does to `count` points, `side(k)` the side value of the k-th: keeps them all (every
// side within `rounding` of the kept side), leaves none (every side within `rounding` of beyond),
// or cuts.
enum class Verdict { kKeep, kEmpty, kCut };

template <class Side>
Verdict verdict(std::size_t count, const Side& side, double rounding) {
  bool keep = true, empty = true;
  for (std::size_t k = 0; k < count; ++k) {
    const double s = side(k);
    keep &= !(s > rounding);
    empty &= s >= -rounding;  // not-a-number: not beyond
  }
  if (empty) return Verdict::kEmpty;
  return keep ? Verdict::kKeep : Verdict::kCut;
}

// How far the plain side of a precise plane (its unit normal and offset rounded, the dot product
// in doubles) can lie from its precise side, in units of |n|_1 L + |offset| for points whose
// coordinates reach L: a few roundings of each term (the normal's and the offset's own, the
// products', the sums', the precise side's), with a margin of two.
constexpr double kPlainSlack = 0x1p-48;

// What the plane does to `count` points, `point(k)` the k-th, whose coordinates reach `largest`:
// as `verdict` on the sides; for a precise plane on the plain sides where they are further than
// their slack from every bound, which settles most planes of a large cell, those that pass far
// from the body, and on the precise sides otherwise.
template <class PointAt>
Verdict judge(const CutPlane& pl, std::size_t count, const PointAt& point, double rounding, double largest) {
  const Plane& plain = pl.plane;
  if (!pl.precise) return verdict(count, [&](std::size_t k) { return plain.side(point(k)); }, rounding);
  const Point3& n = plain.normal;
  const double slack = kPlainSlack * ((std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2])) * largest + std::abs(plain.offset));
  // Not a number fails every test below, and leaves the answer to the precise sides.
  bool all_not_beyond_inside = true, some_inside = false, all_kept = true, some_beyond = false;
  for (std::size_t k = 0; k < count; ++k) {
    const double s = plain.side(point(k));
    all_not_beyond_inside &= s >= slack - rounding;
    some_inside |= s < -rounding - slack;
    all_kept &= s <= rounding - slack;
    some_beyond |= s > rounding + slack;
  }
  if (all_not_beyond_inside) return Verdict::kEmpty;
  if (some_inside && all_kept) return Verdict::kKeep;
  if (some_inside && some_beyond) return Verdict::kCut;
  return verdict(count, [&](std::size_t k) { return pl.precise_side(point(k)); }, rounding);
}

using Vector2 = std::array<error_free::Double2, 3>;  // to twice the precision

Vector2 difference(const Point3& p, const Point3& o) {
  return {error_free::difference(p[0], o[0]), error_free::difference(p[1], o[1]), error_free::difference(p[2], o[2])};
}

Vector2 precise_cross(const Vector2& a, const Vector2& b) {
  using error_free::negated;
  using error_free::product;
  using error_free::sum;
  return {sum(product(a[1], b[2]), negated(product(a[2], b[1]))), sum(product(a[2], b[0]), negated(product(a[0], b[2]))),
          sum(product(a[0], b[1]), negated(product(a[1], b[0])))};
}

// The precise Newell normal of the k points at(0) ... at(k - 1), along their walk.
template <class At>
Vector2 precise_newell(std::size_t k, const At& at) {
  Vector2 n{};
  if (k < 3) return n;
  const polyhedron::FaceWalk w = polyhedron::face_walk(k, at);
  const auto walk = [&](std::size_t i) -> const Point3& { return at(w.position(i, k)); };
  const Point3& o = walk(0);
  Vector2 a = difference(walk(1), o);
  for (std::size_t i = 2; i < k; ++i) {
    const Vector2 b = difference(walk(i), o);
    const Vector2 c = precise_cross(a, b);
    for (int axis = 0; axis < 3; ++axis) n[axis] = error_free::sum(n[axis], c[axis]);
    a = b;
  }
  if (!w.forward) {
    for (auto& v : n) v = error_free::negated(v);
  }
  return n;
}

PreciseNormal precise_normal(const Vector2& n) {
  return {{n[0].hi, n[1].hi, n[2].hi}, {n[0].lo, n[1].lo, n[2].lo}, 1.0 / std::hypot(std::hypot(n[0].hi, n[1].hi), n[2].hi)};
}

}  // namespace

PreciseNormal precise_face_normal(std::span<const Point3> points, std::span<const std::uint64_t> face) {
  return precise_normal(precise_newell(face.size(), [&](std::size_t i) -> const Point3& { return points[face[i]]; }));
}

PreciseNormal precise_face_normal(std::span<const Point3> face) {
  return precise_normal(precise_newell(face.size(), [&](std::size_t i) -> const Point3& { return face[i]; }));
}

void carry_precisely(CutPlane& out, const PreciseNormal& normal, bool inward, const Point3& anchor, const Point3& origin) {
  const double turn = inward ? -1.0 : 1.0;
  const Vector2 n{error_free::Double2{turn * normal.hi[0], turn * normal.lo[0]},
                  error_free::Double2{turn * normal.hi[1], turn * normal.lo[1]},
                  error_free::Double2{turn * normal.hi[2], turn * normal.lo[2]}};
  const Vector2 a = difference(anchor, origin);
  error_free::Double2 offset;
  for (int axis = 0; axis < 3; ++axis) offset = error_free::sum(offset, error_free::product(n[axis], a[axis]));
  out.precise = true;
  out.normal_hi = {n[0].hi, n[1].hi, n[2].hi};
  out.normal_lo = {n[0].lo, n[1].lo, n[2].lo};
  out.offset_hi = offset.hi;
  out.offset_lo = offset.lo;
  out.scale = normal.scale;
  out.plane = {{n[0].hi * out.scale, n[1].hi * out.scale, n[2].hi * out.scale}, offset.hi * out.scale};
}

namespace {

// The largest absolute coordinate of the points (0 for none).
double largest_coordinate(const std::vector<Point3>& points) {
  double largest = 0.0;
  for (const auto& p : points) largest = std::max({largest, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
  return largest;
}


// The volume of a closed surface: the cones from one of its points to the fans of its faces.
double cones(const std::vector<Point3>& points, const std::vector<std::uint32_t>& loops, const std::vector<std::uint32_t>& ends) {
  const Point3 r = points[loops[0]];
  double v = 0.0;
  std::uint32_t begin = 0;
  for (const std::uint32_t end : ends) {
    const Point3 a = sub(points[loops[begin]], r);
    for (std::uint32_t k = begin + 1; k + 1 < end; ++k) {
      v += dot(a, cross(sub(points[loops[k]], r), sub(points[loops[k + 1]], r)));
    }
    begin = end;
  }
  return v / 6.0;
}

}  // namespace

void PolyhedronClip::load(std::span<const Point3> points, std::span<const std::uint64_t> positions,
                          std::span<const std::uint64_t> face_ends) {
  body_points_.clear();
  body_loops_.clear();
  body_ends_.clear();
  renumber_.assign(points.size(), -1);
  std::uint64_t begin = 0;
  for (const std::uint64_t end : face_ends) {
    if (end < begin || end > positions.size()) mesh::stop("polyhedron clip: face ends out of order");
    if (end - begin >= 3) {
      for (std::uint64_t k = begin; k < end; ++k) {
        const std::uint64_t p = positions[k];
        mesh::check_index(p, points.size(), "face position");
        if (renumber_[p] < 0) {
          renumber_[p] = static_cast<std::int64_t>(body_points_.size());
          body_points_.push_back(points[p]);
        }
        body_loops_.push_back(static_cast<std::uint32_t>(renumber_[p]));
      }
      body_ends_.push_back(static_cast<std::uint32_t>(body_loops_.size()));
    }
    begin = end;
  }
  largest_ = largest_coordinate(body_points_);
  box_known_ = false;
  body_volume_ = std::numeric_limits<double>::quiet_NaN();
}

void PolyhedronClip::load(const Tetrahedron& t) {
  body_points_.assign(t.begin(), t.end());
  const double det = tetrahedron_det(t);
  body_loops_.clear();
  body_ends_.clear();
  for (const auto& f : kTetrahedronFaces) {
    if (det > 0.0) {
      body_loops_.insert(body_loops_.end(), {f[0], f[1], f[2]});
    } else {
      body_loops_.insert(body_loops_.end(), {f[0], f[2], f[1]});
    }
    body_ends_.push_back(static_cast<std::uint32_t>(body_loops_.size()));
  }
  largest_ = largest_coordinate(body_points_);
  box_known_ = false;
  body_volume_ = std::numeric_limits<double>::quiet_NaN();
}

void PolyhedronClip::know_box() {
  // The centre and half sides of the box of the body's points: every point lies within the half
  // sides of the centre, up to a rounding of their coordinates.
  Point3 lo = body_points_.empty() ? Point3{0.0, 0.0, 0.0} : body_points_[0], hi = lo;
  for (const auto& p : body_points_) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  for (int a = 0; a < 3; ++a) {
    body_centre_[a] = 0.5 * (lo[a] + hi[a]);
    body_half_[a] = 0.5 * (hi[a] - lo[a]);
  }
  box_known_ = true;
}

double PolyhedronClip::clipped_volume(std::span<const Plane> planes, double extent) {
  plain_.resize(planes.size());
  for (std::size_t k = 0; k < planes.size(); ++k) {
    plain_[k].plane = planes[k];
    plain_[k].precise = false;
  }
  return cut_volume(plain_, extent);
}

double PolyhedronClip::cut_volume(std::span<const CutPlane> planes, double extent) {
  return cut_by(planes.size(), [&](std::size_t k) -> const CutPlane& { return planes[k]; }, extent);
}

double PolyhedronClip::cut_volume_by(std::span<const CutPlane* const> planes, double extent) {
  return cut_by(planes.size(), [&](std::size_t k) -> const CutPlane& { return *planes[k]; }, extent);
}

template <class PlaneAt>
double PolyhedronClip::cut_by(std::size_t count, const PlaneAt& plane, double extent) {
  if (body_ends_.empty()) return 0.0;
  // The planes that cut the loaded body; every later point lies in its hull, so a plane that
  // keeps the body keeps every later piece.
  cutting_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const CutPlane& pl = plane(k);
    const auto point = [&](std::size_t i) -> const Point3& { return body_points_[i]; };
    // The side of a point on the plane comes out within a few roundings of L + |o|.
    switch (judge(pl, body_points_.size(), point, plane_coincidence(extent, pl.plane.offset), largest_)) {
      case Verdict::kEmpty:
        return 0.0;
      case Verdict::kCut:
        cutting_.push_back(static_cast<std::uint32_t>(k));
        break;
      case Verdict::kKeep:
        break;
    }
  }

  if (cutting_.empty()) {
    if (std::isnan(body_volume_)) body_volume_ = cones(body_points_, body_loops_, body_ends_);
    return body_volume_;
  }
  points_ = body_points_;
  loops_ = body_loops_;
  ends_ = body_ends_;
  for (std::size_t c = 0; c < cutting_.size(); ++c) {
    const CutPlane& pl = plane(cutting_[c]);
    side_.resize(points_.size());
    if (pl.precise) {
      // Only the points of the loops: earlier cuts leave points no face uses, and a precise side
      // is dear.
      seen_.resize(points_.size(), 0);
      if (++pass_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        pass_ = 1;
      }
      for (const std::uint32_t u : loops_) {
        if (seen_[u] == pass_) continue;
        seen_[u] = pass_;
        side_[u] = pl.precise_side(points_[u]);
      }
    } else {
      for (std::size_t i = 0; i < points_.size(); ++i) side_[i] = pl.plane.side(points_[i]);
    }
    if (c > 0) {  // the first plane cuts the loaded body, as found above
      // Only the points of the loops count: earlier cuts leave points no face uses.
      const auto side = [&](std::size_t k) { return side_[loops_[k]]; };
      const Verdict v = verdict(loops_.size(), side, plane_coincidence(extent, pl.plane.offset));
      if (v == Verdict::kEmpty) return 0.0;
      if (v == Verdict::kKeep) continue;
    }
    cut();
    if (loops_.empty()) return 0.0;
  }
  return cones(points_, loops_, ends_);
}

std::uint32_t PolyhedronClip::crossing(std::uint32_t u, std::uint32_t w) {
  const std::uint32_t low = std::min(u, w), high = std::max(u, w);
  const std::uint64_t key = (static_cast<std::uint64_t>(low) << 32) | high;
  std::size_t found = crossing_keys_.size();
  for (std::size_t c = 0; c < crossing_keys_.size(); ++c) found = crossing_keys_[c] == key ? c : found;
  if (found < crossing_keys_.size()) return crossing_points_[found];
  const double sl = side_[low], sh = side_[high];
  const double t = sl / (sl - sh);  // one side > 0, the other <= 0: t in [0, 1]
  const Point3 p = points_[low], q = points_[high];
  const auto n = static_cast<std::uint32_t>(points_.size());
  points_.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])});
  crossing_keys_.push_back(key);
  crossing_points_.push_back(n);
  return n;
}

// Cuts the working body by the plane whose sides `side_` holds.
void PolyhedronClip::cut() {
  kept_.resize(side_.size());
  for (std::size_t i = 0; i < side_.size(); ++i) kept_[i] = !beyond(side_[i]);
  next_loops_.resize(2 * loops_.size());  // each entry of a loop gives at most two
  next_ends_.clear();
  crossing_keys_.clear();
  crossing_points_.clear();
  cap_.clear();
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::size_t count = 0;
  std::uint32_t begin = 0;
  for (const std::uint32_t end : ends_) {
    const std::size_t start = count;
    // Along the loop, leaving the kept side at x and coming back at y gives the edge x -> y on
    // the plane; the closing face runs along it the other way, y -> x. A loop that comes back
    // before it first leaves closes that edge with its last leaving.
    std::uint32_t leaving = kNone, first_back = kNone;
    for (std::uint32_t k = begin; k < end; ++k) {
      const std::uint32_t u = loops_[k], w = loops_[k + 1 == end ? begin : k + 1];
      const bool u_in = kept_[u], w_in = kept_[w];
      if (u_in) next_loops_[count++] = u;
      if (u_in != w_in) {
        const std::uint32_t x = crossing(u, w);
        next_loops_[count++] = x;
        if (u_in) {
          leaving = x;
        } else if (leaving != kNone) {
          cap_.push_back({x, leaving});
          leaving = kNone;
        } else {
          first_back = x;
        }
      }
    }
    begin = end;
    if (leaving != kNone && first_back != kNone) cap_.push_back({first_back, leaving});
    if (count == start) continue;  // the whole face is beyond the plane
    next_ends_.push_back(static_cast<std::uint32_t>(count));
  }
  next_loops_.resize(count);

  // The closing face: its edges chained into loops (one for a convex cut; rounding may split it).
  cap_used_.assign(cap_.size(), 0);
  for (std::size_t first = 0; first < cap_.size(); ++first) {
    if (cap_used_[first]) continue;
    const auto start = static_cast<std::uint32_t>(next_loops_.size());
    std::size_t e = first;
    while (true) {
      cap_used_[e] = 1;
      next_loops_.push_back(cap_[e][0]);
      const std::uint32_t to = cap_[e][1];
      if (to == cap_[first][0]) break;
      std::size_t next = cap_.size();
      for (std::size_t f = 0; f < cap_.size(); ++f) {
        if (!cap_used_[f] && cap_[f][0] == to) {
          next = f;
          break;
        }
      }
      if (next == cap_.size()) break;
      e = next;
    }
    if (next_loops_.size() - start < 3) {
      next_loops_.resize(start);  // two edges back and forth: nothing to close
    } else {
      next_ends_.push_back(static_cast<std::uint32_t>(next_loops_.size()));
    }
  }
  std::swap(loops_, next_loops_);
  std::swap(ends_, next_ends_);
}

}  // namespace velkran::geometry
