// IndexTable: the hash part of an insertion-ordered map or set. The caller keeps its entries in
// its own vectors, numbered 0, 1, 2, ... in insertion order, so every walk over them follows that
// order; the table holds only entry numbers in open-addressing slots (linear probing, at most
// half full) and finds an entry from its fixed-seed hash and an equality test on the entry
// number. Each slot also keeps a fragment of the entry's hash, so a probe calls the equality test
// only for likely matches. No allocation per entry, and the same input gives the same layout on
// every run. Up to 2^40 entries.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/stop.h"

namespace velkran::mesh {

class IndexTable {
 public:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};
  static constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 40;

  std::size_t size() const { return size_; }

  // Room for `entries` entries without a rehash. hash_of(entry) gives a stored entry's hash.
  template <class HashOf>
  void reserve(std::size_t entries, HashOf&& hash_of) {
    if (entries >= kMaxEntries) stop("hash table: too many entries");
    if (2 * entries > slots_.size()) rehash(capacity_for(entries), hash_of);
  }

  // The entry with this hash that eq(entry) accepts, or npos.
  template <class Eq>
  std::uint64_t find(std::uint64_t hash, Eq&& eq) const {
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t v = slots_[s];
      if (v == 0) return npos;
      if ((v & ~kEntryMask) == tag && eq((v & kEntryMask) - 1)) return (v & kEntryMask) - 1;
    }
  }

  // The entry that eq accepts, or `next` after recording it under `hash`; .second tells whether
  // it was recorded (the caller then stores entry `next`).
  template <class Eq, class HashOf>
  std::pair<std::uint64_t, bool> find_or_insert(std::uint64_t hash, std::uint64_t next, Eq&& eq, HashOf&& hash_of) {
    if (2 * (size_ + 1) > slots_.size()) {
      if (next + 1 >= kMaxEntries) stop("hash table: too many entries");
      rehash(capacity_for(size_ + 1), hash_of);
    }
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(hash);
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t v = slots_[s];
      if (v == 0) {
        slots_[s] = (next + 1) | tag;
        ++size_;
        return {next, true};
      }
      if ((v & ~kEntryMask) == tag && eq((v & kEntryMask) - 1)) return {(v & kEntryMask) - 1, false};
    }
  }

  // Forgets the entry that eq accepts (the caller's entry itself is left alone); false when none.
  template <class Eq, class HashOf>
  bool erase(std::uint64_t hash, Eq&& eq, HashOf&& hash_of) {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(hash);
    std::size_t s = hash & mask;
    for (;; s = (s + 1) & mask) {
      const std::uint64_t v = slots_[s];
      if (v == 0) return false;
      if ((v & ~kEntryMask) == tag && eq((v & kEntryMask) - 1)) break;
    }
    // Backward-shift deletion: pull later members of the probe run into the hole so that no
    // lookup stops early at it.
    std::size_t hole = s;
    for (std::size_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
      const std::uint64_t v = slots_[j];
      if (v == 0) break;
      const std::size_t home = hash_of((v & kEntryMask) - 1) & mask;
      const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        slots_[hole] = v;
        hole = j;
      }
    }
    slots_[hole] = 0;
    --size_;
    return true;
  }

 private:
  static constexpr std::uint64_t kEntryMask = kMaxEntries - 1;
  // The top 24 bits of the hash, in the slot bits above the entry number.
  static std::uint64_t tag_of(std::uint64_t hash) { return hash & ~kEntryMask; }

  static std::size_t capacity_for(std::size_t entries) {
    std::size_t cap = 16;
    while (cap < 2 * entries) cap *= 2;
    return cap;
  }

  template <class HashOf>
  void rehash(std::size_t capacity, HashOf& hash_of) {
    std::vector<std::uint64_t> old(capacity, 0);
    old.swap(slots_);
    const std::size_t mask = capacity - 1;
    for (const std::uint64_t v : old) {
      if (v == 0) continue;
      std::size_t s = hash_of((v & kEntryMask) - 1) & mask;
      while (slots_[s] != 0) s = (s + 1) & mask;
      slots_[s] = v;
    }
  }

  std::vector<std::uint64_t> slots_;  // 0 free; else entry number + 1 | hash tag
  std::size_t size_ = 0;
};

}  // namespace velkran::mesh
