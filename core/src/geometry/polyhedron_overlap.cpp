#include "geometry/polyhedron_overlap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "geometry/frame.h"
#include "geometry/newell.h"
#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

// Whether a and b are the same doubles, bit for bit (a zero's sign too).
bool same_bits(const Point3& a, const Point3& b) {
  for (int k = 0; k < 3; ++k) {
    if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k])) return false;
  }
  return true;
}

// The signed cones from r to the fan of the face.
double cones(std::span<const Point3> points, std::span<const std::uint64_t> face, const Point3& r) {
  double v = 0.0;
  if (face.size() < 3) return v;
  const Point3 a = sub(points[face[0]], r);
  for (std::size_t k = 1; k + 1 < face.size(); ++k) {
    v += dot(cross(sub(points[face[k]], r), sub(points[face[k + 1]], r)), a) / 6.0;
  }
  return v;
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

Box3 empty_box() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return {{inf, inf, inf}, {-inf, -inf, -inf}};
}

void widen(Box3& b, const Point3& q) {
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = std::min(b.lo[a], q[a]);
    b.hi[a] = std::max(b.hi[a], q[a]);
  }
}

Box3 points_box(std::span<const Point3> points) {
  Box3 b = empty_box();
  for (const auto& q : points) widen(b, q);
  return b;
}

// The box moved by `shift` and widened by the rounding of the move, so that it still holds every
// point it held, moved.
Box3 moved(const Box3& b, const Point3& shift) {
  Box3 out;
  for (int a = 0; a < 3; ++a) {
    const double pad = coincidence_at(std::max(std::abs(b.lo[a]), std::abs(b.hi[a])) + std::abs(shift[a]));
    out.lo[a] = b.lo[a] + shift[a] - pad;
    out.hi[a] = b.hi[a] + shift[a] + pad;
  }
  return out;
}

Tetrahedron local(const Tetrahedron& t, const Point3& origin) {
  return {sub(t[0], origin), sub(t[1], origin), sub(t[2], origin), sub(t[3], origin)};
}

}  // namespace

void PolyhedronSet::push(const Polyhedron& p) {
  Cell c{};
  c.filled = true;
  c.frame = Frame3::of(p.points);
  const Point3 origin = c.frame.origin();
  c.point_begin = points_.size();
  bool moved_back = true;
  for (const auto& q : p.points) {
    points_.push_back(c.frame.local(q));
    moved_back &= same_bits(add(points_.back(), origin), q);
  }
  c.given_begin = kNone;
  if (!moved_back) {
    c.given_begin = given_.size();
    given_.insert(given_.end(), p.points.begin(), p.points.end());
  }
  c.point_end = points_.size();
  c.face_begin = face_ends_.size();
  c.position_begin = positions_.size();
  bool large_face = false;
  p.faces.for_each_row([&](std::span<const std::uint64_t> face) {
    for (const auto k : face) mesh::check_index(k, p.points.size(), "face position");
    positions_.insert(positions_.end(), face.begin(), face.end());
    face_ends_.push_back(positions_.size() - c.position_begin);
    const auto [n, m] = polyhedron::shared_face_normal(p.points, face);
    planes_.push_back(AnchoredPlane{n, p.points[face[m]]}.in_frame(origin));
    anchors_.push_back(static_cast<std::uint32_t>(m));
    large_face |= face.size() >= PolyhedronView::kKeptPreciseNormal;
  });
  c.tilt = std::numeric_limits<double>::quiet_NaN();
  c.face_end = face_ends_.size();
  c.position_end = positions_.size();
  c.precise_begin = kNone;
  if (large_face) {
    c.precise_begin = precise_.size();
    precise_.resize(precise_.size() + (c.face_end - c.face_begin));
    precise_state_.resize(precise_.size(), 0);
  }
  cells_.push_back(c);

  // A cell whose faces all point inwards (an element listed in the mirrored node order) would
  // keep the outside of every plane: turn it outwards.
  const PolyhedronView v = view(cells_.size() - 1);
  Point3 apex{0.0, 0.0, 0.0};
  for (const auto& q : v.points) apex = {apex[0] + q[0], apex[1] + q[1], apex[2] + q[2]};
  const auto count = static_cast<double>(v.points.size());
  apex = {apex[0] / count, apex[1] / count, apex[2] / count};
  double signed_volume = 0.0;
  for (std::size_t f = 0; f < v.num_faces(); ++f) signed_volume += cones(v.points, v.face(f), apex);
  if (signed_volume < 0.0) {
    for (auto it = planes_.begin() + static_cast<std::ptrdiff_t>(c.face_begin); it != planes_.end(); ++it) {
      it->normal = {-it->normal[0], -it->normal[1], -it->normal[2]};
      it->offset = -it->offset;
    }
    // A face's anchor is its position in the face, which the reversal moves: the plane must
    // still be carried through the same node, or it would not be the plane its neighbour sees.
    std::uint64_t begin = c.position_begin;
    for (std::size_t f = c.face_begin; f < c.face_end; ++f) {
      const std::uint64_t end = c.position_begin + face_ends_[f];
      std::reverse(positions_.begin() + static_cast<std::ptrdiff_t>(begin), positions_.begin() + static_cast<std::ptrdiff_t>(end));
      if (end > begin) anchors_[f] = static_cast<std::uint32_t>(end - begin - 1 - anchors_[f]);
      begin = end;
    }
  }
}

