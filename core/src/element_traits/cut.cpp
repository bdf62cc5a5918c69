#include "element_traits/cut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "element_traits/element_geo.h"
#include "element_traits/element_topo.h"
#include "geometry/frame.h"
#include "geometry/polygon.h"
#include "geometry/walk_index.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "mesh/total_order.h"

namespace velkran::element_traits {

namespace {

using geometry::Point2;
using mesh::stop;

// Split lists longer than this are entered by a binary search for the stretch near a cell.
constexpr std::size_t kLongSplitList = 16;
// From this many candidate edges on, a cell gathers their pieces over the pool.
constexpr std::size_t kCandidatesOverThePool = 8192;

std::size_t first_dart_to(std::span<const Dart> list, std::uint64_t target) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k].target == target) return k;
  }
  stop("The dart map should contain the previous contrary dart");
}

std::pair<std::uint64_t, std::uint64_t> edge_key(std::uint64_t a, std::uint64_t b) {
  return {std::min(a, b), std::max(a, b)};
}

// The length of a step by its largest coordinate difference.
double step_size(const Point2& a, const Point2& b) { return std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1])); }

}  // namespace

std::string describe(CutFailure failure) {
  switch (failure) {
    case CutFailure::None: return "no failure";
    case CutFailure::NoWayOn:
      return "a walk along its edges and the other mesh's reached a node with no way on (do cells of one mesh overlap?)";
    case CutFailure::ClockwisePiece:
      return "a piece came out clockwise (do cells of one mesh overlap, or are nodes closer than the rounding of "
             "their coordinates?)";
    case CutFailure::PiecesDoNotSum:
      return "its pieces do not add up to it (do cells of one mesh overlap, or are nodes closer than the rounding of "
             "their coordinates?)";
    case CutFailure::NoBridge: return "a hole in one of its pieces could not be joined to the piece";
    case CutFailure::IslandNowhere: return "a part of the other mesh inside it lies in none of its pieces";
    case CutFailure::TooFine:
      return "it is less than " + std::to_string(static_cast<int>(geometry::kMinRoundingsAcross)) +
             " units of rounding of its coordinates across, so that new nodes in it would be stored a sizeable part "
             "of it away from where they lie";
  }
  return "unknown failure";
}

// --- cutting -------------------------------------------------------------------------------------

// The boundary darts along the cell's edge (a, b), split at every node the edge carries, in the
// direction of the cell's walk.
void CellCutter::add_boundary_edge(std::uint64_t a, std::uint64_t b, const EdgeSplitMap& splits) {
  const std::uint64_t plain[2] = {std::min(a, b), std::max(a, b)};
  std::span<const std::uint64_t> list(plain, 2);
  if (const auto split = splits.find(SortedVecKey::edge(a, b))) list = *split;
  if (list.size() < 2) return;
  const bool reversed = list.front() == b;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    const std::uint64_t h = one_of(reversed ? list[i + 1] : list[i]);
    const std::uint64_t m = one_of(reversed ? list[i] : list[i + 1]);
    if (!apart(h, m)) continue;
    bdarts_.push_back({h, m});
    boundary_.push_back(edge_key(h, m));
    walk_.push_back(one_of(reversed ? list[list.size() - 1 - i] : h));
  }
}

// Whether h and m are two points a dart can join. Two nodes at one point (a node given twice,
// which the cell walks through or an edge of the other mesh meets at both copies) are one node of
// the cut: a dart of no length has no direction to sort by. They are noted, for the cut to start
// again with them as one.
bool CellCutter::apart(std::uint64_t h, std::uint64_t m) {
  if (h == m) return false;
  if (!(point(h) == point(m))) return true;
  same_point_.push_back(edge_key(h, m));
  return false;
}

