// SortedVecKey: the node list of an edge or face sorted ascending (duplicates kept), the key under
// which a sub-entity is found whatever its orientation and first node. Up to four nodes are held
// inline; hashing uses a fixed seed, so hash maps keyed by it iterate identically on every run.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/debug_text.h"
#include "mesh/fixed_hash.h"

namespace velkran::element_traits {

class SortedVecKey {
 public:
  SortedVecKey() = default;
  // The key of any node list (sorted here).
  explicit SortedVecKey(std::span<const std::uint64_t> nodes);
  // The key of the edge (a, b): [min(a, b), max(a, b)].
  static SortedVecKey edge(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t v[2] = {std::min(a, b), std::max(a, b)};
    return SortedVecKey(std::span<const std::uint64_t>(v, 2), Sorted{});
  }

  std::span<const std::uint64_t> nodes() const {
    return size_ <= kInline ? std::span<const std::uint64_t>(inline_.data(), size_)
                            : std::span<const std::uint64_t>(heap_);
  }
  std::size_t size() const { return size_; }
  bool operator==(const SortedVecKey& o) const {
    if (size_ != o.size_) return false;
    // Keys are short: a plain loop beats a call into the library's memcmp.
    const auto a = nodes(), b = o.nodes();
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  bool operator<(const SortedVecKey& o) const {
    const auto a = nodes(), b = o.nodes();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Sorted {};
  SortedVecKey(std::span<const std::uint64_t> sorted, Sorted);
  static constexpr std::size_t kInline = 4;
  std::array<std::uint64_t, kInline> inline_{};
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

struct SortedVecKeyHash {
  std::size_t operator()(const SortedVecKey& k) const { return mesh::FixedHash{}(k.nodes()); }
};

// "SortedVecKey([3, 7])"
void debug_fmt(mesh::DebugWriter& w, const SortedVecKey& k);

}  // namespace velkran::element_traits
