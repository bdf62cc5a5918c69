#include "element_traits/edge_split_map.h"

#include <utility>

#include "mesh/stop.h"

namespace velkran::element_traits {

EdgeSplitMap::EdgeSplitMap(SortedKeyIndex keys, std::vector<std::uint64_t> data, std::vector<std::size_t> ends)
    : keys_(std::move(keys)) {
  replace_lists(std::move(data), std::move(ends));
}

void EdgeSplitMap::replace_lists(std::vector<std::uint64_t> data, std::vector<std::size_t> ends) {
  if (ends.size() != keys_.size()) mesh::stop("edge split map: one list per key");
  std::size_t prev = 0;
  for (const std::size_t e : ends) {
    if (e < prev || e > data.size()) mesh::stop("edge split map: list ends run backwards or past the data");
    prev = e;
  }
  data_ = std::move(data);
  ends_ = std::move(ends);
}

}  // namespace velkran::element_traits
