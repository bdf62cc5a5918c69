// Equal keys of a long sequence, grouped over the pool.
//
// The sequence is cut into units (the elements of a mesh), each listing its keys in order: sorted
// node lists such as the key of a face. The position of a key is its index in the concatenation
// of all lists. Equal keys (same length, same values) form a group. Every position learns whether
// it holds its key's first occurrence, or its only one: the first occurrences, in position order,
// are the keys in order of first appearance, the order in which a sequential walk inserting every
// key into a table meets them, whatever the pool size. The groups themselves, with their
// positions, can then be walked partition by partition.
//
// The keys are computed in parallel chunks of units and scattered into partitions small enough
// for the cache, each partition keeping its keys in position order; every partition then finds
// its groups with a small hash table of its own. Keys are partitioned by ranges of their first
// value when the source bounds the values (node numbers: neighbouring elements then write to few
// partitions), by hash when it does not or when the ranges come out lopsided. The units are walked
// twice (one walk counts, the other writes), so a source must list the same keys both times.
// Memory while grouping: 8 bytes per key and 4 per value when every value fits in 32 bits, 8
// otherwise (keys of more than four values keep them aside).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "mesh/parallel.h"
#include "tools/parallel_arrays.h"

namespace velkran::tools {

// The hash that spreads keys over partitions (high bits) and table slots (low bits): one multiply
// per value and a final mix, with fixed constants, so the grouping is the same on every run.
inline std::uint64_t key_hash(std::span<const std::uint64_t> key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL * (key.size() + 1);
  for (const auto v : key) h = (h ^ v) * 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 31;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 29;
  return h;
}

// Receives the keys of a run of units, in order.
class KeySink {
 public:
  // The partition of a key is read from these hash bits (when not partitioned by its first
  // value); a record keeps the key's length above its position.
  static constexpr unsigned kPartitionShift = 40;
  static constexpr unsigned kLengthShift = 56;

  // Whether this walk only counts the keys by their first (smallest) value: a source may then
  // hand each key over as count_key(first, all, n) instead of sorting it for add.
  bool counts_by_first() const { return records_ == nullptr && by_first_; }
  // The next key while counts_by_first(): `first` its smallest value, `all` its values or-ed
  // together, n its length.
  void count_key(std::uint64_t first, std::uint64_t all, std::size_t n) {
    ++slots_[std::min<std::size_t>(first >> value_shift_, part_mask_)];
    if (n > width_) {
      long_values_ += n;
    } else {
      seen_ |= all;
    }
    ++position_;
  }

  // The next key, its values sorted ascending.
  void add(std::span<const std::uint64_t> sorted) {
    const std::size_t n = sorted.size();
    std::size_t part = 0;
    if (!by_first_) {
      part = static_cast<std::size_t>(key_hash(sorted) >> kPartitionShift) & part_mask_;
    } else if (n != 0) {
      part = std::min<std::size_t>(sorted[0] >> value_shift_, part_mask_);
    }
    if (records_ == nullptr) {
      ++slots_[part];
      if (n > width_) {
        long_values_ += n;
      } else {
        for (const auto v : sorted) seen_ |= v;
      }
    } else {
      // Guards the slots counted by the first walk: a source that lists more keys the second time
      // stops instead of writing past them.
      if (slots_[part] == ends_[part] || (n > width_ && long_values_ + n > long_end_)) overflow();
      store(slots_[part]++, sorted);
    }
    ++position_;
  }

 private:
  friend class KeyGroups;
  [[noreturn]] static void overflow();

  // A record: the position with the length code above it, then the key in `words_` words: its
  // values, two to a word when they all fit in 32 bits, padded with zeros; or, for a key longer
  // than `width_`, where its values are kept aside and how many.
  void store(std::uint64_t slot, std::span<const std::uint64_t> sorted) {
    std::uint64_t* r = records_ + slot * (words_ + 1);
    const std::size_t n = sorted.size();
    if (n <= width_) {
      r[0] = position_ | (std::uint64_t{n} << kLengthShift);
      if (compact_) {
        for (std::size_t k = 0; k < words_; ++k) {
          const std::uint64_t lo = 2 * k < n ? sorted[2 * k] : 0;
          const std::uint64_t hi = 2 * k + 1 < n ? sorted[2 * k + 1] : 0;
          r[1 + k] = lo | (hi << 32);
        }
      } else {
        for (std::size_t i = 0; i < width_; ++i) r[1 + i] = i < n ? sorted[i] : 0;
      }
    } else {
      if (words_ < 2) overflow();
      r[0] = position_ | (std::uint64_t{width_ + 1} << kLengthShift);
      r[1] = long_values_;
      r[2] = n;
      for (std::size_t i = 0; i < n; ++i) long_store_[long_values_ + i] = sorted[i];
      long_values_ += n;
    }
  }

