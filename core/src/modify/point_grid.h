// PointGrid<D>: nodes of a coordinate array hashed into cells, so that a tolerance search visits
// a handful of cells instead of every node sharing an x value.
//
//   PointGrid<D> grid(coords, ids, eps)   copies the nodes `ids` (ascending, finite coordinates)
//                                         into buckets, coordinates inline
//   grid[i], grid.bucket_range(b)         the copied nodes, bucket by bucket, each bucket in
//                                         ascending id (a caller may reorder a bucket's nodes
//                                         among themselves); `mark` is left to the caller
//   grid.visit_near(p, f)                 calls f(i) for the nodes of every cell that can hold a
//                                         node within eps of p; f returns true to stop
//
// A visit may show a node that is farther than eps, and the same node twice (when two visited
// cells share a bucket): callers apply their own exact test. Building is a counting sort over a
// power-of-two bucket table, run over the pool in two stable passes (into partitions of the table
// small enough for the cache, then into buckets within each partition), so its time and memory
// stay linear however large the table, and the layout is the same for every pool size. Walking the
// buckets in order reads the nodes sequentially; a visit reads one bucket per cell, and most nodes
// need their own cell only. Visits grow long only where many distinct nodes crowd one cell,
// packed far closer than eps.
//
// "Within eps" covers both tests of the node merge and snapping: a coordinate difference of at
// most eps, and a squared distance of at most eps * eps, whose rounding can let a coordinate
// difference slightly exceed eps. The grid works with a reach `R` a little above that worst case.
// Along each axis a coordinate takes one of two keys:
//   - its cell floor(x / w), with w the smallest power of two of at least 16 R, while |x| is small
//     enough for that quotient to stay below 2^52: the division by a power of two is exact, so
//     the position inside the cell tells exactly whether a node within reach can lie in the
//     neighbouring cell below or above (key minus or plus one);
//   - the coordinate itself once the spacing of doubles around x exceeds the reach: a node within
//     eps along that axis then has exactly the same coordinate.
// Keys stay doubles (no integer conversion), so any eps >= 0 and any finite coordinates work.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mesh/fixed_hash.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "tools/parallel_arrays.h"

namespace velkran::modify {

// The used nodes of a mesh (those its elements reference, face separators aside), ascending, as
// the 32-bit ids a grid indexes. Stops on a node number outside the coordinate array (the first
// one in element order) and on a mesh of more than 2^32 - 1 nodes. Runs over the pool.
std::vector<std::uint32_t> used_node_ids(const mesh::UMeshView& mesh);

// What UMeshBase::used_nodes gives (the used node numbers, ascending, numbers past the coordinates
// included), found over the pool.
std::vector<std::uint64_t> used_nodes(const mesh::UMeshView& mesh);

// The positions i < n for which keep(i) holds, ascending; keep runs over the pool.
template <class Keep>
std::vector<std::uint32_t> positions_where(std::size_t n, Keep&& keep);

// True when the D coordinates at p are all finite.
template <std::size_t D>
bool is_finite_point(const double* p) {
  for (std::size_t c = 0; c < D; ++c) {
    if (!std::isfinite(p[c])) return false;
  }
  return true;
}

// The ids whose D coordinates at `coords` are all finite, in order.
template <std::size_t D>
std::vector<std::uint32_t> finite_ids(const double* coords, std::span<const std::uint32_t> ids) {
  auto out = positions_where(ids.size(), [&](std::size_t k) {
    return is_finite_point<D>(coords + static_cast<std::size_t>(ids[k]) * D);
  });
  // Positions become ids in place: each slot is read and written by its own iteration only.
  mesh::parallel_for(out.size(), [&](std::size_t k) { out[k] = ids[out[k]]; });
  return out;
}

// True when the point at a (node a_id) comes before the one at b (node b_id) in the point order:
// the first coordinate where they differ decides, x then y then z, and equal points go by id.
template <std::size_t D>
bool before_in_point_order(const double* a, std::uint32_t a_id, const double* b, std::uint32_t b_id) {
  for (std::size_t c = 0; c < D; ++c) {
    if (a[c] < b[c]) return true;
    if (b[c] < a[c]) return false;
  }
  return a_id < b_id;
}

template <std::size_t D>
struct GridPoint {
  std::array<double, D> at;
  std::uint32_t id;
  std::uint32_t mark;  // 0 once built; free for the caller
};

template <std::size_t D>
class PointGrid {
 public:
  // eps must be >= 0 (or +inf) and not NaN.
  PointGrid(const double* coords, std::span<const std::uint32_t> ids, double eps);

