/*
 * Checks the meshes' dimensions, numbers the source cells and lays out fixed-width row offsets for
 * the operator builders. `apply` joins the per-type source arrays into one run of values in
 * source-cell order, then, for each target type in `data`, forms each row's weighted sum of source
 * values into a new block. `check_rows_fit` compares a result's blocks with a target mesh. The
 * `debug_fmt` overloads print the methods, matrices and operators as records.
 */
#include "tools/transfer/operator.h"

#include <span>

#include "mesh/ndarray_text.h"
#include "mesh/stop.h"

namespace velkran::tools::transfer {

using mesh::ArrayF64;
using mesh::DebugWriter;
using mesh::Dimension;
using mesh::FieldBase;
using mesh::stop;

ValidatedDims validated_dims(const mesh::UMeshView& source, const mesh::UMeshView& target, std::string_view label) {
  const std::uint64_t src_space = source.space_dimension();
  const std::uint64_t tgt_space = target.space_dimension();
  if (src_space != tgt_space) {
    stop("Source and target meshes should share the same space dimension, got source = " +
         std::to_string(src_space) + "D and target = " + std::to_string(tgt_space) + "D");
  }
  if (src_space != 2 && src_space != 3) {
    stop(std::string(label) + " transfer is only supported in 2D and 3D space, got " + std::to_string(src_space) + "D");
  }
  // An empty topological dimension means the mesh has no blocks, so each mesh is checked
  // separately and the source is checked first.
  const auto src_dim = source.topological_dimension();
  if (!src_dim) stop("Source mesh should not be empty");
  const auto target_dim = target.topological_dimension();
  if (!target_dim) stop("Target mesh should not be empty");
  return {*src_dim, *target_dim, src_space};
}

// Blocks of another dimension are skipped and get no offset. For example, a TRI3 block of 4 cells
// and a QUAD4 block of 3 give offsets TRI3 = 0 and QUAD4 = 4, with n_src = 7.
SourceNumbering number_source_cells(const mesh::UMeshView& source, Dimension dim) {
  SourceNumbering out;
  for (const auto& [t, b] : source.element_blocks) {
    if (mesh::dimension(t) != dim) continue;
    out.offsets[t] = out.n_src;
    out.n_src += b.len();
  }
  return out;
}

std::vector<std::uint64_t> build_row_ptr(std::uint64_t n, std::uint64_t k) {
  std::vector<std::uint64_t> out(n + 1);
  // The result has n + 1 offsets. For example, n = 3 and k = 2 give 0, 2, 4, 6.
  for (std::uint64_t i = 0; i <= n; ++i) out[i] = i * k;
  return out;
}

namespace {

// The source values joined along their first axis, in element-type order, read as rows of
// `per_row` values. A single contiguous array is read in place.
struct JoinedValues {
  std::vector<double> owned;
  std::span<const double> values;
  std::size_t rows = 0;
  mesh::Shape component_shape;  // the axes after the first
};

[[noreturn]] void stop_incompatible_shapes() { stop("ShapeError/IncompatibleShape: incompatible shapes"); }

// Every array must have at least one axis, and all must share the axes after the first. For
// example, arrays of shape (4, 3) and (3, 3) give 7 rows with component shape (3).
JoinedValues join_values(const FieldBase& values) {
  JoinedValues out;
  bool first = true;
  for (const auto& [t, a] : values.map) {
    if (a.ndim() == 0) stop_incompatible_shapes();
    const mesh::Shape tail(a.shape().begin() + 1, a.shape().end());
    if (first) {
      out.component_shape = tail;
      first = false;
    } else if (tail != out.component_shape) {
      stop_incompatible_shapes();
    }
    out.rows += a.dim(0);
  }
  // A single array in standard layout is already one contiguous run in row order, so it is read in
  // place and not copied.
  if (values.map.size() == 1 && values.map.begin()->second.is_standard_layout()) {
    out.values = values.map.begin()->second.values();
    return out;
  }
  out.owned.reserve(out.rows * mesh::shape_size(out.component_shape));
  // Each array's values are appended in turn, following the map's type order, so row r of the
  // joined values is source cell r.
  for (const auto& [t, a] : values.map) a.for_each([&](double v) { out.owned.push_back(v); });
  out.values = out.owned;
  return out;
}

}  // namespace

FieldBase TransferOperator::apply(const FieldBase& values, FieldNature nature, double default_value) const {
  const auto values_dim = values.dimension();
  if (values_dim != src_dim) {
    stop("The field should be defined on the source topological dimension " + mesh::debug_string(src_dim) +
         ", got " + mesh::debug_string(values_dim));
  }
  const JoinedValues s = join_values(values);
  // Only conservative transfer of an intensive field divides by the target measure. Extensive
  // fields and every other method use the weighted sum as it is.
  const bool scaling = std::holds_alternative<ConservativeP0>(method) && nature == FieldNature::Intensive;

  mesh::ArraysByType out;
  for (const auto& [type, r] : data) {
    // These checks run inside the loop, so an operator without target types returns an empty field
    // without looking at the values.
    if (s.rows != n_src) {
      stop("The field should have one entry per source cell, got " + std::to_string(s.rows) + " for " +
           std::to_string(n_src));
    }
    // Without source cells there are no values to weight: stop rather than divide by zero.
    if (n_src == 0) stop("The transfer operator has no source cells (n_src = 0): there are no values to transfer");
    // c is the number of values per source cell. For example, 7 rows of component shape (3) hold
    // 21 values, so c = 3.
    const std::size_t c = s.values.size() / n_src;
    const std::size_t n = r.rows();
    if (r.row_ptr.size() != n + 1) {
      stop("A transfer matrix of " + std::to_string(n) + " rows has " + std::to_string(r.row_ptr.size()) +
           " row offsets");
    }
    // The smaller of the two lengths bounds the rows, so an offset past either vector stops the
    // call.
    const std::size_t entries = std::min(r.src_idx.size(), r.weights.size());
    mesh::Shape shape{n};
    shape.insert(shape.end(), s.component_shape.begin(), s.component_shape.end());
    ArrayF64 block(shape);
    const auto o = block.values_mut();
    for (std::size_t t = 0; t < n; ++t) {
      const std::uint64_t start = r.row_ptr[t], end = r.row_ptr[t + 1];
      double* row = o.data() + t * c;
      // An empty row has no sources and takes the default value. Its offsets are not compared with
      // the entry count.
      if (start == end) {
        std::fill(row, row + c, default_value);
        continue;
      }
      if (start > end || end > entries) stop("A transfer matrix row points outside its entries");
      for (std::uint64_t j = start; j < end; ++j) {
        const std::uint64_t src = r.src_idx[j];
        // A source index at or above n_src stops before any value is read.
        mesh::check_index(src, n_src, "source cell");
        const double w = r.weights[j];
        const double* in = s.values.data() + src * c;
        // For example, weights 0.25 and 0.75 on source values 2 and 6 sum to 0.5 + 4.5 = 5.
        for (std::size_t q = 0; q < c; ++q) row[q] += w * in[q];
      }
      if (scaling) {
        // For example, a target measure of 0.5 gives a factor of 2, turning the summed overlap
        // contribution into a value per unit measure.
        const double f = 1.0 / r.target_measure[t];
        for (std::size_t q = 0; q < c; ++q) row[q] *= f;
      }
    }
    out.emplace(type, std::move(block));
  }
  return FieldBase::create(std::move(out));
}

// Each result block must name a target block with the same element count. Target blocks missing
// from the result are not checked.
void check_rows_fit(const FieldBase& result, const mesh::UMeshBase& target) {
  for (const auto& [t, a] : result.map) {
    const auto* block = target.block(t);
    if (block == nullptr) {
      stop("The transferred values are laid out for a " + std::string(mesh::name(t)) +
           " block, which the target mesh does not have");
    }
    if (a.len() != block->len()) {
      stop("The transferred values have " + std::to_string(a.len()) + " rows for the " + std::string(mesh::name(t)) +
           " block of " + std::to_string(block->len()) + " elements");
    }
  }
}

// --- printed forms -------------------------------------------------------------------------------

void debug_fmt(DebugWriter& w, FieldNature n) { w.write(n == FieldNature::Intensive ? "Intensive" : "Extensive"); }

void debug_fmt(DebugWriter& w, PointLocation p) {
  switch (p) {
    case PointLocation::Centroid: w.write("Centroid"); return;
    case PointLocation::Barycenter: w.write("Barycenter"); return;
    case PointLocation::StrictInterior: w.write("StrictInterior"); return;
  }
}

void debug_fmt(DebugWriter& w, const DistanceWeighting& dw) {
  using K = DistanceWeighting::Kind;
  switch (dw.kind) {
    case K::Constant: w.write("Constant"); return;
    case K::Gaussian: w.write("Gaussian"); return;
    case K::InverseDistance:
    case K::CompactSupport:
      mesh::RecordWriter(w, dw.kind == K::InverseDistance ? "InverseDistance" : "CompactSupport")
          .field("exponent", [&] { mesh::debug_fmt(w, dw.exponent); })
          .finish();
      return;
  }
}

void debug_fmt(DebugWriter& w, const TransferMethod& m) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ConstantPiecewise>) {
          mesh::RecordWriter(w, "ConstantPiecewise").field("point_location", [&] { debug_fmt(w, v.point_location); }).finish();
        } else if constexpr (std::is_same_v<V, ConservativeP0>) {
          w.write("ConservativeP0");
        } else if constexpr (std::is_same_v<V, InverseDistance>) {
          mesh::RecordWriter(w, "InverseDistance")
              .field("k", [&] { mesh::debug_fmt(w, v.k); })
              .field("exponent", [&] { mesh::debug_fmt(w, v.exponent); })
              .finish();
        } else {
          mesh::RecordWriter(w, "MovingLeastSquares")
              .field("k", [&] { mesh::debug_fmt(w, v.k); })
              .field("weighting", [&] { debug_fmt(w, v.weighting); })
              .finish();
        }
      },
      m);
}

