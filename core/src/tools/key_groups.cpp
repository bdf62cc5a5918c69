#include "tools/key_groups.h"

#include <algorithm>

#include "mesh/stop.h"

namespace velkran::tools {

namespace {

constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << KeySink::kLengthShift) - 1;
// Set in a record once it is known to repeat an earlier key; its second word then holds the
// number of that key's entry in the partition.
constexpr std::uint64_t kResolved = std::uint64_t{1} << 63;
// Partitions of about this many keys keep their records and table in the core's own cache.
constexpr std::size_t kKeysPerPartition = 4096;
constexpr unsigned kMaxPartitionBits = 10;

}  // namespace

void KeySink::overflow() { mesh::stop("key source: the walks disagree on the keys"); }

KeyGroups::KeyGroups(const KeySource& source, Keep keep) {
  if (source.start.empty()) mesh::stop("key source without unit starts");
  keys_ = source.start.back();
  if (keys_ > kPositionMask) mesh::stop("too many keys to group");
  width_ = source.max_length <= 2 ? 2 : 4;
  unsigned bits = 0;
  while (bits < kMaxPartitionBits && (kKeysPerPartition << bits) < keys_) ++bits;
  parts_ = std::size_t{1} << bits;
  by_first_ = source.value_bound != 0;
  while (by_first_ && value_shift_ < 63 && ((source.value_bound - 1) >> value_shift_) >= parts_) ++value_shift_;
  scatter(source);

  if (keep == Keep::marks) {
    marks_.resize(keys_);
  } else {
    entries_.resize(parts_);
  }
  // Chunks of partitions share one table allocation.
  mesh::parallel_chunks(parts_, 1, [&](std::size_t, std::size_t b, std::size_t e) {
    std::vector<std::uint32_t> table;
    for (std::size_t p = b; p < e; ++p) group_partition(p, table, keep);
  });
  if (keep == Keep::marks) {
    ScratchVector<std::uint64_t>().swap(records_);
    ScratchVector<std::uint64_t>().swap(long_values_);
  }
}

bool KeyGroups::same_long_key(const std::uint64_t* a, const std::uint64_t* b) const {
  const auto ka = long_key(a), kb = long_key(b);
  return std::equal(ka.begin(), ka.end(), kb.begin(), kb.end());
}

// Walks the units twice: once counting the keys of every (chunk, partition), once writing each
// key's record into its partition, so that every partition holds its records in position order.
void KeyGroups::scatter(const KeySource& source) {
  const std::size_t units = source.start.size() - 1;
  const std::size_t chunks = mesh::chunk_count(units, source.min_chunk);
  const auto sink_for = [&](std::size_t begin, std::uint64_t* slots) {
    KeySink sink;
    sink.slots_ = slots;
    sink.part_mask_ = parts_ - 1;
    sink.by_first_ = by_first_;
    sink.value_shift_ = value_shift_;
    sink.width_ = width_;
    sink.compact_ = compact_;
    sink.words_ = words_;
    sink.position_ = source.start[begin];
    return sink;
  };
  const auto check_walk = [&](const KeySink& sink, std::size_t end) {
    if (sink.position_ != source.start[end]) mesh::stop("key source: a unit listed another number of keys than its start says");
  };

  std::vector<std::uint64_t> slots(chunks * parts_, 0);
  std::vector<std::uint64_t> long_start(chunks + 1, 0), seen(chunks, 0);
  const auto count_walk = [&] {
    std::fill(slots.begin(), slots.end(), 0);
    mesh::parallel_chunks(units, source.min_chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
      KeySink sink = sink_for(b, slots.data() + c * parts_);
      source.keys(b, e, sink);
      check_walk(sink, e);
      long_start[c + 1] = sink.long_values_;
      seen[c] = sink.seen_;
    });
  };
  // The (chunk, partition) table is read row by row: partition totals accumulate across chunks.
  std::vector<std::uint64_t> total(parts_);
  const auto totals = [&] {
    std::fill(total.begin(), total.end(), 0);
    for (std::size_t c = 0; c < chunks; ++c) {
      for (std::size_t p = 0; p < parts_; ++p) total[p] += slots[c * parts_ + p];
    }
  };
  count_walk();
  totals();
  // Ranges of values that hold far more keys than the rest (values crowded below the bound)
  // would serialise the grouping: spread by hash instead.
  if (by_first_ && *std::max_element(total.begin(), total.end()) > 8 * (keys_ / parts_) + kKeysPerPartition) {
    by_first_ = false;
    count_walk();
    totals();
  }
  for (std::size_t c = 0; c < chunks; ++c) long_start[c + 1] += long_start[c];
  std::uint64_t all_seen = 0;
  for (const auto v : seen) all_seen |= v;
  // Node numbers below 2^32 take half a word each.
  compact_ = (all_seen >> 32) == 0;
  words_ = compact_ ? width_ / 2 : width_;

  // Partition p holds chunk 0's records, then chunk 1's, ...: slots becomes each chunk's first
  // slot in each partition, ends its end.
  part_start_.assign(parts_ + 1, 0);
  for (std::size_t p = 0; p < parts_; ++p) part_start_[p + 1] = part_start_[p] + total[p];
  std::vector<std::uint64_t> at(part_start_.begin(), part_start_.end() - 1);
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t p = 0; p < parts_; ++p) {
      const std::uint64_t n = slots[c * parts_ + p];
      slots[c * parts_ + p] = at[p];
      at[p] += n;
    }
  }
  if (part_start_[parts_] != keys_) mesh::stop("key source: the walks disagree on the number of keys");
  std::vector<std::uint64_t> ends(slots.size());
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::size_t p = 0; p < parts_; ++p) {
      ends[c * parts_ + p] = c + 1 < chunks ? slots[(c + 1) * parts_ + p] : part_start_[p + 1];
    }
  }

  records_.resize(keys_ * (words_ + 1));
  long_values_.resize(long_start[chunks]);
  mesh::parallel_chunks(units, source.min_chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    KeySink sink = sink_for(b, slots.data() + c * parts_);
    sink.ends_ = ends.data() + c * parts_;
    sink.records_ = records_.data();
    sink.long_store_ = long_values_.data();
    sink.long_values_ = long_start[c];
    sink.long_end_ = long_start[c + 1];
    source.keys(b, e, sink);
    // Equal totals and no partition past its end: every slot was written.
    check_walk(sink, e);
  });
}

