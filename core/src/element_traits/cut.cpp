#include "element_traits/cut.h"

#include <algorithm>
#include <cmath>

#include "element_traits/element_geo.h"
#include "mesh/stop.h"
#include "mesh/total_order.h"

namespace velkran::element_traits {

namespace {

using mesh::stop;

std::span<Dart> darts_or_stop(DartMap& map, std::uint64_t node, const char* missing) {
  const auto list = map.find(node);
  if (!list) stop(missing);
  return *list;
}

std::size_t first_dart_to(std::span<const Dart> list, std::uint64_t target) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k].target == target) return k;
  }
  stop("The dart map should contain the previous contrary dart");
}

std::pair<std::uint64_t, std::uint64_t> edge_key(std::uint64_t a, std::uint64_t b) {
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

// --- dart map ------------------------------------------------------------------------------------

void DartMap::clear() {
  pending_.clear();
  nodes_.clear();
  begins_.clear();
  darts_.clear();
}

void DartMap::group() {
  nodes_.clear();
  for (const Pending& p : pending_) nodes_.push_back(p.origin);
  std::sort(nodes_.begin(), nodes_.end());
  nodes_.erase(std::unique(nodes_.begin(), nodes_.end()), nodes_.end());
  slots_.clear();
  for (const Pending& p : pending_) {
    slots_.push_back(static_cast<std::size_t>(std::lower_bound(nodes_.begin(), nodes_.end(), p.origin) - nodes_.begin()));
  }
  begins_.assign(nodes_.size() + 1, 0);
  for (const std::size_t s : slots_) ++begins_[s + 1];
  for (std::size_t i = 0; i < nodes_.size(); ++i) begins_[i + 1] += begins_[i];
  // Placing the darts in the order they came keeps each list in insertion order.
  fill_.assign(begins_.begin(), begins_.end() - 1);
  darts_.resize(pending_.size());
  for (std::size_t k = 0; k < pending_.size(); ++k) darts_[fill_[slots_[k]]++] = pending_[k].dart;
  pending_.clear();
}

std::optional<std::span<Dart>> DartMap::find(std::uint64_t node) {
  const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), node);
  if (it == nodes_.end() || *it != node) return std::nullopt;
  return darts_at(static_cast<std::size_t>(it - nodes_.begin()));
}

void sort_cell_dart_map(DartMap& darts, const mesh::Coords& coords) {
  require_coordinate_width(coords, 2);
  struct Keyed {
    std::uint64_t key;
    Dart dart;
  };
  std::vector<Keyed> keyed;
  for (std::size_t i = 0; i < darts.num_nodes(); ++i) {
    const auto c = coords.node(darts.node(i));
    const auto list = darts.darts_at(i);
    keyed.clear();
    for (const Dart& d : list) {
      const auto t = coords.node(d.target);
      keyed.push_back({mesh::total_order_key(std::atan2(t[1] - c[1], t[0] - c[0])), d});
    }
    mesh::stable_sort_short(keyed, [](const Keyed& x, const Keyed& y) { return x.key > y.key; });
    for (std::size_t k = 0; k < list.size(); ++k) list[k] = keyed[k].dart;
  }
}

// --- cutting -------------------------------------------------------------------------------------

// The boundary darts along the cell's edge (a, b), split at every node the edge carries, in the
// direction of the cell's boundary.
void CellCutter::add_boundary_edge(std::uint64_t a, std::uint64_t b, const EdgeSplitMap& splits) {
  const std::uint64_t plain[2] = {std::min(a, b), std::max(a, b)};
  std::span<const std::uint64_t> list(plain, 2);
  if (const auto split = splits.find(SortedVecKey::edge(a, b))) list = *split;
  if (list.size() < 2) return;
  const bool reversed = list.front() == b;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    const std::uint64_t h = reversed ? list[i + 1] : list[i];
    const std::uint64_t m = reversed ? list[i] : list[i + 1];
    stack_.push_back({h, m});
    boundary_.push_back(edge_key(h, m));
    darts_.add(h, m, false);
    darts_.add(m, h, true);
  }
}

