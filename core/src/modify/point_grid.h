// PointGrid<D>: nodes of a coordinate array hashed into cells, so that a tolerance search visits
// a handful of cells instead of every node sharing an x value.
//
//   PointGrid<D> grid(coords, ids, eps)   indexes the nodes `ids` (ascending, finite coordinates)
//   grid.visit_cell(p, f)                 calls f(id) for the indexed nodes of p's own cell
//   grid.visit_near(p, f)                 the same over every cell that can hold a node within
//                                         eps of p; f returns true to stop the visit
//
// A visit may show a node that is farther than eps, and the same node twice (when two visited
// cells share a hash bucket): callers apply their own exact test. Within a bucket, nodes come in
// ascending id. Building costs one counting pass over a power-of-two bucket table (linear time
// and memory); a visit costs one bucket per cell, at most 3^D cells.
//
// "Within eps" covers both tests of the node merge and snapping: a coordinate difference of at
// most eps, and a squared distance of at most eps * eps, whose rounding can let a coordinate
// difference slightly exceed eps. The grid works with a reach `R` a little above that worst case.
// Along each axis a coordinate takes one of two keys:
//   - the cell floor(x / (4 R)) while |x| is small enough for that quotient to be an integer below
//     2^52, so the neighbouring cells are the keys plus and minus one;
//   - the coordinate itself once the spacing of doubles around x exceeds the reach: a node within
//     eps along that axis then has exactly the same coordinate.
// Keys stay doubles (no integer conversion), so any eps >= 0 and any finite coordinates work.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/fixed_hash.h"
#include "mesh/umesh.h"

namespace velkran::modify {

// The used nodes of a mesh (those its elements reference, face separators aside), ascending, as
// the 32-bit ids a grid indexes. Stops on a node number outside the coordinate array and on a
// mesh of more than 2^32 - 1 nodes.
std::vector<std::uint32_t> used_node_ids(const mesh::UMeshView& mesh);

// True when the D coordinates at p are all finite.
template <std::size_t D>
bool is_finite_point(const double* p) {
  for (std::size_t c = 0; c < D; ++c) {
    if (!std::isfinite(p[c])) return false;
  }
  return true;
}

template <std::size_t D>
class PointGrid {
 public:
  // `coords` holds D values per node; eps must be >= 0 (or +inf) and not NaN.
  PointGrid(const double* coords, std::span<const std::uint32_t> ids, double eps);

  template <class F>
  void visit_cell(const double* p, F&& f) const;
  template <class F>
  void visit_near(const double* p, F&& f) const;

 private:
  struct AxisKeys {
    double key[3];
    int count;
  };
  // The key of x's own cell first, then the neighbouring keys that a point within reach of x
  // can have.
  AxisKeys axis_keys(double x) const;
  double own_key(double x) const;
  std::size_t bucket_of(const double* keys) const;
  template <class F>
  bool visit_bucket(std::size_t bucket, F&& f) const;

