#include "geometry/polyhedron.h"

#include <algorithm>
#include <cmath>

#include "geometry/newell.h"
#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

struct Projected {
  Point2 uv;
  std::uint64_t position;  // into the polyhedron's points
};

inline double cross2(double au, double av, double bu, double bv) { return au * bv - av * bu; }

// cross(q - p, w - p) in (u, v).
inline double turn(const Point2& p, const Point2& q, const Point2& w) {
  return cross2(q[0] - p[0], q[1] - p[1], w[0] - p[0], w[1] - p[1]);
}

// Triangulates one face (k > 3 projected points) by ear clipping, appending position triples to
// `triangles` in the face's orientation. S is the sign of the face's projected area, so that
// "convex" means turning the face's own way.
void ear_clip(std::vector<Projected> list, double S, std::vector<std::array<std::uint64_t, 3>>& triangles) {
  while (list.size() > 3) {
    const std::size_t m = list.size();
    const auto corner = [&](std::size_t i) {
      return std::array<std::size_t, 3>{i == 0 ? m - 1 : i - 1, i, i + 1 == m ? 0 : i + 1};
    };
    const auto corner_turn = [&](std::size_t i) {
      const auto [p, c, n] = corner(i);
      return turn(list[p].uv, list[c].uv, list[n].uv) * S;
    };
    const auto holds_a_point = [&](std::size_t i) {
      const auto [p, c, n] = corner(i);
      const Point2 &a = list[p].uv, &b = list[c].uv, &d = list[n].uv;
      for (const auto& w : list) {
        if (w.uv == a || w.uv == b || w.uv == d) continue;
        if (turn(a, b, w.uv) * S > 0.0 && turn(b, d, w.uv) * S > 0.0 && turn(d, a, w.uv) * S > 0.0) return true;
      }
      return false;
    };
    const auto clip = [&](std::size_t i) {
      const auto [p, c, n] = corner(i);
      triangles.push_back({list[p].position, list[c].position, list[n].position});
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    };

    std::size_t ear = m;
    for (std::size_t i = 0; i < m && ear == m; ++i) {
      if (!(corner_turn(i) < 0.0) && !holds_a_point(i)) ear = i;
    }
    if (ear == m) {
      // No clean ear (a degenerate or self-overlapping face): cut the first corner that is not
      // reflex, or give up on the rest of this face.
      for (std::size_t i = 0; i < m && ear == m; ++i) {
        if (!(corner_turn(i) < 0.0)) ear = i;
      }
      if (ear == m) return;
    }
    clip(ear);
  }
  triangles.push_back({list[0].position, list[1].position, list[2].position});
}

inline double signed_distance(const Plane& pl, const Point3& p) {
  return pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.offset;
}

// The relative tolerance of every coordinate of the points.
double points_tolerance(const std::vector<Point3>& pts) {
  double m = 0.0;
  for (const auto& p : pts) m = std::max(m, geometry::relative_tolerance(p));
  return pts.empty() ? kRelativeTolerance : m;
}

inline double distance(const Point3& a, const Point3& b) {
  const Point3 d = sub(a, b);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

double Polyhedron::volume() const {
  if (faces.len() == 0) return 0.0;
  Point3 apex{0.0, 0.0, 0.0};
  for (const auto& p : points) {
    apex[0] += p[0];
    apex[1] += p[1];
    apex[2] += p[2];
  }
  const auto count = static_cast<double>(points.size());
  apex = {apex[0] / count, apex[1] / count, apex[2] / count};

  std::vector<std::array<std::uint64_t, 3>> triangles;
  faces.for_each_row([&](std::span<const std::uint64_t> face) {
    const std::size_t k = face.size();
    if (k <= 2) return;
    std::vector<Point3> pts;
    pts.reserve(k);
    for (auto f : face) {
      mesh::check_index(f, points.size(), "face position");
      pts.push_back(points[f]);
    }
    const Axis axis = dominant_axis(newell_normal(pts));
    std::vector<Projected> proj;
    proj.reserve(k);
    for (std::size_t i = 0; i < k; ++i) proj.push_back({project(pts[i], axis), face[i]});
    double area = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      const Point2& a = proj[i].uv;
      const Point2& b = proj[i + 1 == k ? 0 : i + 1].uv;
      area += a[0] * b[1] - b[0] * a[1];
    }
    const double S = area >= 0.0 ? 1.0 : -1.0;
    if (k == 3) {
      triangles.push_back({face[0], face[1], face[2]});
    } else {
      ear_clip(std::move(proj), S, triangles);
    }
  });

  double sum = 0.0;
  for (const auto& [a, b, c] : triangles) {
    sum += dot(sub(points[a], apex), cross(sub(points[b], apex), sub(points[c], apex)));
  }
  return std::abs(sum) / 6.0;
}