bool CellCutter::on_boundary(std::uint64_t a, std::uint64_t b) const {
  return std::binary_search(boundary_.begin(), boundary_.end(), edge_key(a, b));
}

// Both darts of every piece of one edge of the other mesh, except the pieces that run along the
// cell's boundary (those are there already).
void CellCutter::add_other_edge(std::span<const std::uint64_t> nodes, const EdgeSplitMap& splits) {
  const SortedVecKey key(nodes);
  if (const auto split = splits.find(key)) {
    const auto list = *split;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      const std::uint64_t h = list[i], m = list[i + 1];
      if (on_boundary(h, m)) continue;
      darts_.add(h, m, false);
      darts_.add(m, h, false);
    }
    return;
  }
  const auto k = key.nodes();
  if (k.size() < 2) return;  // no edge to add
  darts_.add(k[0], k[1], false);
  darts_.add(k[1], k[0], false);
}

void CellCutter::cut(const mesh::Element& cell, const EdgeSplitMap& splits, const mesh::UMeshView& other_edges,
                     const mesh::Coords& coords, std::span<const mesh::ElementId> candidates) {
  nodes_.clear();
  ends_.clear();
  darts_.clear();
  stack_.clear();
  boundary_.clear();
  const auto& c = cell.nodes;
  for (std::size_t i = 0; i < c.size(); ++i) add_boundary_edge(c[i], c[i + 1 == c.size() ? 0 : i + 1], splits);
  std::sort(boundary_.begin(), boundary_.end());
  const mesh::ElementBlockBase* block = nullptr;
  for (const mesh::ElementId& id : candidates) {
    if (block == nullptr || block->cell_type != id.type) {
      block = other_edges.block(id.type);
      if (block == nullptr) stop("a candidate edge of type " + std::string(mesh::name(id.type)) + " has no block");
    }
    mesh::check_index(id.index, block->len(), "candidate edge");
    add_other_edge(block->connectivity.index(id.index), splits);
  }
  darts_.group();
  sort_cell_dart_map(darts_, coords);
  for (auto& d : stack_) {
    d.position = first_dart_to(darts_or_stop(darts_, d.origin, "The dart map should contain the next node"), d.target);
  }
  walk();
}

void CellCutter::walk() {
  while (true) {
    // The next start: a dart nobody has walked yet.
    std::uint64_t origin = 0;
    std::size_t position = 0;
    bool found = false;
    while (!stack_.empty() && !found) {
      const StartDart d = stack_.back();
      stack_.pop_back();
      const auto list = darts_or_stop(darts_, d.origin, "no entry found for key");
      mesh::check_index(d.position, list.size(), "dart");
      if (!list[d.position].used) {
        origin = d.origin;
        position = d.position;
        found = true;
      }
    }
    if (!found) return;

    face_.assign(1, origin);
    while (true) {
      const auto here = darts_or_stop(darts_, origin, "The dart map should contain the last node");
      if (position >= here.size()) stop("The dart vec should contain the last dart");
      here[position].used = true;
      const std::uint64_t target = here[position].target;
      const auto there = darts_or_stop(darts_, target, "The dart map should contain the next node");
      const std::size_t back = first_dart_to(there, origin);
      stack_.push_back({target, origin, back});
      if (target == face_.front()) {
        nodes_.insert(nodes_.end(), face_.begin(), face_.end());
        ends_.push_back(nodes_.size());
        break;
      }
      face_.push_back(target);
      // The first free dart clockwise from the way back.
      const std::size_t len = there.size();
      std::size_t next = len;
      for (std::size_t step = 1; step < len; ++step) {
        const std::size_t k = (back + step) % len;
        if (!there[k].used) {
          next = k;
          break;
        }
      }
      if (next == len) stop(kDanglingEdgeMessage);
      origin = target;
      position = next;
    }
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
  cutter.cut(cell, splits, other_edges, coords, flat);
  mesh::IndirectIndex pieces;
  for (std::size_t i = 0; i < cutter.num_pieces(); ++i) pieces.push(cutter.piece(i));
  return pieces;
}

}  // namespace velkran::element_traits
