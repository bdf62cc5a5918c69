/*
 * Shape helpers shared by every NdArray: the element count, which stops on overflow, the default
 * strides, and the bracketed text used in messages.
 */
#include "mesh/ndarray.h"

namespace velkran::mesh {

std::size_t shape_size(const Shape& shape) {
  std::size_t n = 1;
  for (auto d : shape) {
    if (__builtin_mul_overflow(n, d, &n)) stop("array shape " + shape_text(shape) + " is too large");
  }
  return n;
}

Strides default_strides(const Shape& shape) {
  Strides s(shape.size(), 0);
  if (shape_size(shape) == 0) return s;
  std::ptrdiff_t acc = 1;
  // Walks from the last axis: shape [2, 3] gives strides [3, 1].
  for (std::size_t k = shape.size(); k-- > 0;) {
    s[k] = acc;
    acc *= static_cast<std::ptrdiff_t>(shape[k]);
  }
  return s;
}

std::string shape_text(const Shape& shape) {
  std::string out = "[";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k) out += ", ";
    out += std::to_string(shape[k]);
  }
  return out + "]";
}

}  // namespace velkran::mesh
