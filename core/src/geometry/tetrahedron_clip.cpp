#include "geometry/tetrahedron_clip.h"

#include <cmath>

namespace velkran::geometry {

namespace {

inline double side_of(const Plane& pl, const Point3& p) {
  return pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.offset;
}

// Beyond the plane; a not-a-number side counts as kept.
inline bool beyond(double side) { return side > 0.0; }

// The faces of corners 0 1 2 3, each turning the same way seen from outside.
constexpr std::uint32_t kFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

// The point where the edge from kept point `in` to cut point `out` meets the plane, made once per
// edge so that both faces of the edge get the same point.
std::uint32_t crossing(std::uint32_t in, std::uint32_t out, TetrahedronClipBuffers& b) {
  for (const auto& c : b.crossings) {
    if (c[0] == in && c[1] == out) return c[2];
  }
  const double si = b.side[in], so = b.side[out];
  const double t = si / (si - so);  // si <= 0 < so: t in [0, 1)
  const Point3 p = b.points[in], q = b.points[out];
  const auto n = static_cast<std::uint32_t>(b.points.size());
  b.points.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])});
  b.crossings.push_back({in, out, n});
  return n;
}

// Cuts the working polyhedron by the plane whose sides `b.side` holds (points on both sides).
void cut(TetrahedronClipBuffers& b) {
  b.next_loops.clear();
  b.next_ends.clear();
  b.crossings.clear();
  b.cap.clear();
  std::uint32_t begin = 0;
  for (const std::uint32_t end : b.ends) {
    const auto start = static_cast<std::uint32_t>(b.next_loops.size());
    b.events.clear();
    for (std::uint32_t k = begin; k < end; ++k) {
      const std::uint32_t u = b.loops[k], w = b.loops[k + 1 == end ? begin : k + 1];
      const bool u_in = !beyond(b.side[u]), w_in = !beyond(b.side[w]);
      if (u_in) b.next_loops.push_back(u);
      if (u_in != w_in) {
        const std::uint32_t x = u_in ? crossing(u, w, b) : crossing(w, u, b);
        b.next_loops.push_back(x);
        b.events.push_back({x, u_in ? 1u : 0u});
      }
    }
    begin = end;
    if (b.next_loops.size() == start) continue;  // the whole face is beyond the plane
    b.next_ends.push_back(static_cast<std::uint32_t>(b.next_loops.size()));
    // Along the loop, leaving the kept side at x and coming back at y gives the edge x -> y on the
    // plane; the closing face runs along it the other way.
    const std::size_t m = b.events.size();
    for (std::size_t e = 0; e < m; ++e) {
      if (b.events[e][1] == 1) b.cap.push_back({b.events[(e + 1) % m][0], b.events[e][0]});
    }
  }

  // The closing face: its edges chained into loops (one for a convex cut; rounding may split it).
  b.cap_used.assign(b.cap.size(), 0);
  for (std::size_t first = 0; first < b.cap.size(); ++first) {
    if (b.cap_used[first]) continue;
    const auto start = static_cast<std::uint32_t>(b.next_loops.size());
    std::size_t e = first;
    while (true) {
      b.cap_used[e] = 1;
      b.next_loops.push_back(b.cap[e][0]);
      const std::uint32_t to = b.cap[e][1];
      if (to == b.cap[first][0]) break;
      std::size_t next = b.cap.size();
      for (std::size_t f = 0; f < b.cap.size(); ++f) {
        if (!b.cap_used[f] && b.cap[f][0] == to) {
          next = f;
          break;
        }
      }
      if (next == b.cap.size()) break;
      e = next;
    }
    if (b.next_loops.size() - start < 3) {
      b.next_loops.resize(start);  // two edges back and forth: nothing to close
    } else {
      b.next_ends.push_back(static_cast<std::uint32_t>(b.next_loops.size()));
    }
  }
  std::swap(b.loops, b.next_loops);
  std::swap(b.ends, b.next_ends);
}

}  // namespace

std::array<Plane, 4> tetrahedron_planes(const Tetrahedron& t) {
  std::array<Plane, 4> out;
  for (int f = 0; f < 4; ++f) {
    const Point3 &a = t[kFaces[f][0]], &b = t[kFaces[f][1]], &c = t[kFaces[f][2]];
    const Point3& opposite = t[6 - kFaces[f][0] - kFaces[f][1] - kFaces[f][2]];
    Point3 n = cross(sub(b, a), sub(c, a));
    if (dot(n, sub(opposite, a)) > 0.0) n = {-n[0], -n[1], -n[2]};
    const double w = 1.0 / std::hypot(std::hypot(n[0], n[1]), n[2]);
    n = {n[0] * w, n[1] * w, n[2] * w};
    out[f] = {n, dot(n, a)};
  }
  return out;
}

double clipped_tetrahedron_volume(const Tetrahedron& t, std::span<const Plane> planes, TetrahedronClipBuffers& b) {
  const double det = tetrahedron_det(t);
  if (!(det != 0.0) || !std::isfinite(det)) return 0.0;
  // Planes that keep every corner keep every later point too (all lie in the tetrahedron).
  b.cutting.clear();
  for (std::size_t k = 0; k < planes.size(); ++k) {
    int out = 0;
    for (const auto& p : t) out += beyond(side_of(planes[k], p));
    if (out == 4) return 0.0;
    if (out > 0) b.cutting.push_back(static_cast<std::uint32_t>(k));
  }
  if (b.cutting.empty()) return std::abs(det) / 6.0;

  b.points.assign(t.begin(), t.end());
  b.loops.clear();
  b.ends.clear();
  for (const auto& f : kFaces) {
    b.loops.insert(b.loops.end(), f, f + 3);
    b.ends.push_back(static_cast<std::uint32_t>(b.loops.size()));
  }
  for (const auto k : b.cutting) {
    const Plane& pl = planes[k];
    bool any_out = false, any_in = false;
    b.side.resize(b.points.size());
    for (std::size_t i = 0; i < b.points.size(); ++i) b.side[i] = side_of(pl, b.points[i]);
    for (const auto k : b.loops) {
      if (beyond(b.side[k])) {
        any_out = true;
      } else {
        any_in = true;
      }
    }
    if (!any_out) continue;
    if (!any_in) return 0.0;
    cut(b);
  }
  if (b.loops.empty()) return 0.0;

  // The volume of the closed surface: cones from one of its points to the fans of its faces.
  const Point3 r = b.points[b.loops[0]];
  double v = 0.0;
  std::uint32_t begin = 0;
  for (const std::uint32_t end : b.ends) {
    const Point3 a = sub(b.points[b.loops[begin]], r);
    for (std::uint32_t k = begin + 1; k + 1 < end; ++k) {
      v += dot(a, cross(sub(b.points[b.loops[k]], r), sub(b.points[b.loops[k + 1]], r)));
    }
    begin = end;
  }
  // The faces of kFaces point outwards for a positive tetrahedron, inwards for a negative one.
  return det > 0.0 ? v / 6.0 : -v / 6.0;
}

}  // namespace velkran::geometry
