#include "element_traits/sorted_key_index.h"

#include <algorithm>

namespace velkran::element_traits {

void SortedKeyIndex::reserve(std::size_t keys, std::size_t nodes_per_key) {
  ends_.reserve(keys);
  data_.reserve(keys * nodes_per_key);
  table_.reserve(keys, [&](std::uint64_t id) { return stored_hash(id); });
}

std::pair<std::size_t, bool> SortedKeyIndex::insert_sorted(std::span<const std::uint64_t> sorted) {
  const auto same = [&](std::uint64_t id) {
    const auto s = stored(id);
    return std::equal(s.begin(), s.end(), sorted.begin(), sorted.end());
  };
  const auto [id, inserted] =
      table_.find_or_insert(mesh::hash_values(sorted), size(), same, [&](std::uint64_t i) { return stored_hash(i); });
  if (inserted) {
    data_.insert(data_.end(), sorted.begin(), sorted.end());
    ends_.push_back(data_.size());
  }
  return {id, inserted};
}

std::optional<std::size_t> SortedKeyIndex::find(const SortedVecKey& key) const {
  const auto sorted = key.nodes();
  const std::uint64_t id = table_.find(mesh::hash_values(sorted), [&](std::uint64_t i) {
    const auto s = stored(i);
    return std::equal(s.begin(), s.end(), sorted.begin(), sorted.end());
  });
  if (id == mesh::IndexTable::npos) return std::nullopt;
  return id;
}

std::span<const std::uint64_t> SortedKeyIndex::nodes(std::size_t id) const {
  mesh::check_index(id, size(), "key");
  return stored(id);
}

}  // namespace velkran::element_traits
