#include "element_traits/dart_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "element_traits/element_geo.h"
#include "mesh/parallel.h"
#include "mesh/total_order.h"

namespace velkran::element_traits {

namespace {

// From this many nodes on, a map sorts their darts over the pool.
constexpr std::size_t kNodesOverThePool = 8192;

}  // namespace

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

}  // namespace velkran::element_traits