void KeyGroups::group_partition(std::size_t p, std::vector<std::uint32_t>& table, Keep keep) {
  const std::size_t b = part_start_[p], n = part_start_[p + 1] - b;
  if (n == 0) return;
  if (n >= (std::uint64_t{1} << 32) - 1) mesh::stop("too many equal keys to group");
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  const std::size_t mask = capacity - 1;
  // Each slot: the number (+ 1) of the first record of its key; 0 is free. Four bytes a slot keep
  // the table of a partition in the cache next to its records.
  table.assign(capacity, 0);
  const auto position = [&](std::size_t i) { return record(b + i)[0] & kPositionMask; };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> entry_of;  // of first records (Keep::groups)
  if (keep == Keep::groups) entry_of.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t* r = record(b + i);
    const std::uint64_t hash = is_long(r) ? key_hash(long_key(r)) : key_hash(std::span<const std::uint64_t>(r + 1, words_));
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint32_t v = table[s];
      if (v == 0) {
        table[s] = static_cast<std::uint32_t>(i + 1);
        if (keep == Keep::marks) {
          marks_[position(i)] = kOnly;
        } else {
          entry_of[i] = static_cast<std::uint32_t>(entries.size());
          entries.push_back(Entry{static_cast<std::uint32_t>(i), 1});
        }
        break;
      }
      const std::size_t first = v - 1;
      if (same_key(r, record(b + first))) {
        if (keep == Keep::marks) {
          marks_[position(first)] = kFirst;
          marks_[position(i)] = kRepeat;
        } else {
          ++entries[entry_of[first]].count;
          r[1] = entry_of[first];
          r[0] |= kResolved;
        }
        break;
      }
    }
  }
  if (keep == Keep::groups) entries_[p] = std::move(entries);
}

void KeyGroups::list_groups(std::size_t p, std::vector<std::uint64_t>& positions, std::vector<std::uint64_t>& ends) const {
  mesh::check_index(p, entries_.size(), "key partition");
  const auto& entries = entries_[p];
  ends.resize(entries.size());
  std::uint64_t at = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) ends[k] = at += entries[k].count;
  positions.resize(at);
  std::vector<std::uint64_t> filled(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) filled[k] = ends[k] - entries[k].count;
  std::size_t next_entry = 0;
  for (std::size_t i = part_start_[p]; i < part_start_[p + 1]; ++i) {
    const std::uint64_t* r = record(i);
    // Unresolved records are the groups' first ones, met in entry order.
    const std::size_t k = (r[0] & kResolved) ? r[1] : next_entry++;
    positions[filled[k]++] = r[0] & kPositionMask;
  }
}

std::vector<std::uint64_t> KeyGroups::group_sizes(std::size_t p) const {
  mesh::check_index(p, entries_.size(), "key partition");
  std::vector<std::uint64_t> out;
  out.reserve(entries_[p].size());
  for (const Entry& en : entries_[p]) out.push_back(en.count);
  return out;
}

ScratchVector<std::uint8_t> mark_first_occurrences(const KeySource& source) {
  return KeyGroups(source, KeyGroups::Keep::marks).take_marks();
}

}  // namespace velkran::tools
