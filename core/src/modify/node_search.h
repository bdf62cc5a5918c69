// Tolerance search over points sorted in lexicographic coordinate order.
//
//   sorted_indices_for(points)                  -> positions 0..n-1 sorted by the point order
//   closest_within(sorted, points, query, eps)  -> position of the closest point strictly
//                                                  within eps of query, or none
//
// The point order compares x, then y, then z, deciding at the first coordinate where one value
// is strictly smaller; a comparison involving NaN is false both ways and ends the comparison
// there, so such points count as equal. The sort is stable: equal points keep ascending
// position. Distances are squared coordinate differences added in the order x, y, z and
// compared with eps * eps. Used by the node merge, snapping and the overlay's node merge, for
// D = 1, 2 and 3.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace velkran::modify {

template <std::size_t D>
using Point = std::array<double, D>;

// True when a comes strictly before b in the point order.
template <std::size_t D>
inline bool point_before(const Point<D>& a, const Point<D>& b) {
  for (std::size_t c = 0; c < D; ++c) {
    if (a[c] < b[c]) return true;
    if (!(a[c] == b[c])) return false;  // b is smaller, or a NaN ends the comparison
  }
  return false;
}

template <std::size_t D>
inline double squared_distance(const Point<D>& a, const Point<D>& b) {
  double d = 0.0;
  for (std::size_t c = 0; c < D; ++c) {
    const double t = a[c] - b[c];
    d = d + t * t;
  }
  return d;
}

template <std::size_t D>
std::vector<std::size_t> sorted_indices_for(const std::vector<Point<D>>& points) {
  std::vector<std::size_t> sorted(points.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    return point_before<D>(points[a], points[b]);
  });
  return sorted;
}

// `sorted` must be ascending in x (what `sorted_indices_for` gives). Among equally close points
// the first in `sorted` wins.
template <std::size_t D>
std::optional<std::size_t> closest_within(const std::vector<std::size_t>& sorted,
                                          const std::vector<Point<D>>& points,
                                          const Point<D>& query, double eps) {
  const double lo_x = query[0] - eps;
  const double hi_x = query[0] + eps;
  const auto lower = std::partition_point(sorted.begin(), sorted.end(),
                                          [&](std::size_t p) { return points[p][0] < lo_x; });
  const auto upper = std::partition_point(sorted.begin(), sorted.end(),
                                          [&](std::size_t p) { return points[p][0] <= hi_x; });
  std::optional<std::size_t> result;
  double best = eps * eps;
  for (auto it = lower; it < upper; ++it) {
    const double d = squared_distance<D>(query, points[*it]);
    if (d < best) {
      best = d;
      result = *it;
    }
  }
  return result;
}

}  // namespace velkran::modify
