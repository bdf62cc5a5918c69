#include "element_traits/cut.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "element_traits/element_geo.h"
#include "mesh/stop.h"
#include "mesh/total_order.h"

namespace velkran::element_traits {

namespace {

using mesh::stop;

using KeySet = std::unordered_set<SortedVecKey, SortedVecKeyHash>;

struct DartVecEntry {
  std::uint64_t origin;
  std::uint64_t target;    // until the darts are sorted
  std::size_t position{};  // afterwards: the dart's place in its origin's list
};

std::vector<Dart>& darts_at(DartMap& map, std::uint64_t node, const char* missing) {
  const auto it = map.find(node);
  if (it == map.end()) stop(missing);
  return it->second;
}

std::size_t first_dart_to(const std::vector<Dart>& list, std::uint64_t target) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k].target == target) return k;
  }
  stop("The dart map should contain the previous contrary dart");
}

// The boundary darts along the cell's edge (a, b), split at every node the edge carries.
void add_boundary_edge(std::uint64_t a, std::uint64_t b, const EdgeSplitMap& splits, DartMap& map,
                       std::vector<DartVecEntry>& dart_vec, KeySet& boundary) {
  const std::uint64_t plain[2] = {std::min(a, b), std::max(a, b)};
  std::span<const std::uint64_t> list(plain, 2);
  if (const auto it = splits.find(SortedVecKey::edge(a, b)); it != splits.end()) list = it->second;
  if (list.size() < 2) return;
  const bool reversed = list.front() == b;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    const std::uint64_t h = reversed ? list[i + 1] : list[i];
    const std::uint64_t m = reversed ? list[i] : list[i + 1];
    dart_vec.push_back({h, m});
    boundary.insert(SortedVecKey::edge(h, m));
    map[h].push_back({m, false});
    map[m].push_back({h, true});
  }
}

// Both darts of every piece of one edge of the other mesh, except the pieces that run along the
// cell's boundary (those are there already).
void add_other_edge(std::span<const std::uint64_t> nodes, const EdgeSplitMap& splits, DartMap& map,
                    const KeySet& boundary) {
  const SortedVecKey key(nodes);
  if (const auto it = splits.find(key); it != splits.end()) {
    const auto& list = it->second;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      const std::uint64_t h = list[i], m = list[i + 1];
      if (boundary.contains(SortedVecKey::edge(h, m))) continue;
      map[h].push_back({m, false});
      map[m].push_back({h, false});
    }
    return;
  }
  const auto k = key.nodes();
  if (k.size() < 2) return;  // no edge to add
  map[k[0]].push_back({k[1], false});
  map[k[1]].push_back({k[0], false});
}

}  // namespace

void sort_cell_dart_map(DartMap& darts, const mesh::Coords& coords) {
  require_coordinate_width(coords, 2);
  struct Keyed {
    std::uint64_t key;
    Dart dart;
  };
  std::vector<Keyed> keyed;
  for (auto& [node, list] : darts) {
    const auto c = coords.node(node);
    keyed.clear();
    for (const Dart& d : list) {
      const auto t = coords.node(d.target);
      keyed.push_back({mesh::total_order_key(std::atan2(t[1] - c[1], t[0] - c[0])), d});
    }
    mesh::stable_sort_short(keyed, [](const Keyed& x, const Keyed& y) { return x.key > y.key; });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].dart;
  }
}

std::optional<mesh::IndirectIndex> cut_with_intersections(const mesh::Element& cell, const EdgeSplitMap& splits,
                                                          const mesh::UMeshView& other_edges,
                                                          const mesh::Coords& coords,
                                                          const mesh::ElementIds& candidates) {
  if (candidates.ids.empty()) return std::nullopt;

  DartMap map;
  std::vector<DartVecEntry> dart_vec;
  KeySet boundary;
  const auto& c = cell.nodes;
  for (std::size_t i = 0; i < c.size(); ++i) {
    add_boundary_edge(c[i], c[i + 1 == c.size() ? 0 : i + 1], splits, map, dart_vec, boundary);
  }
  for (const auto& [type, rows] : candidates.ids) {
    const mesh::ElementBlockBase* block = other_edges.block(type);
    if (block == nullptr) stop("a candidate edge of type " + std::string(mesh::name(type)) + " has no block");
    for (const std::uint64_t row : rows) {
      mesh::check_index(row, block->len(), "candidate edge");
      add_other_edge(block->connectivity.index(row), splits, map, boundary);
    }
  }
  sort_cell_dart_map(map, coords);
  for (auto& d : dart_vec) {
    d.position = first_dart_to(darts_at(map, d.origin, "The dart map should contain the next node"), d.target);
  }

  mesh::IndirectIndex pieces;
  std::vector<std::uint64_t> face;
  while (true) {
    // The next start: a dart nobody has walked yet.
    std::uint64_t origin = 0;
    std::size_t position = 0;
    bool found = false;
    while (!dart_vec.empty() && !found) {
      const DartVecEntry d = dart_vec.back();
      dart_vec.pop_back();
      const auto& list = darts_at(map, d.origin, "no entry found for key");
      mesh::check_index(d.position, list.size(), "dart");
      if (!list[d.position].used) {
        origin = d.origin;
        position = d.position;
        found = true;
      }
    }
    if (!found) break;

    face.assign(1, origin);
    while (true) {
      auto& here = darts_at(map, origin, "The dart map should contain the last node");
      if (position >= here.size()) stop("The dart vec should contain the last dart");
      here[position].used = true;
      const std::uint64_t target = here[position].target;
      const auto& there = darts_at(map, target, "The dart map should contain the next node");
      const std::size_t back = first_dart_to(there, origin);
      dart_vec.push_back({target, origin, back});
      if (target == face.front()) {
        pieces.push(face);
        break;
      }
      face.push_back(target);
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
  return pieces;
}

}  // namespace velkran::element_traits
