// Arrays and fields shared by the field-kernel and expression tests.
#pragma once

#include <map>
#include <vector>

#include "geometry_fixtures.h"  // same_bits, on_pools_1_and_8, stop_text
#include "mesh/field_base.h"

namespace velkran::testing {

constexpr auto TRI3 = ElementType::TRI3;
constexpr auto QUAD4 = ElementType::QUAD4;
constexpr auto SEG2 = ElementType::SEG2;

// start, start + step, ... in row-major order.
inline ArrayF64 iota(Shape shape, double start = 1.0, double step = 1.0) {
  ArrayBuffer<double> v(shape_size(shape));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = start + step * static_cast<double>(i);
  return ArrayF64(std::move(shape), std::move(v));
}

// The same logical values stored column-major.
inline ArrayF64 column_major(const ArrayF64& a) { return a.transposed().deep_copy().transposed(); }

// The same logical values read through negative strides (neither row- nor column-major).
inline ArrayF64 strided(const ArrayF64& a) {
  ArrayF64 r = a;
  for (std::size_t k = 0; k < a.ndim(); ++k) r = r.reversed_axis(k);
  ArrayF64 stored = r.deep_copy();
  for (std::size_t k = 0; k < a.ndim(); ++k) stored = stored.reversed_axis(k);
  return stored;
}

// The row-major index into `a` of the value read at the row-major position `flat` of `out`,
// `a` being stretched to `out`: axes paired from the last one, a length-1 axis read at index 0.
inline std::size_t stretched_index(const Shape& a, const Shape& out, std::size_t flat) {
  std::vector<std::size_t> pos(out.size());
  for (std::size_t k = out.size(); k-- > 0;) {
    pos[k] = flat % out[k];
    flat /= out[k];
  }
  const std::size_t lead = out.size() - a.size();
  std::size_t index = 0;
  for (std::size_t k = 0; k < a.size(); ++k) index = index * a[k] + (a[k] == 1 ? 0 : pos[lead + k]);
  return index;
}

inline FieldBase field_of(std::map<ElementType, ArrayF64> arrays) { return FieldBase::create(std::move(arrays)); }
inline FieldBase tri(ArrayF64 a) { return field_of({{TRI3, std::move(a)}}); }

}  // namespace velkran::testing
