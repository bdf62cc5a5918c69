// The parts of a cut that concern islands: what the other mesh holds strictly inside a cell
// without reaching its boundary, walked on its own, and each island's walk around it joined as a
// hole to the piece that holds it (see cut.h).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "element_traits/cut.h"
#include "geometry/hole_bridge.h"
#include "geometry/polygon.h"

namespace velkran::element_traits {

using geometry::Point2;

// What the other mesh holds strictly inside the cell without reaching its boundary: each such
// part (a set of nodes joined by free darts, none walked) is walked on its own. A part joined to
// a walked node lies outside the cell: the walks took every dart into the cell at the nodes they
// passed, so what is left free there leads out. Any other part lies wholly inside or wholly
// outside, as its first node does; each part is looked at once.
CutFailure CellCutter::walk_islands() {
  const std::size_t n = darts_.num_nodes();
  // The boundary's points and box, gathered at the first part that needs them.
  bool gathered = false;
  Point2 lo{}, hi{};
  std::size_t islands = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (state_[i] & (kWalked | kSeen)) continue;
    const auto list = darts_.darts_at(i);
    if (std::none_of(list.begin(), list.end(), [](const Dart& d) { return !d.used; })) continue;
    // The part: every node joined to this one by free darts.
    queue_.assign(1, i);
    state_[i] |= kSeen;
    stack_.clear();
    bool apart = true;
    while (!queue_.empty()) {
      const std::size_t k = queue_.back();
      queue_.pop_back();
      const auto darts = darts_.darts_at(k);
      for (std::size_t pos = 0; pos < darts.size(); ++pos) {
        if (darts[pos].used) continue;
        const std::size_t j = darts[pos].to;
        if (j >= n) return CutFailure::NoWayOn;
        if (state_[j] & kWalked) {
          apart = false;
          continue;
        }
        stack_.push_back({darts_.node(k), darts[pos].target, pos, static_cast<std::uint32_t>(k)});
        if (!(state_[j] & kSeen)) {
          state_[j] |= kSeen;
          queue_.push_back(j);
        }
      }
    }
    if (!apart) continue;
    if (!gathered) {
      walk_points_.clear();
      for (const std::uint64_t v : walk_) walk_points_.push_back(point(v));
      lo = hi = walk_points_.front();
      for (const Point2& p : walk_points_) {
        for (int a = 0; a < 2; ++a) {
          lo[a] = std::min(lo[a], p[a]);
          hi[a] = std::max(hi[a], p[a]);
        }
      }
      gathered = true;
    }
    const Point2 p = point(darts_.node(i));
    if (p[0] < lo[0] || p[0] > hi[0] || p[1] < lo[1] || p[1] > hi[1]) continue;
    if (!geometry::walk_contains(walk_points_, p)) continue;
    if (const CutFailure f = walk(++islands); f != CutFailure::None) return f;
  }
  return CutFailure::None;
}