  const double* coords_;
  double cell_;        // 4 R
  double exact_from_;  // |x| at or above which x is its own key
  unsigned shift_;
  std::vector<std::uint32_t> start_;  // bucket b holds items_[start_[b] .. start_[b + 1])
  std::vector<std::uint32_t> items_;
};

// --- implementation -----------------------------------------------------------------------------

template <std::size_t D>
PointGrid<D>::PointGrid(const double* coords, std::span<const std::uint32_t> ids, double eps) : coords_(coords) {
  // The reach: eps, widened by what the rounding of the squared distance can add when eps * eps
  // is subnormal (the added term vanishes next to any normal square).
  const double reach = std::max(eps, std::sqrt(eps * eps + 0x1p-1070)) * (1.0 + 0x1p-20);
  cell_ = 4.0 * reach;
  // Past |x| >= 1.5 R * 2^53 the gap between x and its neighbouring doubles is at least 1.5 R.
  exact_from_ = 1.5 * reach * 0x1p53;
  std::size_t buckets = 2;
  while (buckets < ids.size()) buckets *= 2;
  shift_ = 64u - static_cast<unsigned>(std::countr_zero(buckets));
  // Counting sort of the ids by bucket; the scatter keeps ascending ids inside each bucket.
  std::vector<std::uint32_t> bucket(ids.size());
  start_.assign(buckets + 1, 0);
  double keys[D];
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const double* p = coords_ + static_cast<std::size_t>(ids[k]) * D;
    for (std::size_t c = 0; c < D; ++c) keys[c] = own_key(p[c]);
    bucket[k] = static_cast<std::uint32_t>(bucket_of(keys));
    ++start_[bucket[k]];
  }
  std::uint32_t sum = 0;
  for (auto& s : start_) {
    const std::uint32_t count = s;
    s = sum;
    sum += count;
  }
  items_.resize(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) items_[start_[bucket[k]]++] = ids[k];
  // Each start now holds the end of its bucket, the start of the next one.
  for (std::size_t b = buckets; b > 0; --b) start_[b] = start_[b - 1];
  start_[0] = 0;
}

template <std::size_t D>
double PointGrid<D>::own_key(double x) const {
  if (!(std::fabs(x) < exact_from_)) return x + 0.0;  // + 0.0 folds -0.0 onto 0.0
  return std::floor(x / cell_) + 0.0;
}

template <std::size_t D>
typename PointGrid<D>::AxisKeys PointGrid<D>::axis_keys(double x) const {
  AxisKeys out{};
  if (!(std::fabs(x) < exact_from_)) {
    out.key[0] = x + 0.0;
    out.count = 1;
    return out;
  }
  const double q = x / cell_;
  const double k = std::floor(q) + 0.0;
  out.key[0] = k;
  out.count = 1;
  // A node within reach lies within a quarter cell of x. Where q is known to better than 2^-7,
  // only the neighbouring cells that quarter can reach are needed; elsewhere both.
  const double f = q - k;
  const bool precise = std::fabs(q) < 0x1p46;
  if (!precise || f < 0.25 + 0x1p-5) out.key[out.count++] = k - 1.0 + 0.0;
  if (!precise || f > 0.75 - 0x1p-5) out.key[out.count++] = k + 1.0 + 0.0;
  return out;
}

template <std::size_t D>
std::size_t PointGrid<D>::bucket_of(const double* keys) const {
  std::uint64_t h = mesh::kHashSeed;
  for (std::size_t c = 0; c < D; ++c) h = mesh::mix64(h ^ std::bit_cast<std::uint64_t>(keys[c]));
  return static_cast<std::size_t>(h >> shift_);
}

template <std::size_t D>
template <class F>
bool PointGrid<D>::visit_bucket(std::size_t bucket, F&& f) const {
  for (std::uint32_t i = start_[bucket]; i < start_[bucket + 1]; ++i) {
    if (f(items_[i])) return true;
  }
  return false;
}

template <std::size_t D>
template <class F>
void PointGrid<D>::visit_cell(const double* p, F&& f) const {
  double keys[D];
  for (std::size_t c = 0; c < D; ++c) keys[c] = own_key(p[c]);
  visit_bucket(bucket_of(keys), f);
}

template <std::size_t D>
template <class F>
void PointGrid<D>::visit_near(const double* p, F&& f) const {
  AxisKeys axes[D];
  for (std::size_t c = 0; c < D; ++c) axes[c] = axis_keys(p[c]);
  // Every combination of one key per axis, the point's own cell first.
  int pick[D] = {};
  double keys[D];
  while (true) {
    for (std::size_t c = 0; c < D; ++c) keys[c] = axes[c].key[pick[c]];
    if (visit_bucket(bucket_of(keys), f)) return;
    std::size_t c = 0;
    while (c < D && ++pick[c] == axes[c].count) pick[c++] = 0;
    if (c == D) return;
  }
}

}  // namespace velkran::modify
