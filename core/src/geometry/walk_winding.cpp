#include "geometry/walk_winding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "geometry/predicates.h"

namespace velkran::geometry {

namespace {

// Whether q lies in the half-plane round c that starts at the direction +x and stops short of -x.
bool upper_half(const Point2& c, const Point2& q) { return q[1] > c[1] || (q[1] == c[1] && q[0] > c[0]); }

// The walk as a cyclic sequence of places: at step i it is at place[i] and leaves along edge[i] of
// the given walk toward place[i + 1], which differs from place[i].
struct PlaceWalk {
  std::vector<std::size_t> place;
  std::vector<std::size_t> edge;
  std::vector<std::size_t> first_point;  // per place: the first point of the walk there

  std::size_t size() const { return place.size(); }
  std::size_t next(std::size_t k) const { return k + 1 == place.size() ? 0 : k + 1; }
};

PlaceWalk place_walk(std::span<const Point2> points, std::span<const VertexInEdge> inside) {
  const std::size_t n = points.size();
  const std::vector<std::size_t> order = lexicographic_order(points);
  PlaceWalk w;
  std::vector<std::size_t> place_of(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k == 0 || points[order[k]] != points[order[k - 1]]) w.first_point.push_back(order[k]);
    place_of[order[k]] = w.first_point.size() - 1;
  }

  // The places inside each edge, in order along it: along the axis on which the edge moves more,
  // where distinct points of its line differ.
  struct Along {
    std::size_t edge;
    double key;
    std::size_t place;
  };
  std::vector<Along> along;
  along.reserve(inside.size());
  for (const VertexInEdge& v : inside) {
    const Point2& a = points[v.edge];
    const Point2& b = points[v.edge + 1 == n ? 0 : v.edge + 1];
    const int axis = std::abs(b[0] - a[0]) >= std::abs(b[1] - a[1]) ? 0 : 1;
    const double at = points[v.vertex][axis];
    along.push_back({v.edge, b[axis] > a[axis] ? at : -at, place_of[v.vertex]});
  }
  std::sort(along.begin(), along.end(), [](const Along& x, const Along& y) {
    return x.edge < y.edge || (x.edge == y.edge && x.key < y.key);
  });

  // A step at the place of the one before merges with it: the walk leaves along the later edge.
  const auto visit = [&](std::size_t place, std::size_t edge) {
    if (!w.place.empty() && w.place.back() == place) {
      w.edge.back() = edge;
      return;
    }
    w.place.push_back(place);
    w.edge.push_back(edge);
  };
  std::size_t next = 0;
  for (std::size_t e = 0; e < n; ++e) {
    visit(place_of[e], e);
    for (; next < along.size() && along[next].edge == e; ++next) visit(along[next].place, e);
  }
  while (w.place.size() > 1 && w.place.back() == w.place.front()) {
    w.place.pop_back();
    w.edge.pop_back();
  }
  return w;
}

// Round each place, the places next to it along the walk, ranked counter-clockwise from the
// direction of +x.
struct Rotation {
  // ends[start[v] .. start[v + 1]): the places next to place v, by number; rank[e]: the rank of
  // ends[e] round v; around[start[v] + rank]: the place of that rank.
  std::vector<std::size_t> start, ends, around;
  std::vector<std::uint32_t> rank;

  std::uint32_t degree(std::size_t v) const { return static_cast<std::uint32_t>(start[v + 1] - start[v]); }
  // The half-edge from v to its neighbour u: its index into ends.
  std::size_t half_edge(std::size_t v, std::size_t u) const {
    return static_cast<std::size_t>(std::lower_bound(ends.begin() + static_cast<std::ptrdiff_t>(start[v]),
                                                     ends.begin() + static_cast<std::ptrdiff_t>(start[v + 1]), u) -
                                    ends.begin());
  }
};

Rotation rotation(std::span<const Point2> points, const PlaceWalk& w) {
  const std::size_t m = w.size();
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (place, a place next to it)
  pairs.reserve(2 * m);
  for (std::size_t k = 0; k < m; ++k) {
    pairs.emplace_back(w.place[k], w.place[w.next(k)]);
    pairs.emplace_back(w.place[w.next(k)], w.place[k]);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  Rotation r;
  const std::size_t places = w.first_point.size();
  r.start.assign(places + 1, 0);
  r.ends.resize(pairs.size());
  r.rank.resize(pairs.size());
  r.around.resize(pairs.size());
  for (std::size_t e = 0; e < pairs.size(); ++e) {
    ++r.start[pairs[e].first + 1];
    r.ends[e] = pairs[e].second;
  }
  std::partial_sum(r.start.begin(), r.start.end(), r.start.begin());
  std::vector<std::size_t> round;
  for (std::size_t v = 0; v < places; ++v) {
    const std::size_t b = r.start[v], e = r.start[v + 1];
    const Point2& c = points[w.first_point[v]];
    // The upper half-plane before the lower; within one, the orientation predicate. Two places
    // never lie in one direction: the nearer would lie inside the edge to the farther, which is
    // cut there.
    round.resize(e - b);
    std::iota(round.begin(), round.end(), b);
    std::sort(round.begin(), round.end(), [&](std::size_t x, std::size_t y) {
      const Point2& p = points[w.first_point[r.ends[x]]];
      const Point2& q = points[w.first_point[r.ends[y]]];
      const bool up = upper_half(c, p), uq = upper_half(c, q);
      if (up != uq) return up;
      return orient2d(c, p, q) > 0.0;
    });
    for (std::size_t k = 0; k < round.size(); ++k) {
      r.rank[round[k]] = static_cast<std::uint32_t>(k);
      r.around[b + k] = r.ends[round[k]];
    }
  }
  return r;
}

}  // namespace

std::optional<WalkCrossing> winding_crossing(std::span<const Point2> points, std::span<const VertexInEdge> inside) {
  const PlaceWalk w = place_walk(points, inside);
  const std::size_t m = w.size();
  // Two places or fewer: a point, or one piece walked there and back.
  if (m < 3) return std::nullopt;
  const Rotation r = rotation(points, w);

  // Half-edges: ends[h] seen from the place it leaves (from[h]); the walk runs along each net[h]
  // times more that way than the other.
  const std::size_t halves = r.ends.size();
  std::vector<std::size_t> from(halves);
  for (std::size_t v = 0; v + 1 < r.start.size(); ++v) {
    for (std::size_t h = r.start[v]; h < r.start[v + 1]; ++h) from[h] = v;
  }
  const auto twin = [&](std::size_t h) { return r.half_edge(r.ends[h], from[h]); };
  std::vector<long> net(halves, 0);
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t h = r.half_edge(w.place[k], w.place[w.next(k)]);
    ++net[h];
    --net[twin(h)];
  }

