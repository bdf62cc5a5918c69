// EdgeSplitMap: for every edge of an overlay that crosses, touches or overlaps an edge of the
// other mesh, the node ids along it, keyed by the edge's two end nodes (its SortedVecKey). The
// edge intersection fills it and orders each list from the key's smaller node to its larger;
// cell cutting reads it. An edge without a list is not split.
//
// Keys live in a SortedKeyIndex (open addressing, fixed-seed hash, the nodes of short keys
// inline), numbered 0, 1, ... in order of first insertion; list i is the run
// data[ends[i - 1], ends[i]) of one flat array (ends[-1] = 0), so the lists cost no allocation of
// their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "element_traits/sorted_key_index.h"
#include "element_traits/sorted_vec_key.h"

namespace velkran::element_traits {

class EdgeSplitMap {
 public:
  EdgeSplitMap() = default;
  // `ends` must hold one end per key of `keys`, non-decreasing and within `data`.
  EdgeSplitMap(SortedKeyIndex keys, std::vector<std::uint64_t> data, std::vector<std::size_t> ends);

  // The list stored under `key`, or none when there is none.
  std::optional<std::span<const std::uint64_t>> find(const SortedVecKey& key) const {
    const auto id = keys_.find(key);
    if (!id) return std::nullopt;
    return list_at(*id);
  }

  // Entries by number, in order of first insertion.
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::span<const std::uint64_t> key_nodes(std::size_t i) const { return keys_.nodes(i); }
  std::span<const std::uint64_t> list_at(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {data_.data() + begin, ends_[i] - begin};
  }
  // Replaces every list at once, keeping the keys (the same rules for `ends`).
  void replace_lists(std::vector<std::uint64_t> data, std::vector<std::size_t> ends);

 private:
  SortedKeyIndex keys_;
  std::vector<std::uint64_t> data_;
  std::vector<std::size_t> ends_;
};

}  // namespace velkran::element_traits