// Each island's walk around it (its one clockwise face) is a hole of the smallest piece holding
// it; every piece with holes becomes one walk joined to them by bridges.
CutFailure CellCutter::join_holes() {
  struct Hole {
    std::size_t face, piece;
  };
  std::vector<Hole> holes;
  std::vector<Point2> probes;
  for (std::size_t h = 0; h < faces_.size(); ++h) {
    if (faces_[h].island == 0 || faces_[h].area2 >= 0.0) continue;
    // Its leftmost node lies strictly inside the piece around the island and outside the others.
    const auto ring = face_nodes(faces_[h]);
    Point2 probe = point(ring.front());
    for (const std::uint64_t v : ring) {
      const Point2 q = point(v);
      if (q[0] < probe[0] || (q[0] == probe[0] && q[1] < probe[1])) probe = q;
    }
    holes.push_back({h, faces_.size()});
    probes.push_back(probe);
  }
  if (holes.empty()) return CutFailure::None;

  // The faces that can hold a hole, listed in a grid of about as many cells over their boxes, so
  // that each probe meets only the faces whose boxes hold it. The grid lists a few entries per
  // face and cell at most, the faces of smallest boxes first; faces beyond that (many faces across
  // much of the cell) are met by every probe.
  struct Box {
    Point2 lo, hi;
  };
  std::vector<Box> boxes(faces_.size(), Box{{1.0, 1.0}, {0.0, 0.0}});
  Point2 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  Point2 hi{-lo[0], -lo[1]};
  std::vector<std::size_t> holders;
  for (std::size_t f = 0; f < faces_.size(); ++f) {
    if (!(faces_[f].area2 > 0.0)) continue;
    holders.push_back(f);
    Box& b = boxes[f];
    b.lo = b.hi = point(face_nodes_[faces_[f].begin]);
    for (const std::uint64_t v : face_nodes(faces_[f])) {
      const Point2 q = point(v);
      for (int a = 0; a < 2; ++a) {
        b.lo[a] = std::min(b.lo[a], q[a]);
        b.hi[a] = std::max(b.hi[a], q[a]);
      }
    }
    for (int a = 0; a < 2; ++a) {
      lo[a] = std::min(lo[a], b.lo[a]);
      hi[a] = std::max(hi[a], b.hi[a]);
    }
  }
  const double side = std::ceil(std::sqrt(static_cast<double>(holders.size())));
  const auto across = static_cast<std::size_t>(std::clamp(side, 1.0, 1024.0));
  const Point2 step{(hi[0] - lo[0]) / static_cast<double>(across), (hi[1] - lo[1]) / static_cast<double>(across)};
  const auto place = [&](double v, int a) {
    const double t = (v - lo[a]) / step[a];
    if (!(t > 0.0)) return std::size_t{0};  // and not a number, or a box of no width
    return t >= static_cast<double>(across) ? across - 1 : static_cast<std::size_t>(t);
  };
  const auto cells_of = [&](std::size_t f) {
    return (place(boxes[f].hi[0], 0) - place(boxes[f].lo[0], 0) + 1) * (place(boxes[f].hi[1], 1) - place(boxes[f].lo[1], 1) + 1);
  };
  std::stable_sort(holders.begin(), holders.end(), [&](std::size_t a, std::size_t b) { return cells_of(a) < cells_of(b); });
  std::size_t budget = 4 * (holders.size() + across * across), listed_faces = 0;
  while (listed_faces < holders.size() && cells_of(holders[listed_faces]) <= budget) budget -= cells_of(holders[listed_faces++]);
  std::vector<std::size_t> begins(across * across + 1, 0), listed;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::size_t> fill(begins.begin(), begins.end() - 1);
    if (pass == 1) listed.resize(begins.back());
    for (std::size_t i = 0; i < listed_faces; ++i) {
      const std::size_t f = holders[i];
      const std::size_t x1 = place(boxes[f].hi[0], 0), y1 = place(boxes[f].hi[1], 1);
      for (std::size_t y = place(boxes[f].lo[1], 1); y <= y1; ++y) {
        for (std::size_t x = place(boxes[f].lo[0], 0); x <= x1; ++x) {
          if (pass == 0) {
            ++begins[y * across + x + 1];
          } else {
            listed[fill[y * across + x]++] = f;
          }
        }
      }
    }
    if (pass == 0) {
      for (std::size_t c = 0; c + 1 < begins.size(); ++c) begins[c + 1] += begins[c];
    }
  }

  // Each hole lies in the smallest face around its probe (of another island, or of none; the
  // first of equal ones).
  for (std::size_t k = 0; k < holes.size(); ++k) {
    const Point2& probe = probes[k];
    const std::size_t island = faces_[holes[k].face].island;
    std::size_t best = faces_.size();
    const auto consider = [&](std::size_t f) {
      const Face& face = faces_[f];
      if (face.island == island) return;
      if (best < faces_.size() && (faces_[best].area2 < face.area2 || (faces_[best].area2 == face.area2 && best < f))) {
        return;
      }
      if (probe[0] < boxes[f].lo[0] || probe[0] > boxes[f].hi[0] || probe[1] < boxes[f].lo[1] ||
          probe[1] > boxes[f].hi[1]) {
        return;
      }
      points_.clear();
      for (const std::uint64_t v : face_nodes(face)) points_.push_back(point(v));
      if (geometry::walk_contains(points_, probe)) best = f;
    };
    const std::size_t cell = place(probe[1], 1) * across + place(probe[0], 0);
    for (std::size_t i = begins[cell]; i < begins[cell + 1]; ++i) consider(listed[i]);
    for (std::size_t i = listed_faces; i < holders.size(); ++i) consider(holders[i]);
    if (best == faces_.size()) return CutFailure::IslandNowhere;
    holes[k].piece = best;
  }

  std::stable_sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) { return a.piece < b.piece; });
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> outer;
  std::vector<std::vector<std::uint32_t>> rings;
  const auto index_of = [&](std::uint64_t node) {
    ids.push_back(node);
    points_.push_back(point(node));
    return static_cast<std::uint32_t>(ids.size() - 1);
  };
  for (std::size_t k = 0; k < holes.size();) {
    const std::size_t piece = holes[k].piece, first = k;
    ids.clear();
    points_.clear();
    outer.clear();
    rings.clear();
    for (const std::uint64_t v : face_nodes(faces_[piece])) outer.push_back(index_of(v));
    for (; k < holes.size() && holes[k].piece == piece; ++k) {
      rings.emplace_back();
      for (const std::uint64_t v : face_nodes(faces_[holes[k].face])) rings.back().push_back(index_of(v));
    }
    const auto joined = geometry::bridge_holes(points_, outer, rings);
    if (!joined) return CutFailure::NoBridge;
    Face& face = faces_[piece];
    face.begin = face_nodes_.size();
    for (const std::uint32_t i : *joined) face_nodes_.push_back(ids[i]);
    face.end = face_nodes_.size();
    for (std::size_t j = first; j < k; ++j) {
      face.area2 += faces_[holes[j].face].area2;
      face.perimeter += faces_[holes[j].face].perimeter;
    }
  }
  // The holes are parts of their pieces now.
  for (const Hole& hole : holes) faces_[hole.face].area2 = 0.0;
  for (const Hole& hole : holes) faces_[hole.face].end = faces_[hole.face].begin;
  return CutFailure::None;
}

}  // namespace velkran::element_traits