std::vector<Plane> Polyhedron::planes() const {
  std::vector<Plane> out;
  out.reserve(faces.len());
  faces.for_each_row([&](std::span<const std::uint64_t> face) {
    const auto [n, d] = polyhedron::face_plane(points, face);
    const double w = 1.0 / std::hypot(std::hypot(n[0], n[1]), n[2]);
    out.push_back({{n[0] * w, n[1] * w, n[2] * w}, -d * w});
  });
  return out;
}

std::vector<Point3> Polyhedron::face_polygon(std::size_t face) const {
  mesh::check_index(face, faces.len(), "face");
  std::vector<Point3> out;
  for (auto f : faces.index(face)) {
    mesh::check_index(f, points.size(), "face position");
    out.push_back(points[f]);
  }
  return out;
}

namespace polyhedron {

double hex_volume(const std::array<Point3, 8>& p) {
  const auto tet = [&](int i, int j, int k, int l) {
    return dot(sub(p[j], p[i]), cross(sub(p[k], p[i]), sub(p[l], p[i]))) / 6.0;
  };
  double v = 0.0;
  v += tet(0, 1, 7, 5);
  v += tet(0, 5, 7, 4);
  v += tet(1, 6, 2, 7);
  v += tet(1, 6, 7, 5);
  v += tet(0, 3, 7, 2);
  v += tet(0, 2, 7, 1);
  return v;
}

std::pair<Point3, double> face_plane(std::span<const Point3> points, std::span<const std::uint64_t> face) {
  if (face.empty()) mesh::stop("face_plane: the face has no point");
  const Point3 n = newell_normal(points, face);
  const Point3& p = points[face[0]];
  return {n, -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2])};
}

std::optional<std::vector<Point3>> clip_face_by_polyhedron(std::span<const Point3> polygon,
                                                           std::span<const Plane> planes, double eps) {
  std::vector<Point3> work(polygon.begin(), polygon.end());
  if (work.size() < 3) {
    if (planes.empty()) return work;
    return std::nullopt;
  }
  std::vector<double> s;
  for (const Plane& plane : planes) {
    s.resize(work.size());
    bool all_in = true, all_out = true;
    for (std::size_t i = 0; i < work.size(); ++i) {
      s[i] = signed_distance(plane, work[i]);
      if (s[i] > eps) {
        all_in = false;
      } else {
        all_out = false;  // a not-a-number distance counts as not above eps
      }
    }
    if (all_in) continue;
    if (all_out) return std::nullopt;

    std::vector<Point3> cut;
    cut.reserve(work.size() + 2);
    std::size_t prev = work.size() - 1;
    for (std::size_t cur = 0; cur < work.size(); ++cur) {
      const bool prev_in = eps >= s[prev], cur_in = eps >= s[cur];  // not-a-number: outside
      if (prev_in != cur_in) {
        const double t = s[prev] / (s[prev] - s[cur]);
        const Point3 &a = work[prev], &b = work[cur];
        cut.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
      }
      if (cur_in) cut.push_back(work[cur]);
      prev = cur;
    }

    // Merge the near-duplicates a cut through (or next to) a vertex leaves behind.
    const double tau = points_tolerance(cut);
    std::vector<Point3> merged;
    merged.reserve(cut.size());
    for (const auto& p : cut) {
      if (merged.empty() || distance(p, merged.back()) > tau) merged.push_back(p);
    }
    if (merged.size() >= 2 && distance(merged.back(), merged.front()) <= tau) merged.pop_back();
    if (merged.size() < 3) return std::nullopt;
    work = std::move(merged);
  }
  return work;
}

bool ray_crosses_face(std::span<const std::uint64_t> face, std::span<const Point3> points, const Point3& origin) {
  if (face.empty()) mesh::stop("ray_crosses_face: the face has no point");
  const Point3 n = newell_normal(points, face);
  const double tau = relative_tolerance(n);
  if (std::abs(n[0]) <= tau) return false;
  const Point3& p = points[face[0]];
  const double t = ((p[0] - origin[0]) * n[0] + (p[1] - origin[1]) * n[1] + (p[2] - origin[2]) * n[2]) / n[0];
  if (t <= 0.0) return false;

  const Axis axis = dominant_axis(n);
  const Point2 hit = project({origin[0] + t, origin[1], origin[2]}, axis);
  const double u = hit[0], v = hit[1];
  bool inside = false;
  const std::size_t k = face.size();
  for (std::size_t i = 0; i < k; ++i) {
    const Point2 a = project(points[face[i]], axis);
    const Point2 b = project(points[face[i + 1 == k ? 0 : i + 1]], axis);
    if ((v < b[1]) != (v < a[1]) && u < a[0] + (v - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) inside = !inside;
  }
  return inside;
}

}  // namespace polyhedron

}  // namespace velkran::geometry
