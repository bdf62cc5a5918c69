#include "geometry/polyhedron.h"

#include <algorithm>
#include <cmath>

#include "geometry/ear_clip.h"
#include "geometry/frame.h"
#include "geometry/newell.h"
#include "geometry/polygon.h"
#include "mesh/stop.h"

namespace velkran::geometry {

namespace {

inline double distance(const Point3& a, const Point3& b) {
  const Point3 d = sub(a, b);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

double Polyhedron::volume() const {
  VolumeBuffers buffers;
  return volume(buffers);
}

double Polyhedron::volume(VolumeBuffers& buffers) const {
  if (faces.len() == 0) return 0.0;
  // Everything is computed on the points' differences to the first one, which are exact for a
  // cell's nearby points: face orientations, triangles and tetrahedra keep the rounding of the
  // cell's own size wherever it lies.
  std::vector<Point3>& local = buffers.local;
  local.clear();
  for (const auto& p : points) local.push_back(sub(p, points[0]));
  Point3 apex{0.0, 0.0, 0.0};
  for (const auto& p : local) {
    apex[0] += p[0];
    apex[1] += p[1];
    apex[2] += p[2];
  }
  const auto count = static_cast<double>(local.size());
  apex = {apex[0] / count, apex[1] / count, apex[2] / count};

  // The tetrahedra from the apex to the triangles, summed in the order the faces give them.
  double sum = 0.0;
  std::vector<Point3>& pts = buffers.pts;
  std::vector<Point2>& uv = buffers.uv;
  std::vector<std::array<std::size_t, 3>>& corners = buffers.corners;
  faces.for_each_row([&](std::span<const std::uint64_t> face) {
    const std::size_t k = face.size();
    if (k <= 2) return;
    pts.clear();
    for (auto f : face) {
      mesh::check_index(f, local.size(), "face position");
      pts.push_back(local[f]);
    }
    const Axis axis = dominant_axis(newell_normal(pts));
    uv.clear();
    for (std::size_t i = 0; i < k; ++i) uv.push_back(project(pts[i], axis));
    const double S = signed_area(uv) >= 0.0 ? 1.0 : -1.0;
    corners.clear();
    ear_clip(uv, S, corners, buffers.work);
    for (const auto& [a, b, c] : corners) {
      const Point3 pa = local[face[a]], pb = local[face[b]], pc = local[face[c]];
      sum += dot(sub(pa, apex), cross(sub(pb, apex), sub(pc, apex)));
    }
  });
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

std::pair<Point3, std::size_t> shared_face_normal(std::span<const Point3> points, std::span<const std::uint64_t> face) {
  if (face.empty()) mesh::stop("shared_face_normal: the face has no point");
  for (const auto p : face) mesh::check_index(p, points.size(), "face position");
  const std::size_t k = face.size();
  const auto at = [&](std::size_t i) -> const Point3& { return points[face[i]]; };
  const FaceWalk w = face_walk(k, at);
  const auto walk = [&](std::size_t i) -> const Point3& { return at(w.position(i, k)); };
  // The Newell sum over the walk, from the anchor.
  const Point3 n = newell_normal_of(k, walk);
  const double s = (w.forward ? 1.0 : -1.0) / norm(n);
  return {{n[0] * s, n[1] * s, n[2] * s}, w.lowest};
}

std::optional<std::vector<Point3>> clip_face_by_polyhedron(std::span<const Point3> polygon,
                                                           std::span<const Plane> planes, double eps) {
  ClipBuffers buffers;
  if (!clip_face_into(polygon, planes, eps, buffers)) return std::nullopt;
  return std::move(buffers.work);
}

bool clip_face_into(std::span<const Point3> polygon, std::span<const Plane> planes, double eps, ClipBuffers& buffers) {
  std::vector<Point3>& work = buffers.work;
  std::vector<Point3>& cut = buffers.cut;
  std::vector<double>& s = buffers.s;
  work.assign(polygon.begin(), polygon.end());
  if (work.size() < 3) return planes.empty();
  for (const Plane& plane : planes) {
    s.resize(work.size());
    bool all_in = true, all_out = true;
    for (std::size_t i = 0; i < work.size(); ++i) {
      s[i] = plane.side(work[i]);
      if (s[i] > eps) {
        all_in = false;
      } else {
        all_out = false;  // a not-a-number distance counts as not above eps
      }
    }
    if (all_in) continue;
    if (all_out) return false;

    cut.clear();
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

    // Merge the near-duplicates a cut through (or next to) a vertex leaves behind, in place: each
    // point is compared with the last one kept, which always lies before it. Within eps is the
    // rounding of the caller's cells, whatever their size and wherever their frame lies.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cut.size(); ++i) {
      if (kept == 0 || distance(cut[i], cut[kept - 1]) > eps) cut[kept++] = cut[i];
    }
    if (kept >= 2 && distance(cut[kept - 1], cut[0]) <= eps) --kept;
    if (kept < 3) return false;
    cut.resize(kept);
    std::swap(work, cut);
  }
  return true;
}

bool ray_crosses_face(std::span<const std::uint64_t> face, std::span<const Point3> points, const Point3& origin) {
  if (face.empty()) mesh::stop("ray_crosses_face: the face has no point");
  const Point3 n = newell_normal(points, face);
  // Parallel within the rounding of the normal itself, which scales with the face's own size.
  const double tau = kEpsFraction * std::max({std::abs(n[0]), std::abs(n[1]), std::abs(n[2])});
  if (std::abs(n[0]) <= tau) return false;
  const Point3& p = points[face[0]];
  const Point3 d = sub(p, origin);
  const double t = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / n[0];
  if (t <= 0.0) return false;

  // The even-odd test in the dominant-axis projection, with the face's first point as the origin:
  // the hit point and the corners are differences to it, exact for points near the face.
  const Axis axis = dominant_axis(n);
  const Point2 hit = project({t - d[0], -d[1], -d[2]}, axis);
  bool inside = false;
  const std::size_t k = face.size();
  for (std::size_t i = 0; i < k; ++i) {
    const Point2 a = project(sub(points[face[i]], p), axis);
    const Point2 b = project(sub(points[face[i + 1 == k ? 0 : i + 1]], p), axis);
    if ((hit[1] < b[1]) != (hit[1] < a[1]) && hit[0] < a[0] + (hit[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) {
      inside = !inside;
    }
  }
  return inside;
}

}  // namespace polyhedron

}  // namespace velkran::geometry
