#include "geometry/polygon.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/frame.h"
#include "geometry/predicates.h"
#include "mesh/stop.h"

namespace velkran::geometry {

void Polygon::reverse() {
  if (heap_.empty()) {
    std::reverse(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
  } else {
    std::reverse(heap_.begin(), heap_.end());
  }
}

double signed_area(std::span<const Point2> v) {
  return 0.5 * shoelace_sum(v.size(), [&](std::size_t i) { return v[i]; });
}

bool Polygon::contains_stable(double x, double y) const {
  const auto v = vertices();
  const std::size_t n = v.size();
  if (n < 3) return false;
  const Point2 p{x, y};

  // The boundary feature nearest to p decides: an edge by the side p lies on, a vertex by the
  // two edges meeting there. Distances only pick the feature; the answer comes from orient2d.
  enum class Kind { Vertex, Edge };
  Kind kind = Kind::Vertex;
  std::size_t feature = 0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const Point2& a = v[i];
    const Point2& b = v[i + 1 == n ? 0 : i + 1];
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    double t = ((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy);
    if (t < 0.0) {
      t = 0.0;
    } else if (t > 1.0) {
      t = 1.0;
    }
    // The nearest point of the edge, relative to p: exact differences keep the choice of feature
    // to the rounding of the polygon's own size wherever it lies.
    const double qx = (a[0] - x) + t * dx, qy = (a[1] - y) + t * dy;
    const double dist2 = qy * qy + qx * qx;
    if (dist2 < best) {
      best = dist2;
      if (t == 1.0) {
        kind = Kind::Vertex;
        feature = i + 1 == n ? 0 : i + 1;
      } else {
        kind = t == 0.0 ? Kind::Vertex : Kind::Edge;
        feature = i;
      }
    }
  }

  if (kind == Kind::Edge) return orient2d(v[feature], v[feature + 1 == n ? 0 : feature + 1], p) > 0.0;

  // The vertex's neighbours are the nearest vertices before and after it at another point: a
  // node repeated in a row makes no edge, and no turn of its own.
  const auto at = [&](std::size_t k) { return v[k]; };
  const std::size_t before = other_point_beside(n, feature, n - 1, at);
  if (before == feature) return false;  // every vertex at one point
  const Point2& prev = v[before];
  const Point2& cur = v[feature];
  const Point2& next = v[other_point_beside(n, feature, 1, at)];
  const double turn = orient2d(prev, cur, next);
  const double o1 = orient2d(prev, cur, p);
  const double o2 = orient2d(cur, next, p);
  // At a reflex vertex the inside is the union of the two edges' inner half-planes; at a convex
  // (or straight, or undefined) one, their intersection.
  if (turn < 0.0) return o1 > 0.0 || o2 > 0.0;
  return o1 > 0.0 && o2 > 0.0;
}

namespace {

// Sorts ascending; the values must be comparable, so a NaN stops (`what` names them).
void sort_comparable(std::vector<double>& values, const char* what) {
  for (const double v : values) {
    if (std::isnan(v)) mesh::stop(std::string("cannot order the ") + what + " of a polygon: a value is not a number");
  }
  std::sort(values.begin(), values.end());
}

}  // namespace

std::optional<Point2> Polygon::strict_interior_point() const {
  const auto v = vertices();
  const std::size_t n = v.size();
  if (n < 3) return std::nullopt;
  // Everything below is computed relative to the first vertex: differences of nearby doubles are
  // exact, so a polygon far from (0, 0) is found as inside as it would be at the origin.
  const Point2 o = v[0];
  const auto local = [&](std::size_t i) { return Point2{v[i][0] - o[0], v[i][1] - o[1]}; };
  // The size: the largest distance of a vertex from the first along an axis.
  double size = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point2 a = local(i);
    size = std::max({size, std::abs(a[0]), std::abs(a[1])});
  }
  const double a2 = 2.0 * geometry::signed_area(v);
  if (std::abs(a2) < kNoAreaFraction * size * size) return std::nullopt;

  std::vector<double> ys(n);
  for (std::size_t i = 0; i < n; ++i) ys[i] = v[i][1] - o[1];
  sort_comparable(ys, "vertex ordinates");
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  if (ys.size() < 2) return std::nullopt;

  // The middle of the first widest gap: no vertex lies on that line.
  double gap = 0.0, ymid = 0.0;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    if (ys[i + 1] - ys[i] > gap) {
      gap = ys[i + 1] - ys[i];
      ymid = (ys[i] + ys[i + 1]) * 0.5;
    }
  }

  std::vector<double> crossings;
  for (std::size_t i = 0; i < n; ++i) {
    Point2 a = local(i), b = local(i + 1 == n ? 0 : i + 1);
    if ((ymid > a[1]) == (ymid > b[1])) continue;
    // From the lower end, so that an edge walked both ways crosses at one abscissa.
    if (b[1] < a[1]) std::swap(a, b);
    crossings.push_back(a[0] + (b[0] - a[0]) * (ymid - a[1]) / (b[1] - a[1]));
  }
  if (crossings.size() < 2) return std::nullopt;
  sort_comparable(crossings, "crossing abscissas");
  // Stretches between the crossings 0-1, 2-3, ... lie inside; one of no length is an edge walked
  // there and back.
  for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
    if (crossings[k] < crossings[k + 1]) return Point2{(crossings[k] + crossings[k + 1]) * 0.5 + o[0], ymid + o[1]};
  }
  return std::nullopt;
}

namespace {

// Whether the directions from p to a and to b are one ray: on one line through p, on one side.
bool same_ray(const Point2& p, const Point2& a, const Point2& b) {
  const auto side = [](double v, double o) { return (v > o) - (v < o); };
  return side(a[0], p[0]) == side(b[0], p[0]) && side(a[1], p[1]) == side(b[1], p[1]) && orient2d(p, a, b) == 0.0;
}

}  // namespace

void WindingAt::add_ray(const Point2& to, int count) {
  for (Ray& r : rays_) {
    if (same_ray(p_, r.to, to)) {
      r.count += count;
      return;
    }
  }
  rays_.push_back({to, count});
}

void WindingAt::along(const Point2& a, const Point2& b) {
  if (std::min(a[0], b[0]) <= p_[0] && p_[0] <= std::max(a[0], b[0]) && orient2d(a, b, p_) == 0.0) through(a, b);
}

void WindingAt::through(const Point2& a, const Point2& b) {
  // p parts the rays toward the edge's ends.
  if (!(b == p_)) add_ray(b, 1);
  if (!(a == p_)) add_ray(a, -1);
}

bool WindingAt::inside() const {
  // On the walk, p is inside only where the walk runs along every ray out of p as often one
  // way as the other (a slit or a bridge through p, walked there and back): then the winding is
  // the same all round p, and the edges through p add nothing to it. Otherwise p lies on the
  // boundary of the region.
  for (const Ray& r : rays_) {
    if (r.count != 0) return false;
  }
  return winding_ != 0;
}

bool walk_contains(std::span<const Point2> walk, const Point2& p) {
  const std::size_t n = walk.size();
  WindingAt winding(p);
  for (std::size_t i = 0; i < n; ++i) winding.edge(walk[i], walk[i + 1 == n ? 0 : i + 1]);
  return winding.inside();
}

}  // namespace velkran::geometry
