// SortedKeyIndex: a set of distinct sub-entity keys (node lists sorted ascending, as in
// SortedVecKey) numbered 0, 1, 2, ... in order of first insertion. The node lists live in one flat
// array and the lookup goes through a fixed-seed hash table, so a walk over the keys follows
// insertion order, the same on every run, and no key costs an allocation of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "element_traits/sorted_vec_key.h"
#include "mesh/index_table.h"

namespace velkran::element_traits {

class SortedKeyIndex {
 public:
  // Room for `keys` keys of about `nodes_per_key` nodes each.
  void reserve(std::size_t keys, std::size_t nodes_per_key);

  // The number of the key, inserting it when it is new; .second is true when it was inserted.
  std::pair<std::size_t, bool> insert(const SortedVecKey& key) { return insert_sorted(key.nodes()); }
  std::optional<std::size_t> find(const SortedVecKey& key) const;

  std::size_t size() const { return ends_.size(); }
  // The sorted node list of key `id` (checked).
  std::span<const std::uint64_t> nodes(std::size_t id) const;
  SortedVecKey key(std::size_t id) const { return SortedVecKey(nodes(id)); }

 private:
  std::pair<std::size_t, bool> insert_sorted(std::span<const std::uint64_t> sorted);
  std::span<const std::uint64_t> stored(std::size_t id) const {
    const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
    return {data_.data() + begin, ends_[id] - begin};
  }
  std::uint64_t stored_hash(std::size_t id) const { return mesh::hash_values(stored(id)); }

  std::vector<std::uint64_t> data_;  // the node lists, one after the other
  std::vector<std::uint64_t> ends_;  // end of each list in data_
  mesh::IndexTable table_;
};

}  // namespace velkran::element_traits
