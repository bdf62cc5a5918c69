#include "element_traits/cut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "element_traits/element_geo.h"
#include "element_traits/element_topo.h"
#include "geometry/frame.h"
#include "geometry/hole_bridge.h"
#include "geometry/polygon.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "mesh/total_order.h"

namespace velkran::element_traits {

namespace {

using geometry::Point2;
using mesh::stop;

// Per node of the dart map.
constexpr std::uint8_t kOnBoundary = 1;
constexpr std::uint8_t kWalked = 2;
constexpr std::uint8_t kSeen = 4;  // met while looking for islands
// Split lists longer than this are entered by a binary search for the stretch near a cell.
constexpr std::size_t kLongSplitList = 16;
// From this many candidate edges on, a cell gathers their pieces over the pool; from this many
// nodes of its dart map on, it sorts their darts there.
constexpr std::size_t kCandidatesOverThePool = 8192;
constexpr std::size_t kNodesOverThePool = 8192;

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

// --- dart map ------------------------------------------------------------------------------------

void DartMap::clear() {
  pending_.clear();
  place_.clear();
  nodes_.clear();
  begins_.clear();
  darts_.clear();
}

void DartMap::group() {
  place_.clear();
  // Each dart's slot: the place of its origin among the distinct origins, ascending.
  if (pending_.size() < kSortedFrom) {
    nodes_.clear();
    for (const Pending& p : pending_) nodes_.push_back(p.origin);
    std::sort(nodes_.begin(), nodes_.end());
    nodes_.erase(std::unique(nodes_.begin(), nodes_.end()), nodes_.end());
    slots_.clear();
    for (const Pending& p : pending_) {
      slots_.push_back(static_cast<std::size_t>(std::lower_bound(nodes_.begin(), nodes_.end(), p.origin) - nodes_.begin()));
    }
  } else if (dense()) {
    // A large cell whose nodes are numbered densely: each number's place counted out directly.
    nodes_.clear();
    for (std::size_t v = 0; v < place_.size(); ++v) {
      if (place_[v] == 0) continue;
      nodes_.push_back(v);
      place_[v] = static_cast<std::uint32_t>(nodes_.size());
    }
    slots_.resize(pending_.size());
    for (std::size_t k = 0; k < pending_.size(); ++k) slots_[k] = place_[pending_[k].origin] - 1;
  } else {
    // A large cell (one holding a whole mesh's edges): the darts ordered by origin, a radix sort
    // of the origins' bits in linear time, instead of a search among the origins for every dart.
    std::uint64_t bits = 0;
    keyed_.resize(pending_.size());
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      keyed_[k] = {pending_[k].origin, k};
      bits |= pending_[k].origin;
    }
    constexpr unsigned kDigit = 11;
    std::vector<std::size_t> count(std::size_t{1} << kDigit);
    for (unsigned shift = 0; shift < 64 && (bits >> shift) != 0; shift += kDigit) {
      const auto digit = [&](const Keyed& e) { return (e.origin >> shift) & (count.size() - 1); };
      std::fill(count.begin(), count.end(), 0);
      for (const Keyed& e : keyed_) ++count[digit(e)];
      std::size_t sum = 0;
      for (std::size_t& c : count) sum += std::exchange(c, sum);
      spare_.resize(keyed_.size());
      for (const Keyed& e : keyed_) spare_[count[digit(e)]++] = e;
      keyed_.swap(spare_);
    }
    nodes_.clear();
    slots_.resize(pending_.size());
    for (const Keyed& e : keyed_) {
      if (nodes_.empty() || nodes_.back() != e.origin) nodes_.push_back(e.origin);
      slots_[e.pending] = nodes_.size() - 1;
    }
  }
  begins_.assign(nodes_.size() + 1, 0);
  for (const std::size_t s : slots_) ++begins_[s + 1];
  for (std::size_t i = 0; i < nodes_.size(); ++i) begins_[i + 1] += begins_[i];
  // Placing the darts in the order they came keeps each list in insertion order.
  fill_.assign(begins_.begin(), begins_.end() - 1);
  darts_.resize(pending_.size());
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    Dart& d = darts_[fill_[slots_[k]]++] = pending_[k].dart;
    if (pending_[k].reverse != kNone) {
      d.to = static_cast<std::uint32_t>(slots_[pending_[k].reverse]);
      continue;
    }
    // A target that leaves no dart of its own has no place: the walk stops there.
    if (!place_.empty()) {
      d.to = d.target < place_.size() && place_[d.target] != 0 ? place_[d.target] - 1
                                                               : static_cast<std::uint32_t>(nodes_.size());
      continue;
    }
    const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), d.target);
    d.to = it != nodes_.end() && *it == d.target ? static_cast<std::uint32_t>(it - nodes_.begin())
                                                 : static_cast<std::uint32_t>(nodes_.size());
  }
  pending_.clear();
}

// Whether the origins are numbered densely enough to be placed by a table of their numbers; if
// so, `place_` marks with 1 each number a dart leaves.
bool DartMap::dense() {
  place_.clear();
  std::uint64_t top = 0;
  for (const Pending& p : pending_) top = std::max(top, p.origin);
  if (top >= 4 * pending_.size() || top >= std::numeric_limits<std::uint32_t>::max()) return false;
  place_.assign(top + 1, 0);
  for (const Pending& p : pending_) place_[p.origin] = 1;
  return true;
}

std::optional<std::size_t> DartMap::index_of(std::uint64_t node) const {
  if (!place_.empty()) {
    if (node >= place_.size() || place_[node] == 0) return std::nullopt;
    return place_[node] - 1;
  }
  const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), node);
  if (it == nodes_.end() || *it != node) return std::nullopt;
  return static_cast<std::size_t>(it - nodes_.begin());
}

