// Point-cloud solver behind the inverse-distance and moving-least-squares transfers: every
// source cell is one point (its centroid), every target cell one point, and each target point
// gets a row of exactly k source points with a weight each.
//
//   source_centroids(mesh, dim)            -> n_src x space points, numbered as `apply` stacks
//                                             the source values (element-type order, then
//                                             element order)
//   solve_neighbours(source, target, k, weighting, exponent)
//                                          -> (indices, weights), both n_target x k, zero-filled
//                                             past the last neighbour, and which targets
//                                             found no neighbour
//
// Inverse distance (no weighting): w_j = d_j^-p / sum, computed as (d_j / d_0)^-p relative to the
// nearest neighbour so that no exponent or mesh scale overflows. Moving least squares (a weighting):
// kernel-weighted least squares with a linear basis centred at the target, so constant and
// linear fields are reproduced exactly; singular systems fall back to normalised kernel weights.
// Its inverse-distance kernel (positive exponent) is likewise relative to the nearest. A target
// with a NaN or infinite coordinate (or whose squared distance to every source overflows) finds
// no neighbour: its row stays all zeros and its flag is set.
// Neighbours come from a k-d tree over the source points (nanoflann); targets are independent and
// run in parallel chunks, each row written in its own slot.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "mesh/debug_text.h"
#include "mesh/element_type.h"
#include "mesh/ndarray.h"
#include "mesh/umesh.h"

namespace velkran::tools::transfer {

// The moving-least-squares kernel, as a function of the squared distance q scaled by the
// support radius: Constant 1; InverseDistance q^(-p/2); CompactSupport (1 - q)^p for q < 1,
// else 0; Gaussian e^-q.
struct DistanceWeighting {
  enum class Kind : std::uint8_t { Constant, InverseDistance, CompactSupport, Gaussian };
  Kind kind = Kind::Constant;
  double exponent = 0.0;  // InverseDistance and CompactSupport only

  static DistanceWeighting constant() { return {Kind::Constant, 0.0}; }
  static DistanceWeighting inverse_distance(double exponent) { return {Kind::InverseDistance, exponent}; }
  static DistanceWeighting compact_support(double exponent) { return {Kind::CompactSupport, exponent}; }
  static DistanceWeighting gaussian() { return {Kind::Gaussian, 0.0}; }

  bool operator==(const DistanceWeighting&) const = default;
};

void debug_fmt(mesh::DebugWriter& w, const DistanceWeighting& dw);

namespace solver {

// One row per cell of the blocks of `dim` (default: the topological dimension), blocks in
// element-type order. Stops when no block has that dimension.
mesh::ArrayF64 source_centroids(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> dim);

struct Neighbours {
  mesh::ArrayU64 indices;                        // n_target x k source point numbers
  mesh::ArrayF64 weights;                        // n_target x k
  std::vector<std::uint8_t> without_neighbours;  // n_target flags, 1 where the search found none
};

// Checks the column counts (equal, 2 or 3), then fills the k nearest source points of every
// target point and their weights: inverse distance with `exponent` when `weighting` is absent,
// moving least squares with that kernel otherwise. k >= 1 and a non-empty source are the
// caller's preconditions.
Neighbours solve_neighbours(const mesh::ArrayF64& source, const mesh::ArrayF64& target, std::uint64_t k,
                            std::optional<DistanceWeighting> weighting, double exponent);

// The D-dimensional worker of `solve_neighbours` (D = 2 or 3): fills the zeroed arrays and flags.
template <int D>
void solve_points(const mesh::ArrayF64& source, const mesh::ArrayF64& target, std::uint64_t k,
                  std::optional<DistanceWeighting> weighting, double exponent, Neighbours& out);

}  // namespace solver
}  // namespace velkran::tools::transfer
