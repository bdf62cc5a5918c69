#include "modify/overlay_ids.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "element_traits/sorted_vec_key.h"
#include "geometry/polygon.h"

namespace velkran::modify {

std::uint64_t NodeCopies::placeholder(const Key& key) {
  const auto [it, fresh] = place_.try_emplace(key, keys_.size());
  if (fresh) keys_.push_back(key);
  return kPlaceholder + it->second;
}

void GivenIds::start(const PlanarCells& planar, std::size_t k, std::span<const std::uint64_t> given,
                     std::span<const std::uint64_t> cut, const element_traits::EdgeSplitMap& splits,
                     const mesh::Coords& coords) {
  const std::span<const std::uint64_t> walk = planar.walk(k, cut);
  given_walk(given, cut, walk, steps_);
  places_.clear();
  by_step_.clear();
  by_node_.clear();
  // The ring of the cut: the walk without a node repeated in a row.
  ring_.clear();
  const std::size_t n = walk.size();
  for (std::size_t j = 0; j < n; ++j) {
    if (walk[j] != walk[j + 1 == n ? 0 : j + 1]) ring_.push_back(j);
  }
  if (ring_.size() < 3) return;  // no area: no piece
  points_.clear();
  for (const std::uint64_t j : ring_) {
    const auto row = coords.node(walk[j]);
    points_.push_back({row[0], row[1]});
  }
  // The cut turns a clockwise cell round, and its pieces run along the boundary backwards.
  const bool clockwise = geometry::signed_area(points_) < 0.0;

  // The side's own numbers for the edge whose first node is at walk position j: a copy of a node
  // laid on it belongs to the given edge it lies in.
  const auto given_edge = [&](std::size_t j) {
    const std::size_t e = steps_[j].edge;
    const std::uint64_t a = given[e], b = given[e + 1 == given.size() ? 0 : e + 1];
    return std::pair{std::min(a, b), std::max(a, b)};
  };
  for (std::size_t r = 0; r < ring_.size(); ++r) {
    const std::size_t j = ring_[r], next = j + 1 == n ? 0 : j + 1;
    const std::uint64_t a = walk[j], b = walk[next];
    const auto [e0, e1] = given_edge(j);
    if (steps_[j].corner) {
      places_.push_back({a, steps_[j].node, {}, false});
    } else {
      const std::uint64_t before = walk[ring_[r == 0 ? ring_.size() - 1 : r - 1]];
      const bool apart = planar.keeper(before, a).has_value() || planar.keeper(a, b).has_value();
      places_.push_back({a, a, {a, e0, e1}, apart});
    }
    const auto split = splits.find(element_traits::SortedVecKey::edge(a, b));
    if (!split || split->size() < 3) continue;
    const std::optional<PlanarCells::Edge> keeper = planar.keeper(a, b);
    const bool apart = keeper && *keeper != PlanarCells::Edge{e0, e1};
    const auto list = *split;
    const bool reversed = list.front() == b;
    for (std::size_t i = 1; i + 1 < list.size(); ++i) {
      const std::uint64_t x = reversed ? list[list.size() - 1 - i] : list[i];
      places_.push_back({x, x, {x, e0, e1}, apart});
    }
  }

  const std::size_t count = places_.size();
  for (std::size_t t = 0; t < count; ++t) {
    const std::size_t u = t + 1 == count ? 0 : t + 1;
    if (places_[t].node == places_[u].node) continue;
    by_step_.push_back(clockwise ? Step{places_[u].node, places_[t].node, u, t}
                                 : Step{places_[t].node, places_[u].node, t, u});
    by_node_.push_back({places_[t].node, t});
  }
  std::sort(by_step_.begin(), by_step_.end(), [](const Step& x, const Step& y) {
    return std::tie(x.from, x.to, x.at_from) < std::tie(y.from, y.to, y.at_from);
  });
  std::sort(by_node_.begin(), by_node_.end());
}

std::uint64_t GivenIds::id_at(std::size_t place, NodeCopies& copies) const {
  const Place& p = places_[place];
  return p.copied ? copies.placeholder(p.copy) : p.id;
}

std::span<const std::uint64_t> GivenIds::number(std::span<const std::uint64_t> piece, NodeCopies& copies,
                                                std::vector<std::uint64_t>& out) const {
  out.clear();
  const std::size_t count = piece.size();
  const auto step = [&](std::uint64_t from, std::uint64_t to) -> const Step* {
    const auto it = std::lower_bound(by_step_.begin(), by_step_.end(), std::pair{from, to},
                                     [](const Step& s, const std::pair<std::uint64_t, std::uint64_t>& k) {
                                       return std::pair{s.from, s.to} < k;
                                     });
    return it != by_step_.end() && it->from == from && it->to == to ? &*it : nullptr;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t c = piece[i];
    const std::uint64_t next = piece[i + 1 == count ? 0 : i + 1], before = piece[i == 0 ? count - 1 : i - 1];
    if (const Step* s = step(c, next)) {
      out.push_back(id_at(s->at_from, copies));
    } else if (const Step* s = step(before, c)) {
      out.push_back(id_at(s->at_to, copies));
    } else {
      // Reached from inside the cell only: where the node lies on the boundary, if it does.
      const auto it = std::lower_bound(by_node_.begin(), by_node_.end(), std::pair{c, std::size_t{0}});
      out.push_back(it != by_node_.end() && it->first == c ? id_at(it->second, copies) : c);
    }
  }
  return out;
}

}  // namespace velkran::modify