template <class F>
void PolyhedronSet::for_each_list(F&& f) {
  f(&PolyhedronSet::points_, &Sizes::points);
  f(&PolyhedronSet::planes_, &Sizes::faces);
  f(&PolyhedronSet::anchors_, &Sizes::faces);
  f(&PolyhedronSet::face_ends_, &Sizes::faces);
  f(&PolyhedronSet::positions_, &Sizes::positions);
  f(&PolyhedronSet::given_, &Sizes::given);
  f(&PolyhedronSet::precise_, &Sizes::precise);
  f(&PolyhedronSet::precise_state_, &Sizes::precise);
}

void PolyhedronSet::pop() {
  if (cells_.empty()) return;
  const Cell& c = cells_.back();
  Sizes to = sizes();
  to.points = c.point_begin;
  to.faces = c.face_begin;
  to.positions = c.position_begin;
  if (c.given_begin != kNone) to.given = c.given_begin;
  if (c.precise_begin != kNone) to.precise = c.precise_begin;
  for_each_list([&](auto list, auto size) { (this->*list).resize(to.*size); });
  cells_.pop_back();
}

void PolyhedronSet::push_empty() {
  const std::uint64_t p = points_.size(), f = face_ends_.size(), q = positions_.size();
  cells_.push_back({p, p, f, f, kNone, kNone, q, q, Frame3(), 0.0, false});
}

void PolyhedronSet::append(const PolyhedronSet& other) {
  const std::uint64_t dp = points_.size(), df = face_ends_.size(), dq = positions_.size(), dg = given_.size(),
                      dn = precise_.size();
  for (Cell c : other.cells_) {
    if (c.given_begin != kNone) c.given_begin += dg;
    if (c.precise_begin != kNone) c.precise_begin += dn;
    c.point_begin += dp;
    c.point_end += dp;
    c.face_begin += df;
    c.face_end += df;
    c.position_begin += dq;
    c.position_end += dq;
    cells_.push_back(c);
  }
  for_each_list([&](auto list, auto) {
    auto& to = this->*list;
    const auto& from = other.*list;
    to.insert(to.end(), from.begin(), from.end());
  });
}

PolyhedronSet::Sizes& PolyhedronSet::Sizes::operator+=(const Sizes& o) {
  cells += o.cells;
  points += o.points;
  faces += o.faces;
  positions += o.positions;
  given += o.given;
  precise += o.precise;
  return *this;
}

PolyhedronSet::Sizes PolyhedronSet::sizes() const {
  Sizes sizes;
  sizes.cells = cells_.size();
  for_each_list([&](auto list, auto size) { sizes.*size = (this->*list).size(); });
  return sizes;
}

void PolyhedronSet::reserve(const Sizes& sizes) {
  cells_.reserve(sizes.cells);
  for_each_list([&](auto list, auto size) { (this->*list).reserve(sizes.*size); });
}

void PolyhedronSet::clear() {
  cells_.clear();
  for_each_list([&](auto list, auto) { (this->*list).clear(); });
}

