/*
 * Implements the one-sided stretch test and the strides it yields. paired_shape and stretch_onto
 * both call can_stretch before anything is read.
 */
#include "fields/broadcast.h"

#include "mesh/stop.h"

namespace velkran::fields {

bool can_stretch(const mesh::Shape& from, const mesh::Shape& to) {
  if (from.size() > to.size()) return false;
  const std::size_t lead = to.size() - from.size();
  for (std::size_t k = 0; k < from.size(); ++k) {
    // Axes align from the end: [3] onto [5, 3] has lead 1, compares 3 with 3 and passes; [2] onto
    // [5, 3] fails.
    if (from[k] != to[lead + k] && from[k] != 1) return false;
  }
  return true;
}

mesh::Strides stretched_strides(const mesh::ArrayF64& a, const mesh::Shape& to) {
  const auto& shape = a.shape();
  mesh::Strides out(to.size(), 0);
  const std::size_t lead = to.size() - shape.size();
  for (std::size_t k = 0; k < shape.size(); ++k) {
    // Leading axes and length-1 axes keep stride 0, so every position along them reads the same
    // value.
    if (shape[k] == to[lead + k]) out[lead + k] = a.strides()[k];
  }
  return out;
}

mesh::Strides stretch_onto(const mesh::ArrayF64& a, const mesh::Shape& to) {
  if (!can_stretch(a.shape(), to)) {
    mesh::stop("cannot broadcast an array of shape " + mesh::shape_text(a.shape()) + " onto shape " +
               mesh::shape_text(to));
  }
  return stretched_strides(a, to);
}

mesh::Shape paired_shape(const mesh::Shape& l, const mesh::Shape& r) {
  if (l == r || can_stretch(r, l)) return l;
  if (can_stretch(l, r)) return r;
  mesh::stop("incompatible shapes: " + mesh::shape_text(l) + " and " + mesh::shape_text(r));
}

}  // namespace velkran::fields
