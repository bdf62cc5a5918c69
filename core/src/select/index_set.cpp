#include "select/index_set.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "mesh/array_buffer.h"
#include "mesh/stop.h"

namespace velkran::select {

namespace {

constexpr std::uint64_t bit(std::uint64_t i) { return std::uint64_t{1} << (i % 64); }

// For every byte value, the positions of its set bits in ascending order (the rest of the eight
// zero), and how many there are.
struct BytePositions {
  std::uint64_t at[256][8];
  std::uint8_t count[256];
};

constexpr BytePositions byte_positions() {
  BytePositions t{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    std::size_t n = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      if (((byte >> j) & 1u) != 0) t.at[byte][n++] = j;
    }
    t.count[byte] = static_cast<std::uint8_t>(n);
  }
  return t;
}

constexpr BytePositions kBytePositions = byte_positions();

// A bitmap reaching index `top` costs no more words than a list of `count` indices.
bool bitmap_fits(std::uint64_t top, std::size_t count) { return top / 64 < count; }

template <class Merge>
std::vector<std::uint64_t> merged(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b, Merge merge) {
  std::vector<std::uint64_t> out;
  out.reserve(a.size() + b.size());
  merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

IndexSet IndexSet::range(std::uint64_t n) {
  IndexSet s;
  if (n == 0) return s;
  s.bitmap_ = true;
  s.data_.assign(n / 64 + (n % 64 != 0 ? 1 : 0), ~std::uint64_t{0});
  if (n % 64 != 0) s.data_.back() = bit(n) - 1;
  s.count_ = n;
  return s;
}

IndexSet IndexSet::from_list(std::span<const std::uint64_t> list) {
  IndexSet s;
  if (list.empty()) return s;
  const std::uint64_t top = *std::max_element(list.begin(), list.end());
  if (bitmap_fits(top, list.size())) {
    s.bitmap_ = true;
    s.data_.assign(top / 64 + 1, 0);
    for (auto i : list) s.data_[i / 64] |= bit(i);
    s.recount();
    return s;
  }
  std::vector<std::uint64_t> v(list.begin(), list.end());
  if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  s.become_list(std::move(v));
  return s;
}

IndexSet IndexSet::from_words(std::vector<std::uint64_t> words) {
  IndexSet s;
  s.bitmap_ = true;
  s.data_ = std::move(words);
  s.recount();
  if (s.empty()) return IndexSet();
  if (!bitmap_fits(s.max(), s.count_)) s.become_list(s.to_vector());
  return s;
}

bool IndexSet::contains_in_list(std::uint64_t i) const { return std::binary_search(data_.begin(), data_.end(), i); }

std::uint64_t IndexSet::max() const {
  if (!bitmap_) return data_.back();
  std::size_t w = data_.size();
  while (data_[w - 1] == 0) --w;
  return (w - 1) * 64 + static_cast<std::uint64_t>(63 - std::countl_zero(data_[w - 1]));
}

void IndexSet::recount() {
  if (!bitmap_) {
    count_ = data_.size();
    return;
  }
  count_ = 0;
  for (auto w : data_) count_ += bit_count(w);
}

void IndexSet::become_list(std::vector<std::uint64_t> sorted_unique) {
  bitmap_ = false;
  data_ = std::move(sorted_unique);
  count_ = data_.size();
}

void IndexSet::intersect(const IndexSet& other) {
  if (empty()) return;
  if (other.empty()) {
    *this = IndexSet();
    return;
  }
  if (bitmap_ && other.bitmap_) {
    data_.resize(std::min(data_.size(), other.data_.size()));
    for (std::size_t w = 0; w < data_.size(); ++w) data_[w] &= other.data_[w];
    recount();
  } else if (bitmap_) {
    // The result lies within the other's list, so it takes the list form.
    std::vector<std::uint64_t> kept;
    for (auto i : other.data_) {
      if (contains(i)) kept.push_back(i);
    }
    become_list(std::move(kept));
  } else {
    std::erase_if(data_, [&](std::uint64_t i) { return !other.contains(i); });
    count_ = data_.size();
  }
}

void IndexSet::subtract(const IndexSet& other) {
  if (empty() || other.empty()) return;
  if (bitmap_ && other.bitmap_) {
    const std::size_t n = std::min(data_.size(), other.data_.size());
    for (std::size_t w = 0; w < n; ++w) data_[w] &= ~other.data_[w];
    recount();
  } else if (bitmap_) {
    for (auto i : other.data_) {
      if (i / 64 >= data_.size()) break;  // the list is ascending
      auto& word = data_[i / 64];
      if ((word & bit(i)) != 0) {
        word &= ~bit(i);
        --count_;
      }
    }
  } else {
    std::erase_if(data_, [&](std::uint64_t i) { return other.contains(i); });
    count_ = data_.size();
  }
}

template <class WordOp, class Merge>
void IndexSet::merge_in(const IndexSet& other, WordOp word_op, Merge merge) {
  if (other.empty()) return;
  if (empty()) {
    *this = other;
    return;
  }
  if (!bitmap_ && !other.bitmap_) {
    become_list(merged(data_, other.data_, merge));
    return;
  }
  if (!bitmap_) {
    IndexSet b = other;
    b.merge_in(*this, word_op, merge);
    *this = std::move(b);
    return;
  }
  if (other.bitmap_) {
    if (data_.size() < other.data_.size()) data_.resize(other.data_.size(), 0);
    for (std::size_t w = 0; w < other.data_.size(); ++w) data_[w] = word_op(data_[w], other.data_[w]);
    recount();
    return;
  }
  // A bitmap and a list: the list's bits go into the bitmap, unless that would grow it beyond the
  // size of both sets (a far outlying index); then both become one list.
  const std::uint64_t top = other.max();
  if (top / 64 >= data_.size()) {
    if (!bitmap_fits(top, count_ + other.count_)) {
      become_list(merged(to_vector(), other.data_, merge));
      return;
    }
    data_.resize(top / 64 + 1, 0);
  }
  for (auto i : other.data_) data_[i / 64] = word_op(data_[i / 64], bit(i));
  recount();
}

void IndexSet::unite(const IndexSet& other) {
  merge_in(other, [](std::uint64_t a, std::uint64_t b) { return a | b; },
           [](auto... a) { return std::set_union(a...); });
}

void IndexSet::symmetric_difference(const IndexSet& other) {
  merge_in(other, [](std::uint64_t a, std::uint64_t b) { return a ^ b; },
           [](auto... a) { return std::set_symmetric_difference(a...); });
}

std::vector<std::uint64_t> IndexSet::to_vector() const {
  if (!bitmap_) return data_;
  // A fresh buffer advised into huge pages: a list of 10M indices then takes 40 page faults
  // instead of 20000, which is most of the cost of writing it.
  std::vector<std::uint64_t> out;
  mesh::reserve_buffer(out, count_);
  out.resize(count_);
  write_to(out);
  return out;
}

void IndexSet::write_to(std::span<std::uint64_t> out) const {
  if (out.size() != count_) mesh::stop("an index list of " + std::to_string(out.size()) + " slots for " +
                                       std::to_string(count_) + " indices");
  if (!bitmap_) {
    std::copy(data_.begin(), data_.end(), out.begin());
    return;
  }
  // Two passes over chunks of words: count, then write each chunk's indices at its offset.
  const std::size_t words = data_.size();
  std::vector<std::size_t> start(mesh::chunk_count(words, kMinChunkWords) + 1, 0);
  mesh::parallel_chunks(words, kMinChunkWords, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t n = 0;
    for (std::size_t w = begin; w < end; ++w) n += bit_count(data_[w]);
    start[c + 1] = n;
  });
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  mesh::parallel_chunks(words, kMinChunkWords, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t k = start[c];
    const std::size_t stop = start[c + 1];  // where this chunk's indices end
    for (std::size_t w = begin; w < end; ++w) {
      const std::uint64_t bits = data_[w];
      if (bits == ~std::uint64_t{0}) {
        // A full word, as most of them are when whole blocks are selected: a plain run.
        for (std::uint64_t j = 0; j < 64; ++j) out[k + j] = w * 64 + j;
        k += 64;
        continue;
      }
      // A byte at a time: all eight positions of its table entry are written and the next byte
      // writes over those past its count, so no step waits on the one before, as clearing the
      // bits one by one would. The eight slots must lie within this chunk's indices.
      std::size_t g = 0;
      for (; g < 8 && k + 8 <= stop; ++g) {
        const std::size_t byte = (bits >> (8 * g)) & 0xff;
        const std::uint64_t at = w * 64 + 8 * g;
        for (std::size_t j = 0; j < 8; ++j) out[k + j] = at + kBytePositions.at[byte][j];
        k += kBytePositions.count[byte];
      }
      for (std::uint64_t rest = g == 8 ? 0 : bits >> (8 * g) << (8 * g); rest != 0; rest &= rest - 1) {
        out[k++] = w * 64 + static_cast<std::uint64_t>(std::countr_zero(rest));
      }
    }
  });
}

}  // namespace velkran::select
