#include "fields/broadcast.h"

#include "mesh/stop.h"

namespace velkran::fields {

bool can_stretch(const mesh::Shape& from, const mesh::Shape& to) {
  if (from.size() > to.size()) return false;
  const std::size_t lead = to.size() - from.size();
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (from[k] != to[lead + k] && from[k] != 1) return false;
  }
  return true;
}

mesh::Strides stretched_strides(const mesh::ArrayF64& a, const mesh::Shape& to) {
  const auto& shape = a.shape();
  mesh::Strides out(to.size(), 0);
  const std::size_t lead = to.size() - shape.size();
  for (std::size_t k = 0; k < shape.size(); ++k) {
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

Pairing pair_shapes(const mesh::ArrayF64& left, const mesh::ArrayF64& right) {
  const auto& l = left.shape();
  const auto& r = right.shape();
  if (l == r) return {l, left.strides(), right.strides()};
  if (can_stretch(r, l)) return {l, left.strides(), stretched_strides(right, l)};
  if (can_stretch(l, r)) return {r, stretched_strides(left, r), right.strides()};
  mesh::stop("incompatible shapes: " + mesh::shape_text(l) + " and " + mesh::shape_text(r));
}

namespace detail {

bool all_zero(const mesh::Strides& strides) {
  for (auto s : strides) {
    if (s != 0) return false;
  }
  return true;
}

}  // namespace detail

}  // namespace velkran::fields
