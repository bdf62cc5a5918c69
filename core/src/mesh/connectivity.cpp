/*
 * Implements the checked accessors of ConnectivityBase. Each accessor tests which alternative the
 * variant holds and stops with a message on the wrong kind, while len, index and index_mut
 * dispatch either to the two-dimensional array or to the indirect index. A writable node list is
 * cut from the same stored buffer that the read-only view points into, so writes through it change
 * the block in place.
 */
#include "mesh/connectivity.h"

#include "mesh/ndarray_text.h"

namespace velkran::mesh {

ConnectivityBase::ConnectivityBase(ArrayU64 regular) {
  if (regular.ndim() != 2) {
    stop("regular connectivity must have two axes, got " + std::to_string(regular.ndim()));
  }
  // Standard layout is what lets index_mut and for_each take row i as the contiguous run starting
  // at i * cols.
  v_ = regular.to_standard();
}

ConnectivityBase::ConnectivityBase(IndirectIndex poly) : v_(std::move(poly)) {}

const ArrayU64& ConnectivityBase::regular() const {
  if (!is_regular()) stop("connectivity is poly, not regular");
  return std::get<ArrayU64>(v_);
}

const IndirectIndex& ConnectivityBase::poly() const {
  if (!is_poly()) stop("connectivity is regular, not poly");
  return std::get<IndirectIndex>(v_);
}

ArrayU64& ConnectivityBase::regular_mut() {
  if (!is_regular()) stop("connectivity is poly, not regular");
  return std::get<ArrayU64>(v_);
}

IndirectIndex& ConnectivityBase::poly_mut() {
  if (!is_poly()) stop("connectivity is regular, not poly");
  return std::get<IndirectIndex>(v_);
}

std::size_t ConnectivityBase::len() const {
  if (const auto* a = std::get_if<ArrayU64>(&v_)) return a->dim(0);
  return std::get<IndirectIndex>(v_).len();
}

std::span<const std::uint64_t> ConnectivityBase::index(std::size_t i) const {
  if (const auto* a = std::get_if<ArrayU64>(&v_)) return a->row(i);
  return std::get<IndirectIndex>(v_).index(i);
}

std::span<std::uint64_t> ConnectivityBase::index_mut(std::size_t i) {
  if (auto* a = std::get_if<ArrayU64>(&v_)) {
    check_index(i, a->dim(0), "element");
    const std::size_t cols = a->dim(1);
    return a->values_mut().subspan(i * cols, cols);
  }
  auto& idx = std::get<IndirectIndex>(v_);
  const auto row = idx.index(i);  // checks the offsets
  // The row's offset into data is recovered by pointer difference from the read-only values and
  // then reused on the writable span. For example, a row beginning 7 values into data gives start
  // 7, a run of row.size() values from there.
  const auto start = static_cast<std::size_t>(row.data() - idx.data.values().data());
  return idx.data.values_mut().subspan(start, row.size());
}

void debug_fmt(DebugWriter& w, const ConnectivityBase& c) {
  if (c.is_regular()) {
    TupleWriter(w, "Regular").item([&] { debug_fmt(w, c.regular()); }).finish();
  } else {
    TupleWriter(w, "Poly").item([&] { debug_fmt(w, c.poly()); }).finish();
  }
}

}  // namespace velkran::mesh
