// The matrix product of two fields, element by element:
//
//   map_matmul(l, r) -> per element i: value of l at i (as a matrix) times value of r at i
//
// Each value is read as a matrix: a left vector of k components as one row (1 x k), a right
// vector as one column (k x 1), a matrix unchanged. The left array is always per element (axis 0
// the elements, n of them). The right array is per element when it has two or more axes and n
// rows; otherwise all of it is one value shared by every element. Result shapes:
//
//   vector k   . vector k     -> [n, 1]        matrix r x k . vector k     -> [n, r]
//   vector k   . matrix k x c -> [n, c]        matrix r x k . matrix k x c -> [n, r, c]
//
// Stops: different element types ("Fields with element types {:?}, {:?} are not compatible for
// operation"); a value that is neither vector nor matrix ("matmul operands must be vector- or
// matrix-valued per element, got shape {:?}", left checked first); inner sizes that differ
// ("matmul inner dimensions do not match: lhs {:?}, rhs {:?}"). An inner size of 0 gives zeros.
// Each entry sums its products in inner-index order whatever the kernel (fixed 2 x 2 and 3 x 3
// kernels, a general loop otherwise), so the values do not depend on the shapes' kernel or on
// the pool.
#pragma once

#include <cstddef>

#include "mesh/field_base.h"

namespace velkran::fields {

// One operand as m matrices of rows x cols, row-major (`values` has shape [m, rows, cols]; it is
// the operand's own buffer when that is already row-major).
struct MatrixOperand {
  mesh::ArrayF64 values;
  std::size_t rows = 0;
  std::size_t cols = 0;
  // The size shared with the other operand (cols on the left, rows on the right) and the other.
  std::size_t inner() const { return is_right ? rows : cols; }
  std::size_t outer() const { return is_right ? cols : rows; }
  bool is_right = false;
};

// `a` holds m values of rank `rank` whose axes start at `first_axis` (1 for a per-element
// operand, 0 for a shared one); stops with the rank message unless rank is 1 or 2.
MatrixOperand operand_to_matrix(const mesh::ArrayF64& a, std::size_t m, std::size_t rank, bool is_right,
                                std::size_t first_axis);

mesh::FieldBase map_matmul(const mesh::FieldBase& left, const mesh::FieldBase& right);

}  // namespace velkran::fields
