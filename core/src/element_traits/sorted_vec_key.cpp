/*
 * Builds sorted node keys: the public constructor sorts any list, the tagged one takes an already
 * sorted list as given, and both store up to kInline nodes in the fixed array and longer lists in
 * the vector, so that size_ alone decides which storage nodes() reads.
 */
#include "element_traits/sorted_vec_key.h"

namespace velkran::element_traits {

SortedVecKey::SortedVecKey(std::span<const std::uint64_t> nodes) : size_(nodes.size()) {
  if (size_ <= kInline) {
    // Insertion sort: the keys of edges, triangles and quadrangles are built by the million.
    for (std::size_t i = 0; i < size_; ++i) {
      const std::uint64_t v = nodes[i];
      std::size_t j = i;
      // Shifts each larger earlier value one slot right until v's place is found; e.g. nodes [7,
      // 3] give inline_ [3, 7].
      for (; j > 0 && inline_[j - 1] > v; --j) inline_[j] = inline_[j - 1];
      inline_[j] = v;
    }
  } else {
    heap_.assign(nodes.begin(), nodes.end());
    std::sort(heap_.begin(), heap_.end());
  }
}

SortedVecKey::SortedVecKey(std::span<const std::uint64_t> sorted, Sorted) : size_(sorted.size()) {
  if (size_ <= kInline) {
    std::copy(sorted.begin(), sorted.end(), inline_.begin());
  } else {
    heap_.assign(sorted.begin(), sorted.end());
  }
}

void debug_fmt(mesh::DebugWriter& w, const SortedVecKey& k) {
  const auto n = k.nodes();
  mesh::TupleWriter(w, "SortedVecKey").item([&] { mesh::debug_fmt(w, std::vector<std::uint64_t>(n.begin(), n.end())); }).finish();
}

}  // namespace velkran::element_traits