  // Faces: each half-edge has its face on the left, and the next half-edge round that face
  // leaves the end toward the place just clockwise of the way back.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> face(halves, kNone);
  std::size_t faces = 0;
  for (std::size_t h0 = 0; h0 < halves; ++h0) {
    if (face[h0] != kNone) continue;
    for (std::size_t h = h0; face[h] == kNone;) {
      face[h] = faces;
      const std::size_t v = r.ends[h];
      const std::uint32_t back = r.rank[twin(h)], degree = r.degree(v);
      h = r.half_edge(v, r.around[r.start[v] + (back + degree - 1) % degree]);
    }
    ++faces;
  }

  // Windings from the outside (0) across one half-edge after another: the face on the left of a
  // half-edge is wound net[h] times more than the face on its right. The outside touches the
  // lexicographically first place (place 0) in the gap round it that holds the direction -x:
  // between its last neighbour in the upper half-plane and its first in the lower.
  const Point2& c = points[w.first_point[0]];
  std::uint32_t upper = 0;
  for (std::size_t h = r.start[0]; h < r.start[1]; ++h) {
    upper += upper_half(c, points[w.first_point[r.ends[h]]]) ? 1 : 0;
  }
  const std::uint32_t degree0 = r.degree(0);
  const std::size_t outside = face[r.half_edge(0, r.around[r.start[0] + (upper + degree0 - 1) % degree0])];
  std::vector<std::size_t> face_start(faces + 1, 0), by_face(halves);
  for (std::size_t h = 0; h < halves; ++h) ++face_start[face[h] + 1];
  std::partial_sum(face_start.begin(), face_start.end(), face_start.begin());
  std::vector<std::size_t> fill(face_start.begin(), face_start.end() - 1);
  for (std::size_t h = 0; h < halves; ++h) by_face[fill[face[h]]++] = h;
  std::vector<long> winding(faces, 0);
  std::vector<bool> seen(faces, false);
  std::vector<std::size_t> queue{outside};
  seen[outside] = true;
  for (std::size_t q = 0; q < queue.size(); ++q) {
    for (std::size_t i = face_start[queue[q]]; i < face_start[queue[q] + 1]; ++i) {
      const std::size_t h = by_face[i], across = face[twin(h)];
      if (seen[across]) continue;
      seen[across] = true;
      winding[across] = winding[queue[q]] - net[h];
      queue.push_back(across);
    }
  }

  // Wound 0 or s times everywhere, s = 1 or -1 (the walk's turn): a region whose inside can be told.
  long s = 0;
  for (const long wound : winding) {
    if (wound == 1 || wound == -1) {
      s = wound;
      break;
    }
  }
  const auto wrong = [&](std::size_t f) { return winding[f] != 0 && winding[f] != s; };
  bool any_wrong = false;
  for (std::size_t f = 0; f < faces; ++f) any_wrong = any_wrong || wrong(f);
  if (!any_wrong) return std::nullopt;

  // The place named: the first along the walk of those it passes twice on the edge of a face wound
  // wrong. There is one: the pieces hang together, so a face's edge is one closed walk along
  // them, and a walk that passed each of its places once would be that loop alone, wound once.
  std::vector<std::size_t> passes(r.start.size() - 1, 0);
  for (std::size_t k = 0; k < m; ++k) ++passes[w.place[k]];
  std::size_t named = kNone;
  for (std::size_t h = 0; h < halves; ++h) {
    const std::size_t v = from[h];
    if (passes[v] < 2 || (!wrong(face[h]) && !wrong(face[twin(h)]))) continue;
    if (named == kNone || w.first_point[v] < w.first_point[named]) named = v;
  }
  if (named == kNone) return std::nullopt;
  std::vector<std::size_t> leaving;
  for (std::size_t k = 0; k < m && leaving.size() < 2; ++k) {
    if (w.place[k] == named) leaving.push_back(w.edge[k]);
  }
  return WalkCrossing{std::min(leaving[0], leaving[1]), std::max(leaving[0], leaving[1]), w.first_point[named]};
}

}  // namespace velkran::geometry