  std::size_t size() const { return points_.size(); }
  GridPoint<D>& operator[](std::uint32_t i) { return points_[i]; }
  const GridPoint<D>& operator[](std::uint32_t i) const { return points_[i]; }
  std::size_t bucket_count() const { return start_.size() - 1; }
  // Indices [first, second) of bucket b.
  std::pair<std::uint32_t, std::uint32_t> bucket_range(std::size_t b) const { return {start_[b], start_[b + 1]}; }
  template <class F>
  void visit_near(const double* p, F&& f) const;

 private:
  // The bucket of p's own cell.
  std::size_t bucket_of(const double* p) const;
  struct AxisKeys {
    double key[3];
    int count;
  };
  double own_key(double x) const;
  // The key of x's own cell first, then the neighbouring keys that a point within reach of x can
  // have.
  AxisKeys axis_keys(double x) const;
  std::size_t hash(const double* keys) const;

  // Nodes per partition of the table while building: its counters and nodes stay in the cache.
  static constexpr std::size_t kNodesPerPartition = 8192;

  double cell_;        // a power of two, 16 R to 32 R
  double side_;        // R / cell_: how close to a cell's side a neighbour in the next cell must be
  double exact_from_;  // |x| at or above which x is its own key
  unsigned shift_;
  // Both are read at random by the visits: scratch arrays, advised into huge pages when large.
  tools::ScratchVector<std::uint32_t> start_;  // bucket b holds points_[start_[b] .. start_[b + 1])
  tools::ScratchVector<GridPoint<D>> points_;
};

// --- implementation -----------------------------------------------------------------------------

template <class Keep>
std::vector<std::uint32_t> positions_where(std::size_t n, Keep&& keep) {
  constexpr std::size_t kChunk = tools::kScanChunk;
  std::vector<std::uint32_t> count(mesh::chunk_count(n, kChunk) + 1, 0);
  mesh::parallel_chunks(n, kChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::uint32_t k = 0;
    for (std::size_t i = b; i < e; ++i) k += keep(i) ? 1 : 0;
    count[c + 1] = k;
  });
  for (std::size_t c = 1; c < count.size(); ++c) count[c] += count[c - 1];
  std::vector<std::uint32_t> out(count.back());
  mesh::parallel_chunks(n, kChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::uint32_t at = count[c];
    for (std::size_t i = b; i < e; ++i) {
      if (keep(i)) out[at++] = static_cast<std::uint32_t>(i);
    }
  });
  return out;
}