PolyhedronView PolyhedronSet::view(std::size_t i) const {
  mesh::check_index(i, cells_.size(), "polyhedron");
  const Cell& c = cells_[i];
  const auto faces = c.face_end - c.face_begin;
  const bool kept = c.precise_begin != kNone;
  return {std::span<const Point3>(points_).subspan(c.point_begin, c.point_end - c.point_begin),
          std::span<const Plane>(planes_).subspan(c.face_begin, faces),
          std::span<const std::uint32_t>(anchors_).subspan(c.face_begin, faces),
          kept ? std::span<PreciseNormal>(precise_).subspan(c.precise_begin, faces) : std::span<PreciseNormal>(),
          kept ? std::span<std::uint8_t>(precise_state_).subspan(c.precise_begin, faces) : std::span<std::uint8_t>(),
          c.given_begin == kNone ? std::span<const Point3>()
                                 : std::span<const Point3>(given_).subspan(c.given_begin, c.point_end - c.point_begin),
          std::span<const std::uint64_t>(face_ends_).subspan(c.face_begin, faces),
          std::span<const std::uint64_t>(positions_).subspan(c.position_begin, c.position_end - c.position_begin),
          c.frame,
          &c.tilt};
}

double PolyhedronView::tilt() const {
  std::atomic_ref<double> slot(*tilt_slot);
  double t = slot.load(std::memory_order_relaxed);
  if (!std::isnan(t)) return t;
  t = 0.0;
  for (std::size_t f = 0; f < num_faces(); ++f) {
    // A face without a plane is never settled roughly (its rough plane is not a number), so it
    // bounds nothing.
    const Point3& n = planes[f].normal;
    if (!(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]))) continue;
    const auto positions = face(f);
    const auto at = [&](std::size_t j) { return given(positions[j]); };
    const Point3 first = at(0);
    double w = 0.0;
    for (std::size_t j = 1; j < positions.size(); ++j) w = larger(w, largest_difference(at(j), first));
    t = larger(t, normal_tilt(positions.size(), w, norm(newell_normal_of(positions.size(), at))));
  }
  // Every thread computes the same value.
  slot.store(t, std::memory_order_relaxed);
  return t;
}

PreciseNormal PolyhedronView::precise_normal(std::size_t f) const {
  enum : std::uint8_t { kUnknown, kWriting, kKnown };
  const auto computed = [&] {
    std::array<Point3, kKeptPreciseNormal> few;
    std::vector<Point3> many;
    const auto positions = face(f);
    std::span<Point3> points = few;
    if (positions.size() > few.size()) {
      many.resize(positions.size());
      points = many;
    }
    for (std::size_t j = 0; j < positions.size(); ++j) points[j] = given(positions[j]);
    return precise_face_normal(points.first(positions.size()));
  };
  if (precise.empty()) return computed();
  std::atomic_ref<std::uint8_t> state(precise_state[f]);
  if (state.load(std::memory_order_acquire) == kKnown) return precise[f];
  const PreciseNormal n = computed();
  // Threads that meet the face at once compute the same normal; the first keeps it.
  std::uint8_t expected = kUnknown;
  if (state.compare_exchange_strong(expected, kWriting, std::memory_order_relaxed)) {
    precise[f] = n;
    state.store(kKnown, std::memory_order_release);
  }
  return n;
}

namespace {

// A plane given in a frame at O, in the frame at O - shift.
Plane moved(const Plane& plane, const Point3& shift) {
  const Point3& n = plane.normal;
  return {n, plane.offset + (n[0] * shift[0] + n[1] * shift[1] + n[2] * shift[2])};
}

// The `error` of a RoughPlane moved by `shift` from the frame of its cell, where a carry may
// anchor it within `reach` of the origin (1-norm): a few roundings of those distances and of the
// shift, and the tilt over them.
double moved_plane_error(double reach, const Point3& shift, double tilt) {
  return (16.0 * kUnitRoundoff + 2.0 * tilt) * (reach + std::abs(shift[0]) + std::abs(shift[1]) + std::abs(shift[2]));
}

// Whether the planes of a cell of extent `cutting` are worth settling roughly in a frame of
// `extent`: only where the cell is much the larger, its planes mostly anchored far away (so dear
// to carry) and passing far from the body; a cell of like size has few planes that pass clear of
// the body, and carries them plainly.
bool settles_roughly(double extent, double cutting) { return much_smaller(extent, cutting); }

// The face planes of a convex polyhedron carried into another frame by carry_plane.
struct ConvexPlanes {
  const PolyhedronView& p;
  const Frame3& frame;