namespace {

// The measures print as a fixed one-dimensional array: the array text on one line, ending in
// "const ndim=1" rather than the "dynamic ndim" of arrays of any rank.
void write_measures(DebugWriter& w, const ArrayF64& a) {
  // The array is first written to its own writer with the same pretty setting, so its text can be
  // edited before it joins the outer output.
  DebugWriter inner(w.pretty());
  mesh::debug_fmt(inner, a);
  std::string text = inner.take();
  const std::string_view dynamic = "dynamic ndim=";
  // Only the last occurrence is replaced, which is the rank marker at the end of the array text.
  if (const auto at = text.rfind(dynamic); at != std::string::npos) text.replace(at, dynamic.size(), "const ndim=");
  w.write(text);
}

}  // namespace

void debug_fmt(DebugWriter& w, const RowSparse& r) {
  mesh::RecordWriter(w, "RowSparse")
      .field("target_measure", [&] { write_measures(w, r.target_measure); })
      .field("row_ptr", [&] { mesh::debug_fmt(w, r.row_ptr); })
      .field("src_idx", [&] { mesh::debug_fmt(w, r.src_idx); })
      .field("weights", [&] { mesh::debug_fmt(w, r.weights); })
      .finish();
}

void debug_fmt(DebugWriter& w, const TransferOperator& op) {
  mesh::RecordWriter(w, "TransferOperator")
      .field("method", [&] { debug_fmt(w, op.method); })
      .field("src_dim", [&] { mesh::debug_fmt(w, op.src_dim); })
      .field("target_dim", [&] { mesh::debug_fmt(w, op.target_dim); })
      .field("n_src", [&] { mesh::debug_fmt(w, op.n_src); })
      .field("data",
             [&] {
               // Each entry prints as a tuple of the element type and its matrix, in the order of
               // `data`.
               mesh::SeqWriter list(w, '[', ']');
               for (const auto& [t, r] : op.data) {
                 list.item([&] {
                   mesh::TupleWriter(w, "")
                       .item([&] { mesh::debug_fmt(w, t); })
                       .item([&] { debug_fmt(w, r); })
                       .finish();
                 });
               }
               list.finish();
             })
      .finish();
}

}  // namespace velkran::tools::transfer
