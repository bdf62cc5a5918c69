// Elementwise arithmetic between two fields, element type by element type:
//
//   add(l, r), sub(l, r), mul(l, r), div(l, r) -> l + r, l - r, l * r, l / r
//   map_zip_broadcast(l, r, f)                   -> f(l, r); power(l, r) is pow(l, r)
//
// Arrays of one element type pair up by the broadcasting rule of `broadcast.h` (a constant, a
// per-component vector or a one-element block meets a per-element field); the first element type
// whose shapes do not pair stops with "incompatible shapes: {:?} and {:?}". The four arithmetic
// operations need both fields to carry exactly the same element types ("Fields with element
// types {:?}, {:?} are not compatible for operation", checked before any value is read); the
// power keeps the element types both carry and stops with "A field should not be empty." when
// there is none. Plain IEEE 754 binary64: division by zero, NaN and overflow are values, never
// failures. The left operand always stays on the left.
//
// Operands are taken by value: a caller that keeps its fields sees them unchanged, while one that
// moves them in lets a result reuse an operand buffer that nobody else holds.
#pragma once

#include "mesh/field_base.h"

namespace velkran::fields {

mesh::FieldBase add(mesh::FieldBase left, mesh::FieldBase right);
mesh::FieldBase sub(mesh::FieldBase left, mesh::FieldBase right);
mesh::FieldBase mul(mesh::FieldBase left, mesh::FieldBase right);
mesh::FieldBase div(mesh::FieldBase left, mesh::FieldBase right);

using ValueFn2 = double (*)(double, double);
// f(l, r) over the element types that both fields carry (those of `right` alone are ignored).
mesh::FieldBase map_zip_broadcast(mesh::FieldBase left, mesh::FieldBase right, ValueFn2 f);
// map_zip_broadcast with the C library's pow (left the base, right the exponent).
mesh::FieldBase power(mesh::FieldBase left, mesh::FieldBase right);

}  // namespace velkran::fields