  void carry(std::size_t f, CutPlane& out) const {
    const auto face = p.face(f);
    const auto point = [&](std::size_t j) { return p.given(face[j]); };
    const auto precise = [&] { return p.precise_normal(f); };
    carry_plane(out, AnchoredPlane{p.planes[f].normal, p.given(face[p.anchors[f]])}, face.size(), point, false, precise,
                frame.origin(), frame.extent());
  }
  // All of them, into `out`.
  void carry_all(std::vector<CutPlane>& out) const {
    out.resize(p.num_faces());
    for (std::size_t f = 0; f < p.num_faces(); ++f) carry(f, out[f]);
  }
};

// The same planes rough: moved from the polyhedron's own frame, with rough_plane's bounds for
// the cell's faces.
struct RoughConvexPlanes {
  const PolyhedronView& p;
  Point3 shift;  // the polyhedron's origin in the frame
  double tilt;
  double error;

  RoughConvexPlanes(const PolyhedronView& polyhedron, const Frame3& to) : p(polyhedron) {
    shift = sub(p.frame.origin(), to.origin());
    tilt = p.tilt();
    // Moved by the shift, a plane keeps the rounding of its offset in the cell's frame and gains
    // that of the shift: a few roundings of the distances from the frame's origin to the anchor
    // (at most 3 extents of the cell, in the 1-norm, beyond the shift) and to every point the
    // carry might anchor at. Those points lie within the cell's planarity (2^-46 of its extent,
    // convex_with_planar_faces, with its rounding) of the plane through the anchor, and the
    // precise normal turns from this one by the cell's tilt.
    error = moved_plane_error(4.0 * p.frame.extent(), shift, tilt) + 0x1p-44 * p.frame.extent();
  }
  RoughPlane operator()(std::size_t f) const { return {moved(p.planes[f], shift), error, tilt}; }
};

// Whether b comes before a by the cells alone, for two that `meeting` cannot tell apart by their
// frames: fewer points, then the smaller points as given, in order.
bool comes_before(const PolyhedronView& b, const PolyhedronView& a) {
  if (b.points.size() != a.points.size()) return b.points.size() < a.points.size();
  for (std::size_t k = 0; k < b.points.size(); ++k) {
    const Point3 p = b.given(k), q = a.given(k);
    if (p != q) return lexicographically_lower(p, q);
  }
  return false;
}

// The same for two cells given as tetrahedra: fewer tetrahedra, then the smaller corners, in order.
bool comes_before(std::span<const SignedTetrahedron> b, std::span<const SignedTetrahedron> a) {
  if (b.size() != a.size()) return b.size() < a.size();
  for (std::size_t i = 0; i < b.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const Point3 &p = b[i].corners[k], &q = a[i].corners[k];
      if (p != q) return lexicographically_lower(p, q);
    }
  }
  return false;
}

}  // namespace

double overlap_volume(const PolyhedronView& a, const PolyhedronView& b, OverlapBuffers& buffers) {
  // Neither is cheaper to cut: the same way whichever cell is the target.
  const Meeting m = meeting(a.frame, b.frame, CheaperCut::kNeither, [&] { return comes_before(b, a); });
  const PolyhedronView& small = m.cut_second ? b : a;
  const PolyhedronView& large = m.cut_second ? a : b;
  const ConvexPlanes planes{large, small.frame};
  buffers.clip.load(small.points, small.positions, small.face_ends);
  if (!settles_roughly(small.frame.extent(), large.frame.extent())) {
    planes.carry_all(buffers.planes);
    return buffers.clip.cut_volume(buffers.planes, small.frame.extent());
  }
  // Room for every plane, so that none moves while the cut holds it.
  buffers.planes.clear();
  buffers.planes.reserve(large.num_faces());
  const auto carry = [&](std::size_t f) -> const CutPlane& {
    planes.carry(f, buffers.planes.emplace_back());
    return buffers.planes.back();
  };
  return buffers.clip.cut_volume(large.num_faces(), RoughConvexPlanes(large, small.frame), carry, small.frame.extent());
}

