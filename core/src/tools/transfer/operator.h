// TransferOperator: a precomputed linear map from per-element values of a source mesh to the
// elements of a target mesh, one row-sparse matrix per target element type. Row t of the matrix
// of type T lists the source cells that contribute to target element t of block T, with a weight
// each. Built once (`TransferOperator::create`), never changed, applied any number of times.
//
// Source cell numbering (the column index): the indexed source blocks in element-type order, each
// in element order; `apply` joins the source values in the same order.
//
// `create` stands for the constructor named "new" elsewhere. `operator` being a C++ keyword, its
// helpers `validated_dims` and `build_row_ptr` live directly in this namespace.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mesh/debug_text.h"
#include "mesh/element_type.h"
#include "mesh/field_base.h"
#include "mesh/ndarray.h"
#include "mesh/umesh.h"
#include "tools/transfer/solver.h"
#include "tools/transfer/transfer.h"

namespace velkran::tools::transfer {

// The point of a target cell that constant-piecewise transfer locates (only the centroid is
// supported).
enum class PointLocation : std::uint8_t { Centroid, Barycenter, StrictInterior };

// The methods, each with its parameters.
struct ConstantPiecewise {
  PointLocation point_location = PointLocation::Centroid;
  bool operator==(const ConstantPiecewise&) const = default;
};
struct ConservativeP0 {
  bool operator==(const ConservativeP0&) const = default;
};
struct InverseDistance {
  std::uint64_t k = 4;
  double exponent = 2.0;
  bool operator==(const InverseDistance&) const = default;
};
struct MovingLeastSquares {
  std::uint64_t k = 10;
  DistanceWeighting weighting = DistanceWeighting::constant();
  bool operator==(const MovingLeastSquares&) const = default;
};
using TransferMethod = std::variant<ConstantPiecewise, ConservativeP0, InverseDistance, MovingLeastSquares>;

// The rows of one target element type, in compressed form.
struct RowSparse {
  // One value per target element (so its length is the row count): the element's measure for
  // the conservative method, 1.0 otherwise. Only intensive conservative application reads it.
  mesh::ArrayF64 target_measure;
  std::vector<std::uint64_t> row_ptr;  // rows + 1 offsets into src_idx / weights, from 0
  std::vector<std::uint64_t> src_idx;  // source cell numbers, each below n_src
  std::vector<double> weights;

  std::size_t rows() const { return target_measure.len(); }
  bool operator==(const RowSparse&) const = default;
};

struct TransferOperator {
  TransferMethod method;
  mesh::Dimension src_dim;     // topological dimension of the source
  mesh::Dimension target_dim;  // topological dimension of the target
  std::uint64_t n_src = 0;     // number of source cells = columns of every matrix
  std::vector<std::pair<mesh::ElementType, RowSparse>> data;  // element-type order

  // Builds the operator from two meshes; neither changes. Stops on any violated precondition.
  static TransferOperator create(const mesh::UMeshView& source, const mesh::UMeshView& target,
                                 const TransferMethod& method);

  // Maps source values (one array per source element type of `src_dim`, first axis the block's
  // elements, further axes components) to one array per target type of `data`. A row without
  // sources takes `default_value`; conservative intensive rows are scaled by 1 / measure.
  mesh::FieldBase apply(const mesh::FieldBase& values, FieldNature nature, double default_value) const;
  // `apply`, then stores the result on `target` under `name` (see `transfer::apply_update`).
  std::optional<mesh::FieldBase> apply_update(mesh::UMeshBase& target, const std::string& name,
                                              const mesh::FieldBase& values, FieldNature nature,
                                              double default_value) const {
    return transfer::apply_update(*this, target, name, values, nature, default_value);
  }

  bool operator==(const TransferOperator&) const = default;
};

static_assert(Transfer<TransferOperator>);

struct ValidatedDims {
  mesh::Dimension src_dim;
  mesh::Dimension target_dim;
  std::uint64_t space_dim;
};

// Checks, in order: equal space dimensions, a space dimension of 2 or 3 (`label` names the method
// in that message), a source with blocks, a target with blocks.
ValidatedDims validated_dims(const mesh::UMeshView& source, const mesh::UMeshView& target, std::string_view label);

// The source cell numbering of the location and overlap builders: the blocks of dimension `dim`
// in element-type order, each block's cells after those of the earlier blocks.
struct SourceNumbering {
  std::map<mesh::ElementType, std::uint64_t> offsets;  // first cell number of each numbered block
  std::uint64_t n_src = 0;                             // cells numbered in all
};
SourceNumbering number_source_cells(const mesh::UMeshView& source, mesh::Dimension dim);

// 0, k, 2k, ..., n*k.
std::vector<std::uint64_t> build_row_ptr(std::uint64_t n, std::uint64_t k);

void debug_fmt(mesh::DebugWriter& w, PointLocation p);
void debug_fmt(mesh::DebugWriter& w, const TransferMethod& m);
void debug_fmt(mesh::DebugWriter& w, const RowSparse& r);
void debug_fmt(mesh::DebugWriter& w, const TransferOperator& op);

}  // namespace velkran::tools::transfer