// Nodes of the map at one point (copies of a node that the walk or an edge passes through), for
// `make_one`.
void CellCutter::find_same_points() {
  const std::size_t n = darts_.num_nodes();
  if (n <= kFewNodes) {
    // The nodes of most cells: each pair compared, cheaper than a sort. (A coordinate that is not
    // a number is no point: its nodes stay apart.)
    std::array<Point2, kFewNodes> p;
    for (std::size_t i = 0; i < n; ++i) p[i] = point(darts_.node(i));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (p[i] == p[j]) same_point_.push_back(edge_key(darts_.node(i), darts_.node(j)));
      }
    }
    return;
  }
  // Sorted by the coordinates' total order keys (-0 taken for +0), equal points stand together.
  std::vector<At>& at = at_;
  at.clear();
  for (std::size_t i = 0; i < darts_.num_nodes(); ++i) {
    const Point2 p = point(darts_.node(i));
    at.push_back({mesh::total_order_key(p[0] + 0.0), mesh::total_order_key(p[1] + 0.0), darts_.node(i)});
  }
  std::sort(at.begin(), at.end(), [](const At& a, const At& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  for (std::size_t i = 1; i < at.size(); ++i) {
    // A coordinate that is not a number is no point: its nodes stay apart.
    if (at[i].x == at[i - 1].x && at[i].y == at[i - 1].y && point(at[i].node) == point(at[i - 1].node)) {
      same_point_.push_back(edge_key(at[i - 1].node, at[i].node));
    }
  }
}

std::uint64_t CellCutter::one_of(std::uint64_t node) const {
  if (one_.empty()) return node;
  const auto it = std::lower_bound(one_.begin(), one_.end(), std::pair{node, std::uint64_t{0}});
  return it != one_.end() && it->first == node ? it->second : node;
}

// Every set of nodes joined by darts of no length stands as its smallest node.
void CellCutter::make_one() {
  std::vector<std::uint64_t> nodes;
  for (const auto& [a, b] : same_point_) {
    nodes.push_back(a);
    nodes.push_back(b);
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  std::vector<std::size_t> parent(nodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  const auto place = [&](std::uint64_t n) {
    return static_cast<std::size_t>(std::lower_bound(nodes.begin(), nodes.end(), n) - nodes.begin());
  };
  for (const auto& [a, b] : same_point_) {
    const std::size_t x = root(place(a)), y = root(place(b));
    parent[std::max(x, y)] = std::min(x, y);  // the smaller place, so the smaller node, stands
  }
  one_.clear();
  for (std::size_t i = 0; i < nodes.size(); ++i) one_.push_back({nodes[i], nodes[root(i)]});
  same_point_.clear();
}

bool CellCutter::on_boundary(std::uint64_t a, std::uint64_t b) const {
  return std::binary_search(boundary_.begin(), boundary_.end(), edge_key(a, b));
}

// The stretch [first, last] of a long split list whose pieces may come near the cell; false when
// none can. The list runs along its edge, so along the edge's main axis its nodes come in order,
// up to the tolerance within which they lie on the edge. A long list (the side of a comb's tooth,
// cut by every cell along it; a line across many thin slanted cells) is entered by a binary search
// for the stretch near the cell: the pieces before and after it would be passed over one by one.
// First the stretch across the cell's box, with a slack of one box width. Where that holds more
// pieces than the cell has nodes (a slanted cell's box covers much of an edge that only crosses the
// cell), it is narrowed to where the edge's line comes near the cell's walk. A piece farther from
// the walk than the cell's margin bounds no part of the cell: no node of its boundary lies there,
// and no walk from the boundary leaves the cell. So the line is followed within `pad` of the walk:
// the margin plus the tolerance within which the list's nodes lie on the line, twice over, and
// as much again for their order along the axis.
bool CellCutter::near_stretch(std::span<const std::uint64_t> list, std::size_t& first, std::size_t& last) const {
  const Point2 p0 = point(list.front()), p1 = point(list.back());
  const int k = std::abs(p1[0] - p0[0]) >= std::abs(p1[1] - p0[1]) ? 0 : 1;
  const double s = p1[k] < p0[k] ? -1.0 : 1.0;
  const auto along = [&](std::uint64_t n) { return s * point(n)[k]; };
  // The nodes from `from` to `to` along the axis, and the node before them.
  const auto enter = [&](double from, double to) {
    const auto begin = std::partition_point(list.begin(), list.end(), [&](std::uint64_t n) { return along(n) < from; });
    first = static_cast<std::size_t>(begin - list.begin());
    first = first == 0 ? 0 : first - 1;
    const auto end = std::partition_point(list.begin() + static_cast<std::ptrdiff_t>(first), list.end(),
                                          [&](std::uint64_t n) { return along(n) <= to; });
    last = std::min(static_cast<std::size_t>(end - list.begin()), list.size() - 1);
  };
  const double slack = hi_[k] - lo_[k];
  enter(std::min(s * lo_[k], s * hi_[k]) - slack, std::max(s * lo_[k], s * hi_[k]) + slack);
  if (last - first <= ring_.size() + kLongSplitList) return true;

  // The parts of the walk's edges within twice the pad of the line (twice, for the rounding of
  // where an edge running nearly along the line enters that band), read along the axis. The
  // extremes of the walk near the line lie on them.
  geometry::Frame2 edge(p0);
  edge.include(p1);
  const double pad = 2.0 * (margin_ + geometry::edge_reach(edge.extent(), edge.magnitude()));
  const Point2 d{p1[0] - p0[0], p1[1] - p0[1]};
  const double band = 2.0 * pad * std::hypot(d[0], d[1]);  // offsets are |d| times the distance
  if (!(band > 0.0) || !std::isfinite(band)) return true;
  const auto offset = [&](const Point2& p) { return d[0] * (p[1] - p0[1]) - d[1] * (p[0] - p0[0]); };
  double from = std::numeric_limits<double>::infinity(), to = -from;
  Point2 u = point(ring_.back());
  double hu = offset(u);
  for (const std::uint64_t node : ring_) {
    const Point2 v = point(node);
    const double hv = offset(v);
    if (!std::isfinite(hu) || !std::isfinite(hv)) return true;
    if (std::max(hu, hv) >= -band && std::min(hu, hv) <= band) {
      // The edge from u to v meets the band over [t0, t1].
      double t0 = 0.0, t1 = 1.0;
      if (std::abs(hu) > band || std::abs(hv) > band) {
        const double a = (band - hu) / (hv - hu), b = (-band - hu) / (hv - hu);
        t0 = std::clamp(std::min(a, b), 0.0, 1.0);
        t1 = std::clamp(std::max(a, b), 0.0, 1.0);
      }
      for (const double t : {t0, t1}) {
        const double x = s * (u[k] + t * (v[k] - u[k]));
        from = std::min(from, x);
        to = std::max(to, x);
      }
    }
    u = v;
    hu = hv;
  }
  if (!(from <= to)) return false;  // the line never comes near the cell
  const std::size_t box_first = first, box_last = last;
  enter(from - pad, to + pad);
  first = std::max(first, box_first);
  last = std::min(last, box_last);
  return first < last;
}

// Both darts of every piece of one edge of the other mesh, except the pieces that run along the
// cell's boundary (those are there already).
template <class Emit>
void CellCutter::other_edge(std::span<const std::uint64_t> nodes, const EdgeSplitMap& splits, Emit&& emit) const {
  const SortedVecKey key(nodes);
  const auto split = splits.find(key);
  if (!split) {
    const auto k = key.nodes();
    if (k.size() < 2) return;
    other_piece(one_of(k[0]), one_of(k[1]), point(k[0]), point(k[1]), emit);
    return;
  }
  const auto list = *split;
  if (list.empty()) return;
  std::size_t first = 0, last = list.size() - 1;
  if (list.size() > kLongSplitList && !near_stretch(list, first, last)) return;
  Point2 a = point(list[first]);
  for (std::size_t i = first; i < last; ++i) {
    const Point2 b = point(list[i + 1]);
    other_piece(one_of(list[i]), one_of(list[i + 1]), a, b, emit);
    a = b;
  }
}

// Both darts of the piece of an edge of the other mesh from h at a to m at b. A piece wholly
// beside the cell's box cannot bound any part of the cell: an edge that runs across many cells
// (the long side of a comb's tooth) brings each of them only its pieces near it.
template <class Emit>
void CellCutter::other_piece(std::uint64_t h, std::uint64_t m, const Point2& a, const Point2& b, Emit&& emit) const {
  if (h == m) return;
  for (int k = 0; k < 2; ++k) {
    if ((a[k] < lo_[k] && b[k] < lo_[k]) || (a[k] > hi_[k] && b[k] > hi_[k])) return;
  }
  if (a == b) {
    emit(OtherPiece{h, m, true});
    return;
  }
  if (on_boundary(h, m)) return;
  emit(OtherPiece{h, m, false});
}

// The pieces of the candidate edges near the cell, in the order of the candidates.
void CellCutter::add_other_edges(const EdgeSplitMap& splits, const mesh::UMeshView& other_edges,
                                 std::span<const mesh::ElementId> candidates) {
  const auto add = [&](const OtherPiece& p) {
    if (p.same) {
      same_point_.push_back(edge_key(p.h, p.m));
    } else {
      darts_.add_pair(p.h, p.m, false, false);
    }
  };
  // The candidates [b, e) handed one by one to `emit`.
  const auto each = [&](std::size_t b, std::size_t e, auto&& emit) {
    const mesh::ElementBlockBase* block = nullptr;
    for (std::size_t i = b; i < e; ++i) {
      const mesh::ElementId& id = candidates[i];
      if (block == nullptr || block->cell_type != id.type) {
        block = other_edges.block(id.type);
        if (block == nullptr) stop("a candidate edge of type " + std::string(mesh::name(id.type)) + " has no block");
      }
      mesh::check_index(id.index, block->len(), "candidate edge");
      other_edge(block->connectivity.index(id.index), splits, emit);
    }
  };
  if (candidates.size() < kCandidatesOverThePool) {
    each(0, candidates.size(), add);
    return;
  }
  std::vector<std::vector<OtherPiece>> found(mesh::chunk_count(candidates.size(), kCandidatesOverThePool / 8));
  mesh::parallel_chunks(candidates.size(), kCandidatesOverThePool / 8, [&](std::size_t c, std::size_t b, std::size_t e) {
    each(b, e, [&](const OtherPiece& p) { found[c].push_back(p); });
  });
  std::size_t total = 0;
  for (const auto& chunk : found) total += chunk.size();
  darts_.reserve(darts_.num_pending() + 2 * total);
  for (const auto& chunk : found) {
    for (const OtherPiece& p : chunk) add(p);
  }
}

// Takes away, as followed and pruned, every piece of the other mesh's edges that ends at a node
// off the boundary with nothing else there, until none is left: such pieces bound no area.
void CellCutter::prune() {
  const std::size_t n = darts_.num_nodes();
  live_.resize(n);
  queue_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const auto list = darts_.darts_at(i);
    live_[i] = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const Dart& d) { return !d.pruned; }));
    if (live_[i] == 1 && !(state_[i] & kOnBoundary)) queue_.push_back(i);
  }
  while (!queue_.empty()) {
    const std::size_t i = queue_.back();
    queue_.pop_back();
    for (Dart& d : darts_.darts_at(i)) {
      if (d.pruned) continue;
      d.pruned = d.used = true;
      --live_[i];
      const std::size_t j = d.to;
      if (j == n) continue;
      auto there = darts_.darts_at(j);
      Dart& back = there[first_dart_to(there, darts_.node(i))];
      back.pruned = back.used = true;
      if (--live_[j] == 1 && !(state_[j] & kOnBoundary)) queue_.push_back(j);
    }
  }
}