  std::uint64_t* slots_ = nullptr;    // per partition: count (counting walk) or next slot
  const std::uint64_t* ends_ = nullptr;  // per partition: end of this run's slots (writing walk)
  std::uint64_t* records_ = nullptr;  // null while counting
  std::uint64_t* long_store_ = nullptr;
  std::size_t part_mask_ = 0;
  bool by_first_ = false;
  unsigned value_shift_ = 0;
  std::size_t width_ = 0;   // the longest key kept in its record
  bool compact_ = false;
  std::size_t words_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t long_values_ = 0;  // values of long keys: counted, or next free place
  std::uint64_t long_end_ = 0;
  std::uint64_t seen_ = 0;  // every value of the short keys, or-ed (counting walk)
};

struct KeySource {
  // start[u] is the position of the first key of unit u; start.back() is the number of keys.
  std::span<const std::uint64_t> start;
  // An upper bound on the length of the keys.
  std::size_t max_length = 0;
  // When not 0, keys are partitioned by ranges of their first (smallest) value, expected below
  // this bound.
  std::uint64_t value_bound = 0;
  // Calls sink.add for every key of units [begin, end), in order. May stop; the stop of the
  // earliest unit reaches the caller.
  std::function<void(std::size_t begin, std::size_t end, KeySink& sink)> keys;
  // The smallest run of units per parallel chunk.
  std::size_t min_chunk = mesh::kMinChunk;
};

// What a position is to its key.
enum KeyMark : std::uint8_t {
  kRepeat = 0,  // a later occurrence
  kFirst = 1,   // the first of several
  kOnly = 3,    // the only occurrence (kFirst bit set)
};

// The groups of equal keys of a source. Groups live in partitions: every group is in exactly one,
// and a partition lists its groups in order of first appearance.
class KeyGroups {
 public:
  // What the grouping keeps: the mark of every position, or the groups.
  enum class Keep { marks, groups };

  KeyGroups(const KeySource& source, Keep keep);

  // The mark of every position (Keep::marks).
  const ScratchVector<std::uint8_t>& marks() const { return marks_; }
  ScratchVector<std::uint8_t> take_marks() && { return std::move(marks_); }

  std::size_t partitions() const { return parts_; }
  // f(positions) for every group of partition p (Keep::groups), the positions of each group
  // ascending. Partitions may be visited in parallel.
  template <class F>
  void for_each_group(std::size_t p, F&& f) const {
    std::vector<std::uint64_t> positions, ends;
    list_groups(p, positions, ends);
    for (std::size_t k = 0, b = 0; k < ends.size(); b = ends[k++]) {
      f(std::span<const std::uint64_t>(positions.data() + b, ends[k] - b));
    }
  }
  // The sizes of the groups of partition p (Keep::groups), in the same order.
  std::vector<std::uint64_t> group_sizes(std::size_t p) const;

 private:
  struct Entry {
    std::uint32_t record;  // its first record, relative to the partition
    std::uint64_t count;
  };

  std::uint64_t* record(std::size_t i) { return records_.data() + i * (words_ + 1); }
  const std::uint64_t* record(std::size_t i) const { return records_.data() + i * (words_ + 1); }
  std::span<const std::uint64_t> long_key(const std::uint64_t* r) const { return {long_values_.data() + r[1], r[2]}; }
  bool is_long(const std::uint64_t* r) const { return ((r[0] >> KeySink::kLengthShift) & 7) > width_; }
  bool same_key(const std::uint64_t* a, const std::uint64_t* b) const {
    if (((a[0] ^ b[0]) >> KeySink::kLengthShift) & 7) return false;
    if (is_long(a)) return same_long_key(a, b);
    // Short keys are padded with zeros: compare the whole record.
    bool same = a[1] == b[1];
    for (std::size_t i = 2; same && i <= words_; ++i) same = a[i] == b[i];
    return same;
  }
  bool same_long_key(const std::uint64_t* a, const std::uint64_t* b) const;
  // The positions of partition p's records, group after group, and the end of each group.
  void list_groups(std::size_t p, std::vector<std::uint64_t>& positions, std::vector<std::uint64_t>& ends) const;
  void scatter(const KeySource& source);
  void group_partition(std::size_t p, std::vector<std::uint32_t>& table, Keep keep);

  std::uint64_t keys_ = 0;
  std::size_t width_ = 0;
  bool compact_ = false;
  std::size_t words_ = 0;
  std::size_t parts_ = 1;
  bool by_first_ = false;
  unsigned value_shift_ = 0;
  std::vector<std::uint64_t> part_start_;
  ScratchVector<std::uint64_t> records_;
  ScratchVector<std::uint64_t> long_values_;
  std::vector<std::vector<Entry>> entries_;
  ScratchVector<std::uint8_t> marks_;
};

// The mark of every position of `source`.
ScratchVector<std::uint8_t> mark_first_occurrences(const KeySource& source);

}  // namespace velkran::tools