bool convex_with_planar_faces(const PolyhedronView& p) {
  const double eps = p.frame.eps();
  for (std::size_t f = 0; f < p.num_faces(); ++f) {
    const auto face = p.face(f);
    if (face.size() < 3) continue;
    const Plane& pl = p.planes[f];
    if (!(std::isfinite(pl.normal[0]) && std::isfinite(pl.normal[1]) && std::isfinite(pl.normal[2]))) {
      if (collapsed(p, face, eps)) continue;
      return false;
    }
    for (const auto k : face) {
      if (!(std::abs(pl.side(p.points[k])) <= eps)) return false;
    }
    for (const auto& q : p.points) {
      if (!(pl.side(q) <= eps)) return false;
    }
  }
  return true;
}

void ClippingTetrahedra::assign(const TetrahedraView& tets) {
  tetrahedra = tets.tetrahedra;
  frame = tets.frame;
  boxes.clear();
  box = empty_box();
  for (const auto& t : tetrahedra) {
    boxes.push_back(box_of(t.corners));
    widen(box, boxes.back().lo);
    widen(box, boxes.back().hi);
  }
  // Grown, never shrunk: a resize to more would fill the new entries, for every assignment of a
  // cell of more tetrahedra than the last.
  if (planes_.size() < tetrahedra.size()) planes_.resize(tetrahedra.size());
  if (rough_.size() < tetrahedra.size()) rough_.resize(tetrahedra.size());
  if (precise_.size() < tetrahedra.size()) precise_.resize(tetrahedra.size());
  known_.assign(tetrahedra.size(), 0);
}

const TetrahedronPlanes& ClippingTetrahedra::planes(std::size_t i) const {
  if (!(known_[i] & kPlanesKnown)) {
    const Tetrahedron& t = tetrahedra[i].corners;
    const bool outwards = tetrahedron_det(t) > 0.0;
    planes_[i] = {shared_tetrahedron_planes(t, outwards), !outwards};
    known_[i] |= kPlanesKnown;
  }
  return planes_[i];
}

const RoughTetrahedronPlanes& ClippingTetrahedra::rough_planes(std::size_t i) const {
  if (!(known_[i] & kRoughKnown)) {
    const Tetrahedron& t = tetrahedra[i].corners;
    const TetrahedronPlanes& anchored = planes(i);
    double width = 0.0, far = 0.0, tilt = 0.0;
    for (int k = 0; k < 4; ++k) {
      width = larger(width, largest_difference(t[k], t[0]));
      far = larger(far, largest_difference(t[k], frame.origin()));
    }
    for (const auto& f : kTetrahedronFaces) {
      const Point3 n = cross(sub(t[f[1]], t[f[0]]), sub(t[f[2]], t[f[0]]));
      tilt = larger(tilt, normal_tilt(3, width, norm(n)));
    }
    RoughTetrahedronPlanes& rough = rough_[i];
    for (int k = 0; k < 4; ++k) rough.own[k] = anchored.faces[k].in_frame(frame.origin());
    rough.reach = 3.0 * far + 4.0 * width;
    rough.tilt = tilt;
    known_[i] |= kRoughKnown;
  }
  return rough_[i];
}

const PreciseNormal& ClippingTetrahedra::precise_normal(std::size_t i, int k) const {
  const auto bit = static_cast<std::uint8_t>(1u << k);
  if (!(known_[i] & bit)) {
    const std::array<std::uint64_t, 3> face{kTetrahedronFaces[k][0], kTetrahedronFaces[k][1], kTetrahedronFaces[k][2]};
    precise_[i][k] = precise_face_normal(tetrahedra[i].corners, face);
    known_[i] |= bit;
  }
  return precise_[i][k];
}