std::optional<std::span<Dart>> DartMap::find(std::uint64_t node) {
  const auto i = index_of(node);
  if (!i) return std::nullopt;
  return darts_at(*i);
}

void sort_cell_dart_map(DartMap& darts, const mesh::Coords& coords) {
  require_coordinate_width(coords, 2);
  struct Keyed {
    std::uint64_t key;
    Dart dart;
  };
  // Each node's darts on their own: a map of many nodes is sorted in chunks over the pool.
  const auto sort = [&](std::size_t first, std::size_t end) {
    std::vector<Keyed> keyed;
    for (std::size_t i = first; i < end; ++i) {
      const auto c = coords.node(darts.node(i));
      const auto list = darts.darts_at(i);
      keyed.clear();
      for (const Dart& d : list) {
        const auto t = coords.node(d.target);
        keyed.push_back({mesh::total_order_key(std::atan2(t[1] - c[1], t[0] - c[0])), d});
      }
      mesh::stable_sort_short(keyed, [](const Keyed& x, const Keyed& y) { return x.key > y.key; });
      for (std::size_t k = 0; k < list.size(); ++k) {
        list[k] = keyed[k].dart;
        // Darts to one target point one way: within a run of one direction, the first stays.
        for (std::size_t j = k; j-- > 0 && keyed[j].key == keyed[k].key;) {
          if (list[j].target == list[k].target && !list[j].pruned) {
            list[k].used = list[k].pruned = true;
            break;
          }
        }
      }
    }
  };
  const std::size_t n = darts.num_nodes();
  if (n < kNodesOverThePool) {
    sort(0, n);
  } else {
    mesh::parallel_chunks(n, 8 * mesh::kMinChunk,
                          [&](std::size_t, std::size_t first, std::size_t end) { sort(first, end); });
  }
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
  // The list runs along its edge, so along the edge's main axis its nodes come in order, up to
  // the tolerance within which they lie on the edge. A long list (the side of a comb's tooth, cut
  // by every cell along it) is entered by a binary search for the stretch near the cell's box: the
  // pieces before and after it lie beside the box and would be passed over one by one. The slack
  // of one box width takes in every node that tolerance could misplace.
  std::size_t first = 0, last = list.size() - 1;
  if (list.size() > kLongSplitList) {
    const Point2 p0 = point(list.front()), p1 = point(list.back());
    const int k = std::abs(p1[0] - p0[0]) >= std::abs(p1[1] - p0[1]) ? 0 : 1;
    const double s = p1[k] < p0[k] ? -1.0 : 1.0;
    const double slack = hi_[k] - lo_[k];
    const double from = std::min(s * lo_[k], s * hi_[k]) - slack, to = std::max(s * lo_[k], s * hi_[k]) + slack;
    const auto along = [&](std::uint64_t n) { return s * point(n)[k]; };
    const auto begin = std::partition_point(list.begin(), list.end(), [&](std::uint64_t n) { return along(n) < from; });
    first = static_cast<std::size_t>(begin - list.begin());
    first = first == 0 ? 0 : first - 1;
    const auto end = std::partition_point(list.begin() + static_cast<std::ptrdiff_t>(first), list.end(),
                                          [&](std::uint64_t n) { return along(n) <= to; });
    last = std::min(static_cast<std::size_t>(end - list.begin()), list.size() - 1);
  }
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

// The pieces that have an area, in the order their faces closed; checks that they make up the
// cell.
CutFailure CellCutter::keep_pieces(double cell_area2, const geometry::Frame2& frame) {
  double sum = 0.0, noise = 0.0;
  for (const Face& f : faces_) {
    if (f.end == f.begin) continue;
    sum += f.area2;
    // The area's rounding: a node computed among the given ones is stored to the rounding of
    // the coordinates, which moves twice the area by up to that much times its two edges. A
    // piece within that of no area (among them every piece of fewer than three points) has none.
    const double rounding = geometry::kWalkAreaRoundings * frame.rounding() * f.perimeter;
    noise += rounding;
    if (f.area2 < -rounding) return CutFailure::ClockwisePiece;
    if (f.area2 <= rounding) continue;
    const auto nodes = face_nodes(f);
    nodes_.insert(nodes_.end(), nodes.begin(), nodes.end());
    ends_.push_back(nodes_.size());
  }
  // The faces tile the region the boundary walk bounds; that walk differs from the cell's own by
  // the nodes recorded on its edges, each within the tolerance of the edge intersection.
  double boundary = 0.0;
  for (const auto& [h, m] : bdarts_) boundary += step_size(point(h), point(m));
  const double tolerance =
      2.0 * boundary * geometry::on_line_tolerance(frame.extent(), 2.0 * frame.magnitude()) + noise +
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
  // the edge intersection of where it lies (twice it, for the coordinates of the other mesh's edge).
  const double margin = 2.0 * geometry::on_line_tolerance(frame.extent(), frame.magnitude());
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
  // A boundary dart's reverse is used, so that no walk runs back along the boundary, unless the
  // walk itself runs that way too (a keyhole's bridge, a slit): then the region lies on both sides.
  // Only an edge the walk runs both ways has its key twice.
  const bool both_ways = std::adjacent_find(boundary_.begin(), boundary_.end()) != boundary_.end();
  if (both_ways) {
    sorted_ = bdarts_;
    std::sort(sorted_.begin(), sorted_.end());
  }
  for (const auto& [h, m] : bdarts_) {
    if (!both_ways || !std::binary_search(sorted_.begin(), sorted_.end(), std::pair{m, h})) {
      darts_.add_pair(h, m, false, true);
    } else {
      darts_.add(h, m, false);
    }
    stack_.push_back({h, m});
  }
  add_other_edges(splits, other_edges, candidates);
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
