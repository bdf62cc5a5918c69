#include "mesh/polyhedron_row.h"

#include <algorithm>

#include "mesh/parallel.h"

namespace velkran::mesh {

PolyhedronTotals polyhedron_totals(const IndirectIndex& rows) {
  constexpr std::size_t kMinRows = 1024;
  std::vector<PolyhedronTotals> counts(chunk_count(rows.len(), kMinRows));
  parallel_chunks(rows.len(), kMinRows, [&](std::size_t c, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const auto row = polyhedron_row_totals(rows.index(i));
      counts[c].nodes += row.nodes;
      counts[c].faces += row.faces;
    }
  });
  PolyhedronTotals total;
  for (const auto& c : counts) total.nodes += c.nodes, total.faces += c.faces;
  return total;
}

void append_distinct_nodes(std::span<const std::uint64_t> row, std::vector<std::uint64_t>& out) {
  // The rows of common polyhedra hold a few dozen values and a handful of distinct nodes: looking
  // each value up among the nodes found so far, kept ascending by insertion, beats sorting the row.
  constexpr std::size_t kShortRow = 64;
  if (row.size() <= kShortRow) {
    const std::size_t first = out.size();
    for (const auto n : row) {
      if (n == kFaceSeparator || std::find(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), n) != out.end()) continue;
      out.push_back(n);
      for (std::size_t k = out.size() - 1; k > first && out[k - 1] > out[k]; --k) std::swap(out[k - 1], out[k]);
    }
    return;
  }
  const auto base = static_cast<std::ptrdiff_t>(out.size());
  for (const auto n : row) {
    if (n != kFaceSeparator) out.push_back(n);
  }
  std::sort(out.begin() + base, out.end());
  out.erase(std::unique(out.begin() + base, out.end()), out.end());
}

}  // namespace velkran::mesh
