/*
 * Implements the key index. Keys live in records_, inline up to four nodes or else as an offset
 * and length into long_nodes_, while lengths_ keeps each key's length code. slots_ is a
 * power-of-two open-addressing table whose nonzero entries pack id + 1 with a signature. insert
 * grows the table before probing, find_slot probes linearly from the hash, and grow rebuilds
 * slots_ from the records alone.
 */
#include "element_traits/sorted_key_index.h"

#include "mesh/fixed_hash.h"
#include "mesh/stop.h"

namespace velkran::element_traits {

namespace {

// Linear probing stays short up to three quarters full: the hash fragments in the slots let a
// probe skip foreign keys without reading their records.
bool fits(std::size_t keys, std::size_t capacity) { return 4 * keys <= 3 * capacity; }

// Capacity stays a power of two so that masking the hash picks a slot. For 12 keys, 48 <= 48 gives
// 16; for 13 keys, 52 > 48 doubles it to 32.
std::size_t capacity_for(std::size_t keys) {
  std::size_t cap = 16;
  while (!fits(keys, cap)) cap *= 2;
  return cap;
}

}  // namespace

std::span<const std::uint64_t> SortedKeyIndex::stored(std::size_t id) const {
  const Record& r = records_[id];
  // For long keys the record holds {offset, length} into long_nodes_; otherwise the first
  // lengths_[id] entries are the nodes.
  if (lengths_[id] == kLong) return {long_nodes_.data() + r[0], r[1]};
  return {r.data(), lengths_[id]};
}

std::span<const std::uint64_t> SortedKeyIndex::nodes(std::size_t id) const {
  mesh::check_index(id, size(), "key");
  return stored(id);
}

std::size_t SortedKeyIndex::find_slot(std::uint64_t hash, std::span<const std::uint64_t> sorted) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t sig = signature(hash, sorted.size());
  // The loop always ends, because fits keeps at least a quarter of the slots at 0; ids are stored
  // plus one so that 0 can mean free.
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint64_t v = slots_[s];
    if (v == 0) return s;
    // A slot whose length code or hash fragment differs is skipped without reading its record.
    if ((v & ~kIdMask) != sig) continue;
    const auto k = stored((v & kIdMask) - 1);
    bool same = k.size() == sorted.size();
    for (std::size_t i = 0; same && i < k.size(); ++i) same = k[i] == sorted[i];
    if (same) return s;
  }
}

void SortedKeyIndex::grow(std::size_t capacity) {
  // Re-placing the keys in number order reads the records sequentially.
  slots_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t id = 0; id < records_.size(); ++id) {
    const auto k = stored(id);
    const std::uint64_t hash = mesh::hash_values(k);
    std::size_t s = hash & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = (id + 1) | signature(hash, k.size());
  }
}

void SortedKeyIndex::reserve(std::size_t keys) {
  if (keys > kIdMask / 2) mesh::stop("too many sub-entity keys");
  records_.reserve(keys);
  lengths_.reserve(keys);
  if (!fits(keys, slots_.size())) grow(capacity_for(keys));
}

std::pair<std::size_t, bool> SortedKeyIndex::insert(const SortedVecKey& key) {
  const auto sorted = key.nodes();
  // Growing must come before find_slot, since a slot found in the old table would be wrong after
  // regrowing.
  if (!fits(size() + 1, slots_.size())) {
    if (size() + 1 > kIdMask / 2) mesh::stop("too many sub-entity keys");
    grow(capacity_for(size() + 1));
  }
  const std::uint64_t hash = mesh::hash_values(sorted);
  const std::size_t s = find_slot(hash, sorted);
  if (slots_[s] != 0) return {(slots_[s] & kIdMask) - 1, false};
  const std::size_t id = size();
  Record r{};
  // The record is zeroed, so a short key leaves its unused entries 0; stored reads only
  // lengths_[id] of them.
  if (sorted.size() <= 4) {
    std::copy(sorted.begin(), sorted.end(), r.begin());
  } else {
    r[0] = long_nodes_.size();
    r[1] = sorted.size();
    long_nodes_.insert(long_nodes_.end(), sorted.begin(), sorted.end());
  }
  records_.push_back(r);
  lengths_.push_back(static_cast<std::uint8_t>(length_code(sorted.size())));
  slots_[s] = (id + 1) | signature(hash, sorted.size());
  return {id, true};
}

std::optional<std::size_t> SortedKeyIndex::find(const SortedVecKey& key) const {
  // Before any reserve or insert slots_ is empty and the mask would wrap, so lookups return early.
  if (slots_.empty()) return std::nullopt;
  const auto sorted = key.nodes();
  const std::size_t s = find_slot(mesh::hash_values(sorted), sorted);
  if (slots_[s] == 0) return std::nullopt;
  return (slots_[s] & kIdMask) - 1;
}

void SortedKeyIndex::prefetch(const SortedVecKey& key) const {
  if (slots_.empty()) return;
  __builtin_prefetch(&slots_[mesh::hash_values(key.nodes()) & (slots_.size() - 1)]);
}

}  // namespace velkran::element_traits
