#include "mesh/polyhedron_row.h"

#include <algorithm>

namespace velkran::mesh {

void append_distinct_nodes(std::span<const std::uint64_t> row, std::vector<std::uint64_t>& out) {
  const auto base = static_cast<std::ptrdiff_t>(out.size());
  for (const auto n : row) {
    if (n != kFaceSeparator) out.push_back(n);
  }
  std::sort(out.begin() + base, out.end());
  out.erase(std::unique(out.begin() + base, out.end()), out.end());
}

}  // namespace velkran::mesh
