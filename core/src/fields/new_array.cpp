/*
 * Allocates an unwritten buffer of doubles that a kernel fills through data() before finish moves
 * it into an array view of the given strides, or row-major ones. finish consumes the object, so
 * every write must come first. Also builds column-major strides and tests whether strides read a
 * dense row- or column-major array.
 */
#include "fields/new_array.h"

#include "mesh/array_buffer.h"

namespace velkran::fields {

namespace {

bool strides_match(const mesh::Shape& shape, const mesh::Strides& strides, const mesh::Strides& dense) {
  // An array with no values reads nothing, so any strides match.
  if (mesh::shape_size(shape) == 0) return true;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    // An axis of length one is never stepped along, so its stride cannot matter.
    if (shape[k] != 1 && strides[k] != dense[k]) return false;
  }
  return true;
}

}  // namespace

NewArray::NewArray(std::size_t n)
    : buffer_(std::make_shared<mesh::ArrayBuffer<double>>(mesh::buffer_for_overwrite<double>(n))) {}

mesh::ArrayF64 NewArray::finish(mesh::Shape shape, mesh::Strides strides) && {
  // Offset 0: the view starts at the buffer's first value.
  return mesh::ArrayF64::view_of(std::move(buffer_), std::move(shape), std::move(strides), 0);
}

mesh::ArrayF64 NewArray::finish(mesh::Shape shape) && {
  auto strides = mesh::default_strides(shape);
  return std::move(*this).finish(std::move(shape), std::move(strides));
}

mesh::Strides column_major_strides(const mesh::Shape& shape) {
  mesh::Strides s(shape.size(), 0);
  if (mesh::shape_size(shape) == 0) return s;
  // Each axis steps over the product of the earlier lengths, e.g. shape {2,3,4} gives strides
  // {1,2,6}.
  std::ptrdiff_t acc = 1;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    s[k] = acc;
    acc *= static_cast<std::ptrdiff_t>(shape[k]);
  }
  return s;
}

bool is_row_major(const mesh::Shape& shape, const mesh::Strides& strides) {
  return strides_match(shape, strides, mesh::default_strides(shape));
}

bool is_column_major(const mesh::Shape& shape, const mesh::Strides& strides) {
  return strides_match(shape, strides, column_major_strides(shape));
}

}  // namespace velkran::fields
