// ConnectivityBase: which nodes each element of a block uses. Regular blocks hold one row of
// node numbers per element (a two-dimensional array); poly blocks (SPLINE, PGON, PHED) hold an
// IndirectIndex. A PHED row lists its faces separated by `kFaceSeparator`.
//
// Node lists are handed out as runs of the stored buffer, never copied. The arrays are kept in
// standard layout, so every row is contiguous.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "mesh/debug_text.h"
#include "mesh/indirect_index.h"
#include "mesh/ndarray.h"

namespace velkran::mesh {

class ConnectivityBase {
 public:
  // Regular: one row per element. The array is brought into standard layout.
  explicit ConnectivityBase(ArrayU64 regular);
  // Poly: an indirect index, one row per element.
  explicit ConnectivityBase(IndirectIndex poly);

  bool is_regular() const { return std::holds_alternative<ArrayU64>(v_); }
  bool is_poly() const { return !is_regular(); }
  const ArrayU64& regular() const;  // stops on a poly connectivity
  const IndirectIndex& poly() const;  // stops on a regular connectivity
  ArrayU64& regular_mut();
  IndirectIndex& poly_mut();

  // Number of elements: rows of the regular array, or offsets of the index.
  std::size_t len() const;
  // Node list of element i, read-only; stops on an index past the elements or broken offsets.
  std::span<const std::uint64_t> index(std::size_t i) const;
  // Node list of element i, writable; makes the written array unique first (for poly, `data`
  // only: the offsets stay shared and unchanged).
  std::span<std::uint64_t> index_mut(std::size_t i);
  // Calls f(nodes) for every element in order.
  template <class F>
  void for_each(F&& f) const;

  bool operator==(const ConnectivityBase&) const = default;

 private:
  std::variant<ArrayU64, IndirectIndex> v_;
};

void debug_fmt(DebugWriter& w, const ConnectivityBase& c);

template <class F>
void ConnectivityBase::for_each(F&& f) const {
  if (const auto* a = std::get_if<ArrayU64>(&v_)) {
    const std::size_t rows = a->dim(0), cols = a->dim(1);
    const auto vals = a->values();
    for (std::size_t i = 0; i < rows; ++i) f(vals.subspan(i * cols, cols));
  } else {
    std::get<IndirectIndex>(v_).for_each_row(f);
  }
}

}  // namespace velkran::mesh