// Walks the faces of every free dart on the stack, and of the reverse of every dart walked.
CutFailure CellCutter::walk(std::size_t island) {
  const std::size_t n = darts_.num_nodes();
  while (true) {
    // The next start: a dart nobody has walked yet.
    std::uint64_t origin = 0;
    std::size_t position = 0, at = 0;
    bool found = false;
    while (!stack_.empty() && !found) {
      const StartDart d = stack_.back();
      stack_.pop_back();
      if (d.at >= n) stop("no entry found for key");
      const auto list = darts_.darts_at(d.at);
      mesh::check_index(d.position, list.size(), "dart");
      if (!list[d.position].used) {
        origin = d.origin;
        position = d.position;
        at = d.at;
        found = true;
      }
    }
    if (!found) return CutFailure::None;

    const std::uint64_t first = origin;
    const std::size_t first_position = position;
    face_.assign(1, origin);
    state_[at] |= kWalked;
    Point2 from = point(origin);
    double area2 = 0.0, perimeter = 0.0;
    const Point2 anchor = from;  // the face's area is summed relative to its first node
    while (true) {
      const auto here = darts_.darts_at(at);
      if (position >= here.size()) stop("The dart vec should contain the last dart");
      here[position].used = true;
      const std::uint64_t target = here[position].target;
      const std::size_t to = here[position].to;
      if (to >= n) stop("The dart map should contain the next node");
      const auto there = darts_.darts_at(to);
      const std::size_t back = first_dart_to(there, origin);
      stack_.push_back({target, origin, back, static_cast<std::uint32_t>(to)});
      const Point2 p = point(target);
      area2 += (from[0] - anchor[0]) * (p[1] - anchor[1]) - (p[0] - anchor[0]) * (from[1] - anchor[1]);
      perimeter += step_size(from, p);
      from = p;
      // The first free dart clockwise from the way back. Back at the first node, the first dart
      // counts as free: reached there, the face is closed; otherwise it passes that node again.
      const std::size_t len = there.size();
      const bool at_first = target == first;
      std::size_t next = len;
      bool closed = false;
      for (std::size_t step = 1; step < len; ++step) {
        const std::size_t k = (back + step) % len;
        if (at_first && k == first_position) {
          closed = true;
          break;
        }
        if (!there[k].used) {
          next = k;
          break;
        }
      }
      if (!closed && next == len) {
        if (at_first && back == first_position) {
          closed = true;
        } else if (!there[back].used) {
          next = back;  // the end of a slit of the cell: round it and back
        } else {
          return CutFailure::NoWayOn;
        }
      }
      if (closed) {
        const std::size_t begin = face_nodes_.size();
        face_nodes_.insert(face_nodes_.end(), face_.begin(), face_.end());
        faces_.push_back({begin, face_nodes_.size(), area2, perimeter, island});
        break;
      }
      face_.push_back(target);
      state_[to] |= kWalked;
      origin = target;
      position = next;
      at = to;
    }
  }
}

