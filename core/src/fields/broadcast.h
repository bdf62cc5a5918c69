// The one-sided broadcasting rule of field arithmetic.
//
//   paired_shape(L, R): equal shapes combine position by position; otherwise R is read stretched
//   to L's shape, or else L to R's; otherwise "incompatible shapes: L and R". A shape S stretches
//   to T when, pairing axes from the last one backwards, each axis of S has T's length or
//   length 1 (T may have further leading axes). Only one side is ever stretched, so the result
//   shape is always one operand's shape: [n, 1] with [1, m] is refused (unlike NumPy).
//
// Stretched operands are read in place with step 0 along repeated axes, never copied; the
// element-wise computation itself is `elementwise.h`.
#pragma once

#include <cstddef>

#include "mesh/ndarray.h"

namespace velkran::fields {

bool can_stretch(const mesh::Shape& from, const mesh::Shape& to);
// The strides (in elements) that read `a` at every position of `to`: zero along the axes that
// `a` lacks or holds with length 1. Requires can_stretch(a.shape(), to).
mesh::Strides stretched_strides(const mesh::ArrayF64& a, const mesh::Shape& to);
// stretched_strides, or a stop with "cannot broadcast an array of shape {:?} onto shape {:?}"
// (a's shape, then `to`) when `a` does not stretch to `to`.
mesh::Strides stretch_onto(const mesh::ArrayF64& a, const mesh::Shape& to);

// The shape of left op right. Stops with "incompatible shapes: {:?} and {:?}" (left shape, right
// shape).
mesh::Shape paired_shape(const mesh::Shape& left, const mesh::Shape& right);

// Values per chunk of the parallel elementwise loops: enough work to outweigh a task.
inline constexpr std::size_t kValuesPerChunk = std::size_t{1} << 15;

}  // namespace velkran::fields