namespace {

// Plane k of tetrahedron i of `cutting` carried into `frame`, at most once per call of the
// caller (clear_carried first).
const CutPlane& carried_plane(const ClippingTetrahedra& cutting, std::size_t i, int k, const Frame3& frame,
                              OverlapBuffers& buffers) {
  CutPlane& out = buffers.tetrahedron_planes[i][k];
  std::uint8_t& known = buffers.carried_planes[i];
  const auto bit = static_cast<std::uint8_t>(1u << k);
  if (!(known & bit)) {
    const TetrahedronPlanes& planes = cutting.planes(i);
    const Tetrahedron& t = cutting.tetrahedra[i].corners;
    const auto point = [&](std::size_t j) -> const Point3& { return t[kTetrahedronFaces[k][j]]; };
    const auto precise = [&]() -> const PreciseNormal& { return cutting.precise_normal(i, k); };
    carry_plane(out, planes.faces[k], 3, point, planes.inward_order, precise, frame.origin(), frame.extent());
    known |= bit;
  }
  return out;
}

// The volume of `clip`'s loaded body cut by the planes of tetrahedron i of `cutting`, in `frame`
// (where the tetrahedra's frame lies at `shift`), carried where the cut needs them, after
// settling them roughly from the tetrahedra's own frame when `rough`.
double cut_by_tetrahedron(const ClippingTetrahedra& cutting, std::size_t i, const Frame3& frame, const Point3& shift,
                          bool rough, OverlapBuffers& buffers) {
  if (!rough) {
    // All four, once: with `rough` the same for every call of the caller, none is carried yet.
    auto& four = buffers.tetrahedron_planes[i];
    if (buffers.carried_planes[i] != 0xF) {
      const TetrahedronPlanes& planes = cutting.planes(i);
      const Tetrahedron& t = cutting.tetrahedra[i].corners;
      for (int k = 0; k < 4; ++k) {
        const auto point = [&](std::size_t j) -> const Point3& { return t[kTetrahedronFaces[k][j]]; };
        const auto precise = [&]() -> const PreciseNormal& { return cutting.precise_normal(i, k); };
        carry_plane(four[k], planes.faces[k], 3, point, planes.inward_order, precise, frame.origin(), frame.extent());
      }
      buffers.carried_planes[i] = 0xF;
    }
    return buffers.clip.cut_volume(four, frame.extent());
  }
  const RoughTetrahedronPlanes& planes = cutting.rough_planes(i);
  const double error = moved_plane_error(planes.reach, shift, planes.tilt);
  const auto rough_plane = [&](std::size_t k) { return RoughPlane{moved(planes.own[k], shift), error, planes.tilt}; };
  const auto carry = [&](std::size_t k) -> const CutPlane& {
    return carried_plane(cutting, i, static_cast<int>(k), frame, buffers);
  };
  return buffers.clip.cut_volume(4, rough_plane, carry, frame.extent());
}

void clear_carried(const ClippingTetrahedra& cutting, OverlapBuffers& buffers) {
  if (buffers.tetrahedron_planes.size() < cutting.tetrahedra.size()) buffers.tetrahedron_planes.resize(cutting.tetrahedra.size());
  buffers.carried_planes.assign(cutting.tetrahedra.size(), 0);
}

// The sum of sign x sign x the volume of each body cut by the planes of a tetrahedron of
// `cutting`, in `frame`. Boxes meet as given.
double cut_tetrahedra(std::span<const SignedTetrahedron> bodies, const ClippingTetrahedra& cutting, const Frame3& frame,
                      OverlapBuffers& buffers) {
  const Point3& origin = frame.origin();
  const Point3 shift = sub(cutting.frame.origin(), origin);
  const bool rough = settles_roughly(frame.extent(), cutting.frame.extent());
  clear_carried(cutting, buffers);
  double v = 0.0;
  for (const auto& sigma : bodies) {
    const Box3 b = box_of(sigma.corners);
    if (!boxes_overlap(b, cutting.box)) continue;
    const Tetrahedron corners = local(sigma.corners, origin);
    const double det = tetrahedron_det(corners);
    if (!(det != 0.0) || !std::isfinite(det)) continue;
    bool loaded = false;
    for (std::size_t i = 0; i < cutting.tetrahedra.size(); ++i) {
      if (!boxes_overlap(b, cutting.boxes[i])) continue;
      if (!loaded) {
        buffers.clip.load(corners);
        loaded = true;
      }
      const double piece = cut_by_tetrahedron(cutting, i, frame, shift, rough, buffers);
      v += sigma.sign * cutting.tetrahedra[i].sign * piece;
    }
  }
  return v;
}

// The box of the polyhedron's points as given, widened by the rounding of their move back.
Box3 given_box(const PolyhedronView& p) { return moved(points_box(p.points), p.frame.origin()); }

// The sum of sign x the volume of each tetrahedron cut by the polyhedron's planes, in `frame`.
double cut_tetrahedra_by(std::span<const SignedTetrahedron> bodies, const PolyhedronView& convex, const Frame3& frame,
                         OverlapBuffers& buffers) {
  const Point3& origin = frame.origin();
  const ConvexPlanes planes{convex, frame};
  const std::size_t faces = convex.num_faces();
  // Carried, or made rough, once for all the tetrahedra.
  const bool rough = settles_roughly(frame.extent(), convex.frame.extent());
  if (rough) {
    const RoughConvexPlanes moved_planes(convex, frame);
    buffers.rough.resize(faces);
    for (std::size_t f = 0; f < faces; ++f) buffers.rough[f] = moved_planes(f);
    buffers.planes.resize(faces);
    buffers.carried.assign(faces, 0);
  } else {
    planes.carry_all(buffers.planes);
  }
  const auto carry = [&](std::size_t f) -> const CutPlane& {
    if (!buffers.carried[f]) {
      planes.carry(f, buffers.planes[f]);
      buffers.carried[f] = 1;
    }
    return buffers.planes[f];
  };
  const Box3 box = given_box(convex);
  double v = 0.0;
  for (const auto& tau : bodies) {
    if (!boxes_overlap(box_of(tau.corners), box)) continue;
    const Tetrahedron corners = local(tau.corners, origin);
    const double det = tetrahedron_det(corners);
    if (!(det != 0.0) || !std::isfinite(det)) continue;
    buffers.clip.load(corners);
    v += tau.sign * (rough ? buffers.clip.cut_volume(faces, [&](std::size_t f) { return buffers.rough[f]; }, carry, frame.extent())
                           : buffers.clip.cut_volume(buffers.planes, frame.extent()));
  }
  return v;
}

// The sum of sign x the volume of the polyhedron cut by the planes of each tetrahedron, in the
// polyhedron's frame.
double cut_by_tetrahedra(const PolyhedronView& convex, const ClippingTetrahedra& cutting, OverlapBuffers& buffers) {
  const Box3 box = given_box(convex);
  if (!boxes_overlap(box, cutting.box)) return 0.0;
  clear_carried(cutting, buffers);
  buffers.clip.load(convex.points, convex.positions, convex.face_ends);
  const Point3 shift = sub(cutting.frame.origin(), convex.frame.origin());
  const bool rough = settles_roughly(convex.frame.extent(), cutting.frame.extent());
  double v = 0.0;
  for (std::size_t i = 0; i < cutting.tetrahedra.size(); ++i) {
    if (!boxes_overlap(box, cutting.boxes[i])) continue;
    v += cutting.tetrahedra[i].sign * cut_by_tetrahedron(cutting, i, convex.frame, shift, rough, buffers);
  }
  return v;
}

}  // namespace

