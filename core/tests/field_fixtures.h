// Arrays and fields shared by the field-kernel and expression tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry_fixtures.h"  // same_bits, on_pools_1_and_8, stop_text
#include "fields/field_expr.h"
#include "mesh/field_base.h"
#include "tools/transfer/operator.h"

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

// A shape in a test name: "5x3", "no_axes" for an array without axes.
inline std::string shape_name(const Shape& shape) {
  if (shape.empty()) return "no_axes";
  std::string out;
  for (const std::size_t n : shape) out += (out.empty() ? "" : "x") + std::to_string(n);
  return out;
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

// A transfer to `n` target SEG2 elements (dimension D1) from the two TRI3 of `two_tris_and_a_quad`,
// target i receiving source i % 2; with `also`, the same rows for a second D1 type too.
inline velkran::fields::FieldExpr transfer_to_segments(std::size_t n, std::optional<ElementType> also = std::nullopt) {
  namespace transfer = velkran::tools::transfer;
  transfer::RowSparse rows;
  rows.target_measure = ArrayF64(Shape{n});
  for (std::size_t i = 0; i <= n; ++i) rows.row_ptr.push_back(i);
  for (std::size_t i = 0; i < n; ++i) {
    rows.src_idx.push_back(i % 2);
    rows.weights.push_back(1.0);
  }
  auto op = std::make_shared<transfer::TransferOperator>(transfer::TransferOperator{
      transfer::ConstantPiecewise{}, Dimension::D2, Dimension::D1, 2, {{SEG2, rows}}});
  if (also) op->data.emplace_back(*also, std::move(rows));
  return velkran::fields::FieldExpr::transfer(tri(f64s({2}, {10, 20})), std::move(op), Dimension::D1, -1.0,
                                              transfer::FieldNature::Intensive);
}

}  // namespace velkran::testing
