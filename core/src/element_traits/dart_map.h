// The planar map of one cell's cut: the directed half-edges ("darts") leaving each node.
//
//   DartMap: darts added in any order of origins, then grouped by origin
//   sort_cell_dart_map(darts, coords): each node's darts sorted clockwise by angle
//
// Darts are added first; `group` gathers them by origin, each node's list in the order its darts
// came, and records for each dart its target's place among the nodes, so a walk steps from list
// to list without a search. A map of a few thousand darts or more (one cell holding a whole mesh)
// is grouped in linear time: by a table of node numbers where those are dense, by a radix sort of
// the origins otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh/coords.h"

namespace velkran::element_traits {

// One dart as stored at its origin: where it leads, whether a walk has followed it, and whether
// it was pruned (it bounds nothing).
struct Dart {
  std::uint64_t target;
  bool used;
  bool pruned = false;
  std::uint32_t to = 0;  // after `group`: the target's place among the nodes (`node(to)`)
};

// The darts leaving each node of one cell's planar map. Darts are added first, in any order of
// origins; `group` then gathers them by origin, each node's list in the order its darts came.
class DartMap {
 public:
  void clear();
  // Darts added and not yet grouped.
  std::size_t num_pending() const { return pending_.size(); }
  void reserve(std::size_t darts) { pending_.reserve(darts); }
  void add(std::uint64_t origin, std::uint64_t target, bool used) { pending_.push_back({origin, {target, used}, kNone}); }
  // A dart and its reverse: each one's target is the other's origin, which `group` places once.
  void add_pair(std::uint64_t a, std::uint64_t b, bool used_ab, bool used_ba) {
    const auto k = static_cast<std::uint32_t>(pending_.size());
    pending_.push_back({a, {b, used_ab}, k + 1});
    pending_.push_back({b, {a, used_ba}, k});
  }
  void group();

  // After `group`: the darts leaving `node`, or none when it has no list.
  std::optional<std::span<Dart>> find(std::uint64_t node);
  // The place of `node` among the nodes (as `node(i)` numbers them), or none.
  std::optional<std::size_t> index_of(std::uint64_t node) const;
  std::size_t num_nodes() const { return nodes_.size(); }
  std::uint64_t node(std::size_t i) const { return nodes_[i]; }
  std::span<Dart> darts_at(std::size_t i) { return {darts_.data() + begins_[i], begins_[i + 1] - begins_[i]}; }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  bool dense();  // whether `place_` can place the origins; if so it marks them
  struct Pending {
    std::uint64_t origin;
    Dart dart;
    std::uint32_t reverse;  // the pending entry of its reverse dart, or kNone
  };
  std::vector<Pending> pending_;
  std::vector<std::uint64_t> nodes_;  // distinct origins, ascending
  std::vector<std::size_t> begins_;   // nodes_.size() + 1 offsets into darts_
  std::vector<Dart> darts_;
  static constexpr std::size_t kSortedFrom = 4096;  // darts from which `group` places by table or radix
  std::vector<std::size_t> slots_, fill_;           // working space of `group`
  struct Keyed {
    std::uint64_t origin;
    std::size_t pending;
  };
  std::vector<Keyed> keyed_, spare_;
  // When the origins are numbers below a few times the darts' count: each number's place among
  // the nodes, plus one (0: no dart leaves it), instead of the radix sort and of a search among
  // the nodes.
  std::vector<std::uint32_t> place_;
};

// Sorts the darts of every node by the angle atan2 of their direction, descending (from +pi,
// turning clockwise), stably: darts in the same direction keep the order they were added in. Of
// darts to one target (two candidate edges can bring the same piece of edge), the first stays and
// the others are marked followed and pruned. The coordinates must have two columns.
void sort_cell_dart_map(DartMap& darts, const mesh::Coords& coords);

}  // namespace velkran::element_traits