template <std::size_t D>
PointGrid<D>::PointGrid(const double* coords, std::span<const std::uint32_t> ids, double eps) {
  // The reach: eps, widened by what the rounding of the squared distance can add when eps * eps
  // is subnormal (the added term vanishes next to any normal square).
  const double reach = std::max(eps, std::sqrt(eps * eps + 0x1p-1070)) * (1.0 + 0x1p-20);
  int exponent = 0;
  const double mantissa = std::frexp(16.0 * reach, &exponent);
  cell_ = std::isfinite(mantissa) ? std::ldexp(1.0, mantissa == 0.5 ? exponent - 1 : exponent) : mantissa;
  side_ = reach / cell_ + 0x1p-20;
  // Past |x| >= 1.5 R * 2^53 the gap between x and its neighbouring doubles is at least 1.5 R.
  exact_from_ = 1.5 * reach * 0x1p53;
  std::size_t buckets = 2;
  // About four nodes a bucket: a smaller table stays closer to the cache, and a bucket's nodes
  // lie side by side.
  while (buckets * 4 < ids.size()) buckets *= 2;
  const auto bucket_bits = static_cast<unsigned>(std::countr_zero(buckets));
  shift_ = 64u - bucket_bits;
  const std::size_t n = ids.size();
  tools::ScratchVector<std::uint32_t> bucket(n);
  mesh::parallel_for(n, [&](std::size_t k) {
    bucket[k] = static_cast<std::uint32_t>(bucket_of(coords + static_cast<std::size_t>(ids[k]) * D));
  });
  // First pass: the nodes by partition (the high bits of their bucket), each partition in
  // ascending position, counted per chunk so that every chunk writes its own slots.
  unsigned part_bits = 0;
  while (part_bits < bucket_bits && (kNodesPerPartition << part_bits) < n) ++part_bits;
  const std::size_t parts = std::size_t{1} << part_bits;
  const unsigned part_shift = bucket_bits - part_bits;
  const std::size_t chunks = mesh::chunk_count(n, mesh::kMinChunk);
  std::vector<std::uint32_t> slot(chunks * parts, 0);
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) ++slot[c * parts + (bucket[k] >> part_shift)];
  });
  std::vector<std::uint32_t> part_start(parts + 1);
  std::uint32_t at = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    part_start[p] = at;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::uint32_t count = slot[c * parts + p];
      slot[c * parts + p] = at;
      at += count;
    }
  }
  part_start[parts] = at;
  // The nodes travel with their coordinates, their bucket in `mark` until the end, so that both
  // passes read and write sequentially or within one partition.
  points_.resize(n);
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      auto& point = points_[slot[c * parts + (bucket[k] >> part_shift)]++];
      std::copy_n(coords + static_cast<std::size_t>(ids[k]) * D, D, point.at.begin());
      point.id = ids[k];
      point.mark = bucket[k];
    }
  });
  bucket = {};
  // Second pass, partition by partition: a counting sort by bucket, which keeps the ascending
  // positions (and so ascending ids) inside every bucket.
  start_.resize(buckets + 1);
  start_[buckets] = static_cast<std::uint32_t>(n);
  const std::size_t per_part = std::size_t{1} << part_shift;
  mesh::parallel_chunks(parts, 1, [&](std::size_t, std::size_t pb, std::size_t pe) {
    std::vector<std::uint32_t> next(per_part);
    std::vector<GridPoint<D>> staged;
    for (std::size_t p = pb; p < pe; ++p) {
      const std::size_t first_bucket = p << part_shift;
      staged.assign(points_.begin() + part_start[p], points_.begin() + part_start[p + 1]);
      std::fill(next.begin(), next.end(), 0);
      for (const auto& point : staged) ++next[point.mark - first_bucket];
      std::uint32_t sum = part_start[p];
      for (std::size_t q = 0; q < per_part; ++q) {
        start_[first_bucket + q] = sum;
        const std::uint32_t count = next[q];
        next[q] = sum;
        sum += count;
      }
      for (const auto& point : staged) points_[next[point.mark - first_bucket]++] = {point.at, point.id, 0};
    }
  });
}

template <std::size_t D>
double PointGrid<D>::own_key(double x) const {
  if (!(std::fabs(x) < exact_from_)) return x + 0.0;  // + 0.0 folds -0.0 onto 0.0
  return std::floor(x / cell_) + 0.0;
}

template <std::size_t D>
typename PointGrid<D>::AxisKeys PointGrid<D>::axis_keys(double x) const {
  AxisKeys out{};
  out.count = 1;
  if (!(std::fabs(x) < exact_from_)) {
    out.key[0] = x + 0.0;
    return out;
  }
  const double q = x / cell_;  // exact: the cell width is a power of two
  const double k = std::floor(q) + 0.0;
  out.key[0] = k;
  const double f = q - k;
  if (f < side_) out.key[out.count++] = k - 1.0 + 0.0;
  if (f > 1.0 - side_) out.key[out.count++] = k + 1.0 + 0.0;
  return out;
}

template <std::size_t D>
std::size_t PointGrid<D>::hash(const double* keys) const {
  std::uint64_t h = mesh::kHashSeed;
  for (std::size_t c = 0; c < D; ++c) h = mesh::mix64(h ^ std::bit_cast<std::uint64_t>(keys[c]));
  return static_cast<std::size_t>(h >> shift_);
}

template <std::size_t D>
std::size_t PointGrid<D>::bucket_of(const double* p) const {
  double keys[D];
  for (std::size_t c = 0; c < D; ++c) keys[c] = own_key(p[c]);
  return hash(keys);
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
    const std::size_t b = hash(keys);
    for (std::uint32_t i = start_[b]; i < start_[b + 1]; ++i) {
      if (f(i)) return;
    }
    std::size_t c = 0;
    while (c < D && ++pick[c] == axes[c].count) pick[c++] = 0;
    if (c == D) return;
  }
}

}  // namespace velkran::modify
