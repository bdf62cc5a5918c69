/*
 * Builds the array pairs that map_zip_where compares. The constructor takes both arrays' strides
 * on the compared shape and counts rows per element; compared_arrays picks the shape-giving
 * operand once and pairs each left array with the right array of its type.
 */
#include "fields/map_zip_where.h"

#include <utility>

#include "fields/broadcast.h"
#include "mesh/stop.h"

namespace velkran::fields {

ComparedArrays::ComparedArrays(const mesh::ArrayF64& left, const mesh::ArrayF64& right, mesh::Shape shape)
    : shape_(std::move(shape)),
      left_strides_(stretch_onto(left, shape_)),
      right_strides_(stretch_onto(right, shape_)),
      left_(left.data()),
      right_(right.data()) {
  // An element without values passes at once; otherwise the middle axes multiply to no more
  // than the shape-giving array's size.
  for (std::size_t k = 1; k < shape_.size(); ++k) {
    // Any zero middle or last axis means an element has no values; for shape [n, 0, 3], rows_
    // becomes 0 and the product below is skipped.
    if (shape_[k] == 0) rows_ = 0;
  }
  // rows_ is the product of the axes between the first and the last; for shape [n, 2, 4, 3] it is
  // 8 rows of 3 values.
  for (std::size_t k = 1; rows_ != 0 && k + 1 < shape_.size(); ++k) rows_ *= shape_[k];
}

std::map<mesh::ElementType, ComparedArrays> compared_arrays(const mesh::FieldBase& left, const mesh::FieldBase& right) {
  left.panic_if_incompatible_with(right);
  if (left.map.empty()) mesh::stop("a field comparison needs operands with at least one element type");
  const bool left_shapes = left.map.begin()->second.ndim() > right.map.begin()->second.ndim();
  std::map<mesh::ElementType, ComparedArrays> out;
  for (const auto& [t, l] : left.map) {
    const mesh::ArrayF64& r = right.map.at(t);
    out.emplace(t, ComparedArrays(l, r, left_shapes ? l.shape() : r.shape()));
  }
  return out;
}

}  // namespace velkran::fields
