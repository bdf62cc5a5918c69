// What the two overlap builders (conservative transfer in 2-D and 3-D) share: the source cells a
// target cell's padded box meets, the lookup of a source cell's block and number, and the rows
// of a target block built in parallel chunks.
//
// Target cells are independent, so their rows are built in chunks on the worker pool and joined
// in chunk order: the operator is the same for every pool size.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "geometry/frame.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "mesh/umesh.h"
#include "tools/spatial_index.h"
#include "tools/transfer/operator.h"

namespace velkran::tools::transfer::overlap {

// A source cell met by a box query and its rank in the query's answer.
struct Candidate {
  mesh::ElementType type;
  std::uint64_t index;
  std::size_t rank;
};

// The source cells of the types first..last (in element-type order) whose boxes meet [lo, hi],
// grouped by type in element-type order, each group in the order the hierarchy yields them.
template <int D>
void gather_candidates(const SpatialIndex<D>& index, const typename SpatialIndex<D>::Point& lo,
                       const typename SpatialIndex<D>::Point& hi,
                       mesh::ElementType first, mesh::ElementType last, std::vector<Candidate>& out) {
  out.clear();
  index.for_each_in_bounds(lo, hi, [&](const ElementBbox<D>& b) {
    if (b.type < first || b.type > last) return;
    out.push_back({b.type, b.index, out.size()});
  });
  const auto by_type = [](const Candidate& a, const Candidate& b) { return a.type < b.type; };
  if (!std::is_sorted(out.begin(), out.end(), by_type)) {
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
      return a.type != b.type ? a.type < b.type : a.rank < b.rank;
    });
  }
}

// The box of the points (not-a-number coordinates left out), padded by geometry::kQueryPadFraction
// x its widest side on every side, so that the padding follows the size of the cell wherever it
// lies; false when some axis has no coordinate at all (no point, or not-a-number only): such a
// cell meets nothing.
template <int D, class Points>
bool padded_box(const Points& points, std::array<double, D>& lo, std::array<double, D>& hi) {
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  for (const auto& p : points) {
    for (int a = 0; a < D; ++a) {
      if (p[a] < lo[a]) lo[a] = p[a];
      if (p[a] > hi[a]) hi[a] = p[a];
    }
  }
  double widest = 0.0;
  for (int a = 0; a < D; ++a) {
    if (!(lo[a] <= hi[a])) return false;
    widest = std::max(widest, hi[a] - lo[a]);
  }
  const double pad = geometry::kQueryPadFraction * widest;
  for (int a = 0; a < D; ++a) {
    lo[a] -= pad;
    hi[a] += pad;
  }
  return true;
}

// Overlaps at or below `base` times the smaller of the two cells' measures are dropped as rounding
// noise: the bound follows the size of the cells, whatever their unit, and a small cell inside a
// large one keeps its whole overlap.
inline double drop_threshold(double base, double target_measure, double source_measure) {
  return base * std::min(target_measure, source_measure);
}

// Block and number of a source cell, looked up by type without a map search per candidate.
class SourceCells {
 public:
  SourceCells(const mesh::UMeshView& source, const SourceNumbering& numbering) {
    for (const auto& [t, b] : source.element_blocks) blocks_[static_cast<std::size_t>(t)] = &b;
    for (const auto& [t, offset] : numbering.offsets) offsets_[static_cast<std::size_t>(t)] = offset;
  }
  const mesh::ElementBlockBase& block(mesh::ElementType t) const {
    const auto* b = blocks_[static_cast<std::size_t>(t)];
    if (b == nullptr) mesh::stop("a candidate source cell has no block");
    return *b;
  }
  std::uint64_t number(mesh::ElementType t, std::uint64_t index) const {
    const auto& o = offsets_[static_cast<std::size_t>(t)];
    if (!o) mesh::stop("a candidate source cell is not numbered");
    return *o + index;
  }

 private:
  std::array<const mesh::ElementBlockBase*, mesh::kAllElementTypes.size()> blocks_{};
  std::array<std::optional<std::uint64_t>, mesh::kAllElementTypes.size()> offsets_{};
};

// The entries of the rows of one chunk.
struct Entries {
  std::vector<std::uint64_t> src_idx;
  std::vector<double> weights;
  void add(std::uint64_t src, double weight) {
    src_idx.push_back(src);
    weights.push_back(weight);
  }
};

// The rows of n target cells: `cell(i, scratch, entries)` adds row i's entries and returns the
// cell's measure. Each chunk has its own Scratch (default-constructed), so the cells of a chunk
// reuse its lists.
template <class Scratch, class Cell>
RowSparse build_rows(std::size_t n, Cell&& cell) {
  struct Piece {
    std::vector<double> measures;
    std::vector<std::uint64_t> counts;
    Entries entries;
  };
  std::vector<Piece> pieces(mesh::chunk_count(n, mesh::kMinChunk));
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    Scratch scratch;
    Piece& piece = pieces[c];
    piece.measures.reserve(end - begin);
    piece.counts.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t before = piece.entries.src_idx.size();
      piece.measures.push_back(cell(i, scratch, piece.entries));
      piece.counts.push_back(piece.entries.src_idx.size() - before);
    }
  });

  RowSparse rows;
  mesh::ArrayBuffer<double> measures;
  measures.reserve(n);
  rows.row_ptr.reserve(n + 1);
  rows.row_ptr.push_back(0);
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.entries.src_idx.size();
  rows.src_idx.reserve(total);
  rows.weights.reserve(total);
  for (const auto& p : pieces) {
    measures.insert(measures.end(), p.measures.begin(), p.measures.end());
    for (const auto k : p.counts) rows.row_ptr.push_back(rows.row_ptr.back() + k);
    rows.src_idx.insert(rows.src_idx.end(), p.entries.src_idx.begin(), p.entries.src_idx.end());
    rows.weights.insert(rows.weights.end(), p.entries.weights.begin(), p.entries.weights.end());
  }
  rows.target_measure = mesh::ArrayF64::from_vec(std::move(measures));
  return rows;
}

}  // namespace velkran::tools::transfer::overlap
