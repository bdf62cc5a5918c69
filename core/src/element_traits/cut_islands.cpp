// The parts of a cut that concern islands: what the other mesh holds strictly inside a cell
// without reaching its boundary, walked on its own, and each island's walk around it joined as a
// hole to the piece that holds it (see cut.h).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "element_traits/cut.h"
#include "geometry/box_tree.h"
#include "geometry/hole_bridge.h"
#include "geometry/polygon.h"
#include "geometry/walk_index.h"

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
  geometry::TestedWalk cell;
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
    if (!cell.contains(p, walk_points_)) continue;
    if (const CutFailure f = walk(++islands); f != CutFailure::None) return f;
  }
  return CutFailure::None;
}

// Each island's walk around it (its one clockwise face) is a hole of the smallest piece holding
// it; every piece with holes becomes one walk joined to them by bridges.
CutFailure CellCutter::join_holes() {
  find_holes();
  if (holes_.empty()) return CutFailure::None;
  if (const CutFailure f = locate_holes(); f != CutFailure::None) return f;
  return splice_holes();
}

// The holes, each with its leftmost node as the probe that locates it: that node lies strictly
// inside the piece around the island and outside the others.
void CellCutter::find_holes() {
  holes_.clear();
  for (std::size_t h = 0; h < faces_.size(); ++h) {
    if (faces_[h].island == 0 || faces_[h].area2 >= 0.0) continue;
    const auto ring = face_nodes(faces_[h]);
    Point2 probe = point(ring.front());
    for (const std::uint64_t v : ring) {
      const Point2 q = point(v);
      if (q[0] < probe[0] || (q[0] == probe[0] && q[1] < probe[1])) probe = q;
    }
    holes_.push_back({h, faces_.size(), probe});
  }
}

// Each hole lies in the smallest face around its probe (of another island, or of none; the first
// of equal ones). The faces that can hold a hole, those with an area, are found by a tree over
// their boxes, so a probe meets only the faces whose boxes hold it, however the islands lie.
CutFailure CellCutter::locate_holes() {
  holders_.clear();
  boxes_.clear();
  for (std::size_t f = 0; f < faces_.size(); ++f) {
    if (!(faces_[f].area2 > 0.0)) continue;
    holders_.push_back(f);
    geometry::Box2 b{point(face_nodes_[faces_[f].begin]), point(face_nodes_[faces_[f].begin])};
    for (const std::uint64_t v : face_nodes(faces_[f])) {
      const Point2 q = point(v);
      for (int a = 0; a < 2; ++a) {
        b.lo[a] = std::min(b.lo[a], q[a]);
        b.hi[a] = std::max(b.hi[a], q[a]);
      }
    }
    boxes_.push_back(b);
  }
  const geometry::BoxTree tree(boxes_);
  std::vector<geometry::TestedWalk> walks(holders_.size());
  for (Hole& hole : holes_) {
    const std::size_t island = faces_[hole.face].island;
    around_.clear();
    tree.holding(hole.probe, [&](std::size_t i) {
      if (faces_[holders_[i]].island != island) around_.push_back(i);
    });
    // Holders are listed in face order, so the first of equal ones has the lower index.
    std::sort(around_.begin(), around_.end(), [&](std::size_t a, std::size_t b) {
      const double area_a = faces_[holders_[a]].area2, area_b = faces_[holders_[b]].area2;
      return area_a < area_b || (area_a == area_b && a < b);
    });
    hole.piece = faces_.size();
    for (const std::size_t i : around_) {
      const Face& face = faces_[holders_[i]];
      points_.clear();
      if (!walks[i].prepared()) {
        for (const std::uint64_t v : face_nodes(face)) points_.push_back(point(v));
      }
      if (walks[i].contains(hole.probe, points_)) {
        hole.piece = holders_[i];
        break;
      }
    }
    if (hole.piece == faces_.size()) return CutFailure::IslandNowhere;
  }
  return CutFailure::None;
}

// Every piece with holes becomes one walk, joined to each hole by a bridge; the holes' areas
// and edges are the piece's now.
CutFailure CellCutter::splice_holes() {
  std::stable_sort(holes_.begin(), holes_.end(), [](const Hole& a, const Hole& b) { return a.piece < b.piece; });
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> outer;
  std::vector<std::vector<std::uint32_t>> rings;
  const auto index_of = [&](std::uint64_t node) {
    ids.push_back(node);
    points_.push_back(point(node));
    return static_cast<std::uint32_t>(ids.size() - 1);
  };
  for (std::size_t k = 0; k < holes_.size();) {
    const std::size_t piece = holes_[k].piece, first = k;
    ids.clear();
    points_.clear();
    outer.clear();
    rings.clear();
    for (const std::uint64_t v : face_nodes(faces_[piece])) outer.push_back(index_of(v));
    for (; k < holes_.size() && holes_[k].piece == piece; ++k) {
      rings.emplace_back();
      for (const std::uint64_t v : face_nodes(faces_[holes_[k].face])) rings.back().push_back(index_of(v));
    }
    const auto joined = geometry::bridge_holes(points_, outer, rings);
    if (!joined) return CutFailure::NoBridge;
    Face& face = faces_[piece];
    face.begin = face_nodes_.size();
    for (const std::uint32_t i : *joined) face_nodes_.push_back(ids[i]);
    face.end = face_nodes_.size();
    for (std::size_t j = first; j < k; ++j) {
      face.area2 += faces_[holes_[j].face].area2;
      face.perimeter += faces_[holes_[j].face].perimeter;
    }
  }
  for (const Hole& hole : holes_) {
    faces_[hole.face].area2 = 0.0;
    faces_[hole.face].end = faces_[hole.face].begin;
  }
  return CutFailure::None;
}

}  // namespace velkran::element_traits
