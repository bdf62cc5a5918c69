// TransferOperator::create: the one entry that builds an operator. Constant piecewise and
// conservative P0 have builders of their own; the two point-cloud methods are
// laid out here from the solver's fixed-width neighbour rows.
#include <algorithm>
#include <cmath>
#include <variant>

#include "mesh/array_buffer.h"
#include "mesh/debug_text.h"
#include "mesh/stop.h"
#include "tools/centroids.h"
#include "tools/transfer/conservative_p0.h"
#include "tools/transfer/constant_piecewise.h"
#include "tools/transfer/operator.h"
#include "tools/transfer/solver.h"

namespace velkran::tools::transfer {

using mesh::ArrayF64;
using mesh::Dimension;
using mesh::ElementType;
using mesh::stop;

namespace {

// The solver's fixed-width rows of k entries, except that a target without any neighbour (a NaN
// or infinite coordinate, or so far off that every squared distance overflows) gets an empty
// row: it takes the default value at application, as an unlocated or uncovered target does in
// the other methods, instead of a sum over zero weights.
void lay_out_rows(const solver::Neighbours& nb, std::uint64_t k, RowSparse& rows) {
  const auto& without = nb.without_neighbours;
  const std::uint64_t n = without.size();
  const auto idx = nb.indices.values();
  const auto w = nb.weights.values();
  if (std::find(without.begin(), without.end(), 1) == without.end()) {
    rows.row_ptr = build_row_ptr(n, k);
    rows.src_idx.assign(idx.begin(), idx.end());
    rows.weights.assign(w.begin(), w.end());
    return;
  }
  rows.row_ptr.reserve(n + 1);
  rows.row_ptr.push_back(0);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (without[i] == 0) {
      const auto row_idx = idx.subspan(i * k, k);
      const auto row_w = w.subspan(i * k, k);
      rows.src_idx.insert(rows.src_idx.end(), row_idx.begin(), row_idx.end());
      rows.weights.insert(rows.weights.end(), row_w.begin(), row_w.end());
    }
    rows.row_ptr.push_back(rows.src_idx.size());
  }
}

TransferOperator point_cloud(const mesh::UMeshView& source, const mesh::UMeshView& target, const TransferMethod& method,
                             std::string_view label, std::uint64_t k, std::optional<DistanceWeighting> weighting,
                             double exponent) {
  const ValidatedDims dims = validated_dims(source, target, label);
  if (k == 0) stop("k should be at least 1");
  if (!weighting && !(exponent > 0.0)) stop("exponent should be positive, got " + mesh::float_display_text(exponent));
  // A non-finite exponent has no weights to give: every row would silently fall back to equal
  // weights. Zero and negative kernel exponents stay: they are defined and still reproduce
  // linear fields. Constant and Gaussian kernels carry no exponent.
  using Kind = DistanceWeighting::Kind;
  const bool has_exponent =
      !weighting || weighting->kind == Kind::InverseDistance || weighting->kind == Kind::CompactSupport;
  if (has_exponent && !std::isfinite(exponent)) {
    stop("exponent should be finite, got " + mesh::float_display_text(exponent));
  }
  std::uint64_t total = 0;
  for (const auto& [t, b] : source.element_blocks) total += b.len();
  if (total == 0) stop("Source mesh should not be empty");
  const ArrayF64 source_points = solver::source_centroids(source, dims.src_dim);
  const std::uint64_t n_src = source_points.dim(0);
  // Cells of lower dimension do not count as source cells: without any cell of the topological
  // dimension there would be nothing to point at.
  if (n_src == 0) stop("Source mesh should not be empty");

  TransferOperator op{method, dims.src_dim, dims.target_dim, n_src, {}};
  // Rows for the cells of the target's topological dimension only: a field is stored per
  // dimension, so rows of lower-dimensional blocks could not be stored alongside them.
  for (const auto& [t, target_points] : centroids::centroids(target, dims.target_dim)) {
    const auto nb = solver::solve_neighbours(source_points, target_points, k, weighting, exponent);
    const std::uint64_t n = target_points.dim(0);
    RowSparse rows;
    rows.target_measure = ArrayF64::from_vec(mesh::filled_buffer(n, 1.0));
    lay_out_rows(nb, k, rows);
    op.data.emplace_back(t, std::move(rows));
  }
  return op;
}

}  // namespace

TransferOperator TransferOperator::create(const mesh::UMeshView& source, const mesh::UMeshView& target,
                                          const TransferMethod& method) {
  if (const auto* cp = std::get_if<ConstantPiecewise>(&method)) {
    return constant_piecewise::prepare(source, target, cp->point_location);
  }
  if (std::holds_alternative<ConservativeP0>(method)) {
    return conservative_p0::prepare(source, target);
  }
  if (const auto* idw = std::get_if<InverseDistance>(&method)) {
    return point_cloud(source, target, method, "Inverse-distance", idw->k, std::nullopt, idw->exponent);
  }
  const auto& mls = std::get<MovingLeastSquares>(method);
  return point_cloud(source, target, method, "Moving least-squares", mls.k, mls.weighting, mls.weighting.exponent);
}

}  // namespace velkran::tools::transfer
