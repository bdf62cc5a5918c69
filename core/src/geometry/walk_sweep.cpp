#include "geometry/walk_sweep.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <set>

#include "geometry/predicates.h"

namespace velkran::geometry {

namespace {

// Each edge from its lexicographically smaller end to its larger.
struct Edges {
  std::span<const Point2> points;
  std::vector<std::size_t> lo, hi;  // point indices

  const Point2& low(std::size_t e) const { return points[lo[e]]; }
  const Point2& high(std::size_t e) const { return points[hi[e]]; }

  bool cross(std::size_t a, std::size_t b) const {
    return on_both_sides(orient2d(low(a), high(a), low(b)), orient2d(low(a), high(a), high(b))) &&
           on_both_sides(orient2d(low(b), high(b), low(a)), orient2d(low(b), high(b), high(a)));
  }

  // Whether a lies below b where both span the sweep. The edge that comes in later is placed
  // against the other at its lower end, or by its direction where that end lies on the other;
  // edges along one line go by their number.
  bool below(std::size_t a, std::size_t b) const {
    if (a == b) return false;
    const bool a_later = lexicographically_lower(low(b), low(a)) || (low(a) == low(b) && a > b);
    const std::size_t x = a_later ? a : b, y = a_later ? b : a;
    double o = orient2d(low(y), high(y), low(x));
    if (o == 0.0) o = orient2d(low(y), high(y), high(x));
    const bool x_above = o > 0.0 || (o == 0.0 && x > y);
    return a_later != x_above;
  }
};

struct Below {
  const Edges* edges;
  bool operator()(std::size_t a, std::size_t b) const { return edges->below(a, b); }
};

}  // namespace

std::vector<std::size_t> lexicographic_order(std::span<const Point2> points) {
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lexicographically_lower(points[a], points[b]) || (points[a] == points[b] && a < b);
  });
  return order;
}

WalkSweep walk_sweep(std::span<const Point2> points) {
  const std::size_t n = points.size();
  WalkSweep result;
  Edges edges{points, std::vector<std::size_t>(n), std::vector<std::size_t>(n)};
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t a = k, b = k + 1 == n ? 0 : k + 1;
    const bool reversed = lexicographically_lower(points[b], points[a]);
    edges.lo[k] = reversed ? b : a;
    edges.hi[k] = reversed ? a : b;
  }
  const auto degenerate = [&](std::size_t e) { return edges.low(e) == edges.high(e); };

  const std::vector<std::size_t> order = lexicographic_order(points);

  using Status = std::set<std::size_t, Below>;
  Status status{Below{&edges}};
  std::vector<Status::iterator> where(n, status.end());
  const auto crossing = [&](std::size_t a, std::size_t b) {
    if (!edges.cross(a, b)) return false;
    result.crossing = std::pair{std::min(a, b), std::max(a, b)};
    return true;
  };

  for (std::size_t b = 0; b < n;) {
    std::size_t e = b + 1;
    while (e < n && points[order[e]] == points[order[b]]) ++e;
    const Point2& place = points[order[b]];
    if (e - b > 1) result.repeated = true;

    // The edges that end here leave; the two on either side of each meet. What comes after the
    // last to leave stands next to this place.
    Status::iterator near = status.end();
    for (std::size_t s = b; s < e; ++s) {
      const std::size_t v = order[s];
      for (const std::size_t edge : {v == 0 ? n - 1 : v - 1, v}) {
        if (degenerate(edge) || edges.hi[edge] != v) continue;
        const auto it = where[edge];
        const auto after = std::next(it);
        const bool first = it == status.begin();
        const auto before = first ? status.end() : std::prev(it);
        status.erase(it);
        near = after;
        if (!first && after != status.end() && crossing(*before, *after)) return result;
      }
    }

    // The edges that start here come in between their neighbours, next to this place.
    for (std::size_t s = b; s < e; ++s) {
      const std::size_t v = order[s];
      for (const std::size_t edge : {v == 0 ? n - 1 : v - 1, v}) {
        if (degenerate(edge) || edges.lo[edge] != v) continue;
        const auto it = status.insert(edge).first;
        where[edge] = it;
        near = it;
        if (it != status.begin() && crossing(*std::prev(it), edge)) return result;
        if (const auto after = std::next(it); after != status.end() && crossing(edge, *after)) return result;
      }
    }

    // The edges that hold this place inside them stand together with those that start here, next
    // to where the last edge came in or left: looked for both ways from there.
    const auto holds = [&](std::size_t edge) { return orient2d(edges.low(edge), edges.high(edge), place) == 0.0; };
    const auto starts_here = [&](std::size_t edge) { return edges.low(edge) == place; };
    for (auto it = near; it != status.end() && holds(*it); ++it) {
      if (!starts_here(*it)) result.inside.push_back({order[b], *it});
    }
    for (auto it = near; it != status.begin();) {
      --it;
      if (!holds(*it)) break;
      if (!starts_here(*it)) result.inside.push_back({order[b], *it});
    }
    b = e;
  }
  return result;
}

}  // namespace velkran::geometry
