// Elementwise combination of two arrays under the one-sided broadcasting rule of field
// arithmetic.
//
//   pair_shapes(L, R): equal shapes combine position by position; otherwise R is read stretched
//   to L's shape, or else L to R's; otherwise "incompatible shapes: L and R". A shape S stretches
//   to T when, pairing axes from the last one backwards, each axis of S has T's length or
//   length 1 (T may have further leading axes). Only one side is ever stretched, so the result
//   shape is always one operand's shape: [n, 1] with [1, m] is refused (unlike NumPy).
//
//   zip_arrays(l, r, f) -> array of the paired shape holding f(l, r) at every position.
//
// Stretched operands are read in place with step 0 along repeated axes, never copied. Operands
// that are contiguous in the same order (or single values) run as one flat loop over memory, in
// parallel chunks for large arrays; each position is computed on its own, so the values do not
// depend on the pool size. A result follows column-major operands into column-major order and is
// row-major otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "fields/new_array.h"
#include "mesh/ndarray.h"
#include "mesh/parallel.h"

namespace velkran::fields {

bool can_stretch(const mesh::Shape& from, const mesh::Shape& to);
// The strides (in elements) that read `a` at every position of `to`: zero along the axes that
// `a` lacks or holds with length 1. Requires can_stretch(a.shape(), to).
mesh::Strides stretched_strides(const mesh::ArrayF64& a, const mesh::Shape& to);
// stretched_strides, or a stop with "cannot broadcast an array of shape {:?} onto shape {:?}"
// (a's shape, then `to`) when `a` does not stretch to `to`.
mesh::Strides stretch_onto(const mesh::ArrayF64& a, const mesh::Shape& to);

struct Pairing {
  mesh::Shape shape;    // the result shape: the shape of one of the operands
  mesh::Strides left;   // how the left operand is read at the result's positions
  mesh::Strides right;  // and the right one
};
// Stops with "incompatible shapes: {:?} and {:?}" (left shape, right shape).
Pairing pair_shapes(const mesh::ArrayF64& left, const mesh::ArrayF64& right);

// Values per chunk of the parallel elementwise loops: enough work to outweigh a task.
inline constexpr std::size_t kValuesPerChunk = std::size_t{1} << 15;

// f(l, r) at every position of the paired shape. The operands are given up: when one of them has
// the result's shape, row-major layout and a buffer that nobody else holds, the result is written
// into that buffer instead of a new one (an operand still held elsewhere is never written).
template <class F>
mesh::ArrayF64 zip_arrays(mesh::ArrayF64 left, mesh::ArrayF64 right, const F& f);

// --- implementation -----------------------------------------------------------------------------

namespace detail {

bool all_zero(const mesh::Strides& strides);

// out[i] = f(l[i * ls], r[i * rs]) for i in [0, n), with steps of 0 or 1.
template <class F>
void zip_flat(std::size_t n, const double* l, bool l_steps, const double* r, bool r_steps, double* out, const F& f) {
  mesh::parallel_chunks(n, kValuesPerChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    if (l_steps && r_steps) {
      for (std::size_t i = b; i < e; ++i) out[i] = f(l[i], r[i]);
    } else if (l_steps) {
      const double y = r[0];
      for (std::size_t i = b; i < e; ++i) out[i] = f(l[i], y);
    } else if (r_steps) {
      const double x = l[0];
      for (std::size_t i = b; i < e; ++i) out[i] = f(x, r[i]);
    } else {
      const double v = f(l[0], r[0]);
      for (std::size_t i = b; i < e; ++i) out[i] = v;
    }
  });
}

// The general loop: a row-major result, rows along the last axis, each operand advancing by its
// own strides. Requires a non-empty shape with at least one axis.
template <class F>
void zip_strided(const mesh::Shape& shape, const double* l, const mesh::Strides& ls, const double* r,
                 const mesh::Strides& rs, double* out, const F& f) {
  const std::size_t nd = shape.size();
  const std::size_t m = shape[nd - 1];
  const std::size_t rows = mesh::shape_size(shape) / m;
  const std::ptrdiff_t lstep = ls[nd - 1], rstep = rs[nd - 1];
  const std::size_t grain = std::max<std::size_t>(mesh::kMinChunk, kValuesPerChunk / m);
  mesh::parallel_chunks(rows, grain, [&](std::size_t, std::size_t b, std::size_t e) {
    // Position of row b: its index on every axis but the last.
    std::vector<std::size_t> idx(nd - 1, 0);
    std::ptrdiff_t lo = 0, ro = 0;
    std::size_t rest = b;
    for (std::size_t k = nd - 1; k-- > 0;) {
      idx[k] = rest % shape[k];
      rest /= shape[k];
      lo += static_cast<std::ptrdiff_t>(idx[k]) * ls[k];
      ro += static_cast<std::ptrdiff_t>(idx[k]) * rs[k];
    }
    for (std::size_t row = b; row < e; ++row) {
      double* o = out + row * m;
      const double* lp = l + lo;
      const double* rp = r + ro;
      for (std::size_t j = 0; j < m; ++j) {
        o[j] = f(lp[static_cast<std::ptrdiff_t>(j) * lstep], rp[static_cast<std::ptrdiff_t>(j) * rstep]);
      }
      for (std::size_t k = nd - 1; k-- > 0;) {
        if (++idx[k] < shape[k]) {
          lo += ls[k];
          ro += rs[k];
          break;
        }
        lo -= static_cast<std::ptrdiff_t>(shape[k] - 1) * ls[k];
        ro -= static_cast<std::ptrdiff_t>(shape[k] - 1) * rs[k];
        idx[k] = 0;
      }
    }
  });
}

// An operand that may receive the result in place.
inline bool reusable(const mesh::ArrayF64& a, const mesh::Shape& shape) {
  return a.is_unique() && a.shape() == shape && a.is_standard_layout();
}

}  // namespace detail

