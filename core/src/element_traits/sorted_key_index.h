// SortedKeyIndex: a set of distinct sub-entity keys (node lists sorted ascending, as in
// SortedVecKey) numbered 0, 1, 2, ... in order of first insertion, so a walk over the keys
// follows insertion order, the same on every run.
//
// Built for the millions of lookups of a descending mesh: a key of up to four nodes lives in a
// fixed record of four node numbers (longer keys in a side array), and the open-addressing table
// (fixed-seed hash, linear probing, at most three quarters full) keeps in every slot the key's number, its
// length and a fragment of its hash, so a probe reads a record only when length and hash agree.
// A lookup that finds its key touches two cache lines, a lookup for a new key one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "element_traits/sorted_vec_key.h"

namespace velkran::element_traits {

class SortedKeyIndex {
 public:
  // Room for `keys` keys without growing.
  void reserve(std::size_t keys);

  // The number of the key, inserting it when it is new; .second is true when it was inserted.
  std::pair<std::size_t, bool> insert(const SortedVecKey& key);
  std::optional<std::size_t> find(const SortedVecKey& key) const;
  // Hints that `key` will be looked up soon (no effect on the contents).
  void prefetch(const SortedVecKey& key) const;

  std::size_t size() const { return records_.size(); }
  // The sorted node list of key `id` (checked).
  std::span<const std::uint64_t> nodes(std::size_t id) const;
  SortedVecKey key(std::size_t id) const { return SortedVecKey(nodes(id)); }

 private:
  using Record = std::array<std::uint64_t, 4>;  // the nodes, or {offset, length} in long_nodes_
  static constexpr unsigned kIdBits = 40;
  static constexpr std::uint64_t kIdMask = (std::uint64_t{1} << kIdBits) - 1;
  static constexpr std::uint64_t kLong = 5;  // length code of a key of more than four nodes

  static std::uint64_t length_code(std::size_t n) { return n <= 4 ? n : kLong; }
  // Length code and hash fragment of a slot, in the bits above the number.
  static std::uint64_t signature(std::uint64_t hash, std::size_t length) {
    return (length_code(length) << kIdBits) | ((hash >> 43) << (kIdBits + 3));
  }
  std::span<const std::uint64_t> stored(std::size_t id) const;
  // The slot holding `sorted`, or the free slot where it belongs.
  std::size_t find_slot(std::uint64_t hash, std::span<const std::uint64_t> sorted) const;
  void grow(std::size_t capacity);

  std::vector<Record> records_;
  std::vector<std::uint8_t> lengths_;  // length code of each key
  std::vector<std::uint64_t> long_nodes_;
  std::vector<std::uint64_t> slots_;  // 0 free; else number + 1 | signature
};

}  // namespace velkran::element_traits
