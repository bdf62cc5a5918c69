// Fresh result arrays for the field kernels: a buffer of n values that a kernel writes once
// through a raw pointer before wrapping it as an array of its final shape and layout. The values
// start unwritten (the kernel writes every one) and a large buffer is advised into huge pages
// (mesh/array_buffer.h).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mesh/ndarray.h"

namespace velkran::fields {

class NewArray {
 public:
  explicit NewArray(std::size_t n);
  double* data() { return buffer_->data(); }
  // The array over the buffer; the shape's size must be n and the strides must stay inside it.
  mesh::ArrayF64 finish(mesh::Shape shape, mesh::Strides strides) &&;
  // Row-major.
  mesh::ArrayF64 finish(mesh::Shape shape) &&;

 private:
  std::shared_ptr<mesh::ArrayBuffer<double>> buffer_;
};

// Column-major strides (in elements) of a dense array; all zero when an axis has length zero.
mesh::Strides column_major_strides(const mesh::Shape& shape);

// Whether `strides` read a dense array of `shape` in row-major (or column-major) order: equal to
// that order's strides on every axis longer than one. An empty shape is dense in both orders.
bool is_row_major(const mesh::Shape& shape, const mesh::Strides& strides);
bool is_column_major(const mesh::Shape& shape, const mesh::Strides& strides);

}  // namespace velkran::fields