template <class F>
mesh::ArrayF64 zip_arrays(mesh::ArrayF64 left, mesh::ArrayF64 right, const F& f) {
  Pairing p = pair_shapes(left, right);
  const std::size_t n = mesh::shape_size(p.shape);
  const bool l_single = detail::all_zero(p.left), r_single = detail::all_zero(p.right);
  const bool row_flat = (l_single || is_row_major(p.shape, p.left)) && (r_single || is_row_major(p.shape, p.right));
  const bool column_flat =
      !row_flat && (l_single || is_column_major(p.shape, p.left)) && (r_single || is_column_major(p.shape, p.right));

  if (!column_flat && n > 0) {
    const bool into_left = detail::reusable(left, p.shape);
    if (into_left || detail::reusable(right, p.shape)) {
      mesh::ArrayF64 out = into_left ? std::move(left) : std::move(right);
      // Read the given-up operand through the result's own buffer: writing may have replaced it.
      const auto w = out.values_mut();
      const mesh::Strides own = mesh::default_strides(p.shape);
      const double* lp = into_left ? w.data() : left.data();
      const double* rp = into_left ? right.data() : w.data();
      if (row_flat) {
        detail::zip_flat(n, lp, !l_single, rp, !r_single, w.data(), f);
      } else {
        detail::zip_strided(p.shape, lp, into_left ? own : p.left, rp, into_left ? p.right : own, w.data(), f);
      }
      return out;
    }
  }

  NewArray out(n);
  if (n > 0) {
    if (row_flat || column_flat) {
      detail::zip_flat(n, left.data(), !l_single, right.data(), !r_single, out.data(), f);
    } else {
      detail::zip_strided(p.shape, left.data(), p.left, right.data(), p.right, out.data(), f);
    }
  }
  mesh::Strides strides = column_flat ? column_major_strides(p.shape) : mesh::default_strides(p.shape);
  return std::move(out).finish(std::move(p.shape), std::move(strides));
}

}  // namespace velkran::fields