// The pieces that have an area, in the order their faces closed; checks that they make up the
// cell.
CutFailure CellCutter::keep_pieces(double cell_area2, const geometry::Frame2& frame) {
  double sum = 0.0, noise = 0.0;
  for (const Face& f : faces_) {
    if (f.end == f.begin) continue;
    sum += f.area2;
    // The area's rounding: a node computed among the given ones is stored to the rounding of its
    // own coordinates, which moves twice the area by up to that much times its two edges. So the
    // piece's own coordinates set it, not the cell's: a small piece near the origin in a cell
    // that reaches far has the rounding of where it lies. A piece within that of no area (among
    // them every piece of fewer than three points) has none.
    const auto nodes = face_nodes(f);
    double magnitude = 0.0;
    for (const std::uint64_t v : nodes) {
      const Point2 p = point(v);
      magnitude = geometry::larger(magnitude, geometry::larger(std::abs(p[0]), std::abs(p[1])));
    }
    const double rounding = geometry::kWalkAreaRoundings * geometry::kUnitRoundoff * magnitude * f.perimeter;
    noise += rounding;
    if (f.area2 < -rounding) return CutFailure::ClockwisePiece;
    if (f.area2 <= rounding) continue;
    nodes_.insert(nodes_.end(), nodes.begin(), nodes.end());
    ends_.push_back(nodes_.size());
  }
  // The faces tile the region the boundary walk bounds; that walk differs from the cell's own by
  // the nodes recorded on its edges, each within the tolerance of the edge intersection.
  double boundary = 0.0;
  for (const auto& [h, m] : bdarts_) boundary += step_size(point(h), point(m));
  const double tolerance =
      2.0 * boundary * geometry::edge_reach(frame.extent(), frame.magnitude()) + noise +
      geometry::kShoelaceRoundings * geometry::kUnitRoundoff * frame.extent() * frame.extent() *
          static_cast<double>(faces_.size() + 1);
  if (std::abs(sum - cell_area2) > tolerance) return CutFailure::PiecesDoNotSum;
  return CutFailure::None;
}

