// Tolerance search over points sorted in lexicographic coordinate order.
//
//   sorted_indices_for(points)                  -> positions 0..n-1 sorted by the point order
//   SortedPoints(points)                        -> those positions, with the runs of equal x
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

// Points in the point order, cut into runs: maximal stretches of the order where x is equal and y
// does not decrease (a NaN y ends a run). On grids, where whole columns of nodes share one x, a
// run is a column, and the search below finds its few candidates by bisection in y instead of
// reading all of it. The runs are checked here rather than assumed from the sort, so the search
// stays exact whatever the order makes of NaN.
template <std::size_t D>
struct SortedPoints {
  std::vector<std::size_t> order;    // positions 0..n-1 sorted by the point order
  std::vector<double> x;             // for each place in `order`, its point's x, read together
  std::vector<std::size_t> run_end;  // for each place in `order`, the place just past its run

  explicit SortedPoints(const std::vector<Point<D>>& points) : order(sorted_indices_for<D>(points)) {
    x.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) x[i] = points[order[i]][0];
    run_end.resize(order.size());
    for (std::size_t i = order.size(); i-- > 0;) {
      bool continues = i + 1 < order.size() && points[order[i]][0] == points[order[i + 1]][0];
      if constexpr (D >= 2) continues = continues && points[order[i]][1] <= points[order[i + 1]][1];
      run_end[i] = continues ? run_end[i + 1] : i + 1;
    }
  }
};

// `points` must be those `sorted` was built from. Among equally close points the first in the
// order wins.
//
// Only places of the order with x inside [query - eps, query + eps] are read, as a scan of that
// window would; inside a long run, only those whose own squared y term is below eps * eps. The
// others cannot win: the squared distance is a sum of non-negative terms, so it is never
// smaller than any one of them, rounding included.
template <std::size_t D>
std::optional<std::size_t> closest_within(const SortedPoints<D>& sorted, const std::vector<Point<D>>& points,
                                          const Point<D>& query, double eps) {
  constexpr std::size_t kShortRun = 8;  // read whole: bisecting costs more than it saves
  const auto& order = sorted.order;
  const double lo_x = query[0] - eps;
  const double hi_x = query[0] + eps;
  const auto& xs = sorted.x;
  const auto lower = std::partition_point(xs.begin(), xs.end(), [&](double x) { return x < lo_x; });
  const auto upper = std::partition_point(xs.begin(), xs.end(), [&](double x) { return x <= hi_x; });
  const double eps2 = eps * eps;
  std::optional<std::size_t> result;
  double best = eps2;
  // Places [from, to) of the order, in order, as the window scan reads them.
  const auto consider = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const double d = squared_distance<D>(query, points[order[i]]);
      if (d < best) {
        best = d;
        result = order[i];
      }
    }
  };
  const auto stop = static_cast<std::size_t>(upper - xs.begin());
  for (auto i = static_cast<std::size_t>(lower - xs.begin()); i < stop;) {
    const std::size_t end = std::min(stop, sorted.run_end[i]);
    if constexpr (D == 1) {
      consider(i, i + 1);  // equal x, equal distance: only the first of a run can win
    } else if (end - i <= kShortRun) {
      consider(i, end);
    } else {
      // Along a run y rises: first come the places below the query whose y term reaches
      // eps * eps, and after the query's place, those above it whose term stays below.
      const auto y_term = [&](std::size_t p) {
        const double t = query[1] - points[p][1];
        return t * t;
      };
      const auto run = order.begin() + static_cast<std::ptrdiff_t>(i);
      const auto run_stop = order.begin() + static_cast<std::ptrdiff_t>(end);
      const auto from = std::partition_point(run, run_stop, [&](std::size_t p) {
        return points[p][1] < query[1] && !(y_term(p) < eps2);
      });
      const auto to = std::partition_point(from, run_stop, [&](std::size_t p) {
        return points[p][1] <= query[1] || y_term(p) < eps2;
      });
      consider(static_cast<std::size_t>(from - order.begin()), static_cast<std::size_t>(to - order.begin()));
    }
    i = end;
  }
  return result;
}

}  // namespace velkran::modify