double overlap_volume(const ClippingTetrahedra& t, const TetrahedraView& s, OverlapBuffers& buffers) {
  const Meeting m = meeting(t.frame, s.frame, CheaperCut::kNeither, [&] { return comes_before(s.tetrahedra, t.tetrahedra); });
  if (!m.cut_second) {
    buffers.larger.assign(s);
    return cut_tetrahedra(t.tetrahedra, buffers.larger, t.frame, buffers);
  }
  return cut_tetrahedra(s.tetrahedra, t, s.frame, buffers);
}

double overlap_volume(const ClippingTetrahedra& t, const PolyhedronView& convex, OverlapBuffers& buffers) {
  const Meeting m = meeting(t.frame, convex.frame, CheaperCut::kFirst);
  if (m.cut_second) return cut_by_tetrahedra(convex, t, buffers);
  return cut_tetrahedra_by(t.tetrahedra, convex, m.frame(t.frame, convex.frame), buffers);
}

double overlap_volume(const TetrahedraView& t, const PolyhedronView& convex, OverlapBuffers& buffers) {
  const Meeting m = meeting(t.frame, convex.frame, CheaperCut::kFirst);
  if (m.cut_second) {
    buffers.larger.assign(t);
    return cut_by_tetrahedra(convex, buffers.larger, buffers);
  }
  return cut_tetrahedra_by(t.tetrahedra, convex, m.frame(t.frame, convex.frame), buffers);
}

}  // namespace velkran::geometry