CutFailure CellCutter::cut(std::span<const std::uint64_t> cell, const EdgeSplitMap& splits,
                           const mesh::UMeshView& other_edges, const mesh::Coords& coords,
                           std::span<const mesh::ElementId> candidates) {
  require_coordinate_width(coords, 2);
  coords_ = &coords;
  nodes_.clear();
  ends_.clear();
  darts_.clear();
  stack_.clear();
  boundary_.clear();
  bdarts_.clear();
  walk_.clear();
  faces_.clear();
  face_nodes_.clear();

  // The cell's walk, counter-clockwise, a node repeated in a row passed over.
  ring_.clear();
  for_each_polygon_edge(cell, [&](std::uint64_t a, std::uint64_t) { ring_.push_back(a); });
  points_.clear();
  for (const std::uint64_t n : ring_) points_.push_back(point(n));
  const double cell_area2 = 2.0 * geometry::signed_area(points_);
  if (!(cell_area2 != 0.0) || ring_.size() < 3) return CutFailure::None;  // no area: no piece
  // Crossings are stored to the rounding of the coordinates: in a cell only a few roundings
  // across they would land a sizeable part of it away, and its pieces would mean nothing.
  const geometry::Frame2 frame = geometry::Frame2::of(points_);
  if (frame.extent() < geometry::kMinRoundingsAcross * frame.rounding()) return CutFailure::TooFine;
  if (cell_area2 < 0.0) std::reverse(ring_.begin(), ring_.end());
  // The cell's box, wide enough for the nodes on its edges, each stored within the tolerance of
  // the edge intersection of where it lies (its edges reach twice the frame's extent in size).
  const double margin = geometry::edge_reach(2.0 * frame.extent(), frame.magnitude());
  lo_ = hi_ = points_.front();
  for (const Point2& p : points_) {
    for (int k = 0; k < 2; ++k) {
      lo_[k] = std::min(lo_[k], p[k]);
      hi_[k] = std::max(hi_[k], p[k]);
    }
  }
  for (int k = 0; k < 2; ++k) {
    lo_[k] -= margin;
    hi_[k] += margin;
  }
  margin_ = margin;

  one_.clear();
  same_point_.clear();
  add_darts(splits, other_edges, candidates);
  darts_.group();
  find_same_points();
  if (!same_point_.empty()) {
    make_one();
    add_darts(splits, other_edges, candidates);
    darts_.group();
  }
  sort_cell_dart_map(darts_, coords);
  state_.assign(darts_.num_nodes(), 0);
  for (auto& d : stack_) {
    const auto at = darts_.index_of(d.origin);
    if (!at) stop("The dart map should contain the next node");
    d.at = static_cast<std::uint32_t>(*at);
    d.position = first_dart_to(darts_.darts_at(*at), d.target);
    state_[*at] |= kOnBoundary;
  }
  if (bdarts_.empty()) return CutFailure::None;

  prune();
  if (const CutFailure f = walk(0); f != CutFailure::None) return f;
  if (const CutFailure f = walk_islands(); f != CutFailure::None) return f;
  if (const CutFailure f = join_holes(); f != CutFailure::None) return f;
  return keep_pieces(std::abs(cell_area2), frame);
}

