// IndexSet: a set of 64-bit indices (element indices of one block, node numbers), always walked
// in ascending order.
//
// Two forms, chosen by density so that memory stays bounded by what the set holds:
//   bitmap  one bit per index of [0, 64 * words): the form of whole blocks and of everything
//           narrowed from them (1 bit per element of the block, whatever the count);
//   list    the indices sorted ascending, each once: the form of a few scattered indices, which
//           may be anywhere in [0, 2^64) (ids handed in from outside are not trusted to be small).
// A bitmap is only ever made when its words are no more than the indices it holds, or from an
// existing bitmap; so no input can make the set allocate beyond a constant times its own size.
//
// The set operations change the set they are called on and read the other; every operation works
// on any pair of forms. `filter` and `to_vector` run in parallel chunks on the pool and give the
// same result for every pool size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/parallel.h"

namespace velkran::select {

// The number of set bits of a word. Baseline x86-64 has no instruction for it, and std::popcount
// then calls into the runtime library for every word; this stays inline (and becomes the
// instruction where the target has one).
constexpr std::size_t bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

class IndexSet {
 public:
  // The empty set.
  IndexSet() = default;
  // {0, 1, ..., n - 1}, as a bitmap.
  static IndexSet range(std::uint64_t n);
  // The indices of a list in any order; repeats are held once.
  static IndexSet from_list(std::span<const std::uint64_t> list);
  // The indices whose bits are set: bit i % 64 of word i / 64. Kept as a bitmap unless its set bits
  // are too few for its words, then as a list.
  static IndexSet from_words(std::vector<std::uint64_t> words);

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  bool is_bitmap() const { return bitmap_; }
  bool contains(std::uint64_t i) const {
    if (bitmap_) return i / 64 < data_.size() && ((data_[i / 64] >> (i % 64)) & 1u) != 0;
    return contains_in_list(i);
  }

  // this = this ∩ other
  void intersect(const IndexSet& other);
  // this = this \ other
  void subtract(const IndexSet& other);
  // this = this ∪ other
  void unite(const IndexSet& other);
  // this = (this \ other) ∪ (other \ this)
  void symmetric_difference(const IndexSet& other);

  // The indices, ascending.
  std::vector<std::uint64_t> to_vector() const;
  // The same written into `out`, which holds exactly size() slots (else the call stops): a
  // caller that owns a buffer of its own gets the list without a copy. Runs on the pool.
  void write_to(std::span<std::uint64_t> out) const;
  // Calls f(index) for every index, ascending, on the calling thread.
  template <class F>
  void for_each(F&& f) const;
  // The indices i for which keep(i) holds, in the same form. keep runs concurrently on the pool
  // (chunks of at least `mesh::kMinChunk` indices); a stop in it reaches the caller, the earliest
  // chunk's first.
  template <class Keep>
  IndexSet filter(Keep&& keep) const;

 private:
  // Words of the bitmap chunks: at least mesh::kMinChunk indices each.
  static constexpr std::size_t kMinChunkWords = (mesh::kMinChunk + 63) / 64;

  bool contains_in_list(std::uint64_t i) const;
  std::uint64_t max() const;  // the largest index of a non-empty set
  void recount();
  void become_list(std::vector<std::uint64_t> sorted_unique);
  // this = this ∪ other or this ⊕ other: word_op combines bitmap words, merge sorted lists.
  template <class WordOp, class Merge>
  void merge_in(const IndexSet& other, WordOp word_op, Merge merge);

  bool bitmap_ = false;
  // Bitmap words, or the sorted list.
  std::vector<std::uint64_t> data_;
  std::size_t count_ = 0;
};

template <class F>
void IndexSet::for_each(F&& f) const {
  if (!bitmap_) {
    for (auto i : data_) f(i);
    return;
  }
  for (std::size_t w = 0; w < data_.size(); ++w) {
    for (std::uint64_t bits = data_[w]; bits != 0; bits &= bits - 1) f(w * 64 + std::countr_zero(bits));
  }
}

template <class Keep>
IndexSet IndexSet::filter(Keep&& keep) const {
  IndexSet out;
  out.bitmap_ = bitmap_;
  if (!bitmap_) {
    out.data_ = mesh::parallel_collect<std::uint64_t>(data_.size(), [&](std::size_t k, std::vector<std::uint64_t>& kept) {
      if (keep(data_[k])) kept.push_back(data_[k]);
    });
    out.count_ = out.data_.size();
    return out;
  }
  out.data_.assign(data_.size(), 0);
  std::vector<std::size_t> counts(mesh::chunk_count(data_.size(), kMinChunkWords));
  mesh::parallel_chunks(data_.size(), kMinChunkWords, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t n = 0;
    for (std::size_t w = begin; w < end; ++w) {
      std::uint64_t kept = 0;
      for (std::uint64_t bits = data_[w]; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        if (keep(w * 64 + static_cast<std::uint64_t>(k))) kept |= std::uint64_t{1} << k;
      }
      out.data_[w] = kept;
      n += bit_count(kept);
    }
    counts[c] = n;
  });
  for (auto n : counts) out.count_ += n;
  return out;
}

}  // namespace velkran::select