// The darts of the cell's boundary and of the candidate edges, and the boundary darts as the
// first starts of the walk.
void CellCutter::add_darts(const EdgeSplitMap& splits, const mesh::UMeshView& other_edges,
                           std::span<const mesh::ElementId> candidates) {
  darts_.clear();
  stack_.clear();
  boundary_.clear();
  bdarts_.clear();
  walk_.clear();
  for (std::size_t i = 0; i < ring_.size(); ++i) add_boundary_edge(ring_[i], ring_[i + 1 == ring_.size() ? 0 : i + 1], splits);
  std::sort(boundary_.begin(), boundary_.end());
  // A boundary dart's reverse is used, so that no walk runs back along the boundary. Only an edge
  // the walk runs more than once has its key twice.
  if (std::adjacent_find(boundary_.begin(), boundary_.end()) == boundary_.end()) {
    for (const auto& [h, m] : bdarts_) {
      darts_.add_pair(h, m, false, true);
      stack_.push_back({h, m});
    }
  } else {
    add_edges_run_twice();
  }
  add_other_edges(splits, other_edges, candidates);
}

// The boundary darts of a walk that runs some edges more than once (where it touches itself
// along its own edge: a keyhole's bridge, a slit, a node lying inside one of its edges). The
// region on an edge's left is wound once more than on its right for each time the walk runs it
// that way more than the other, and a walk that only touches itself winds round each place 0
// times or once (it runs counter-clockwise here). So an edge run one way more often than the
// other bounds the region on that way's left only: its dart that way is a boundary dart, the
// other way is used. An edge run as often both ways has the same winding on its two sides: the
// region on both (a slit into it, a keyhole's bridge), where both darts are boundary darts, or
// on neither (a slit out of it, along which the walk leaves the region and comes back), where
// the edge bounds nothing and has no dart.
void CellCutter::add_edges_run_twice() {
  sorted_ = bdarts_;
  std::sort(sorted_.begin(), sorted_.end());
  const auto times = [&](std::uint64_t h, std::uint64_t m) {
    const auto [b, e] = std::equal_range(sorted_.begin(), sorted_.end(), std::pair{h, m});
    return e - b;
  };
  geometry::TestedWalk ring;
  for (const auto& [h, m] : bdarts_) {
    const auto ahead = times(h, m), back = times(m, h);
    if (ahead > back) {
      darts_.add_pair(h, m, false, true);
    } else if (ahead < back) {
      continue;
    } else {
      // The winding beside the edge: at its middle, where the edge's runs both ways cancel.
      const Point2 a = point(h), b = point(m);
      if (!ring.contains({(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5}, points_)) continue;
      darts_.add(h, m, false);
    }
    stack_.push_back({h, m});
  }
}

std::optional<mesh::IndirectIndex> cut_with_intersections(const mesh::Element& cell, const EdgeSplitMap& splits,
                                                          const mesh::UMeshView& other_edges,
                                                          const mesh::Coords& coords,
                                                          const mesh::ElementIds& candidates) {
  if (candidates.ids.empty()) return std::nullopt;
  std::vector<mesh::ElementId> flat;
  for (const auto& [type, rows] : candidates.ids) {
    for (const std::uint64_t r : rows) flat.push_back({type, r});
  }
  CellCutter cutter;
  if (const CutFailure f = cutter.cut(cell.nodes, splits, other_edges, coords, flat); f != CutFailure::None) {
    stop("cannot cut the cell: " + describe(f));
  }
  mesh::IndirectIndex pieces;
  for (std::size_t i = 0; i < cutter.num_pieces(); ++i) pieces.push(cutter.piece(i));
  return pieces;
}

}  // namespace velkran::element_traits
