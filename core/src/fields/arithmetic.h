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
// The same operations exist on pending fields: per element type an element-wise expression (see
// `elementwise.h`) that is checked as it is built, with the same stops at the same point, and
// computed only by `computed`. The expression evaluator chains them, so that a*b + c runs in one
// pass without an intermediate array; add(l, r) is computed(pending_binary(Add, l, r)).
//
// Operands are taken by value: a caller that keeps its fields sees them unchanged, while one that
// moves them in lets a result reuse an operand buffer that nobody else holds.
#pragma once

#include <map>

#include "fields/elementwise.h"
#include "fields/field_ops.h"
#include "mesh/field_base.h"

namespace velkran::fields {

mesh::FieldBase add(mesh::FieldBase left, mesh::FieldBase right);
mesh::FieldBase sub(mesh::FieldBase left, mesh::FieldBase right);
mesh::FieldBase mul(mesh::FieldBase left, mesh::FieldBase right);
mesh::FieldBase div(mesh::FieldBase left, mesh::FieldBase right);

using ValueFn2 = Elementwise::Function2;
// f(l, r) over the element types that both fields carry (those of `right` alone are ignored).
mesh::FieldBase map_zip_broadcast(mesh::FieldBase left, mesh::FieldBase right, ValueFn2 f);
// map_zip_broadcast with the C library's pow (left the base, right the exponent).
mesh::FieldBase power(mesh::FieldBase left, mesh::FieldBase right);

// Per element type, values not computed yet.
using PendingField = std::map<mesh::ElementType, Elementwise>;

// The arrays of `field`, as they are.
PendingField pending(mesh::FieldBase field);
// Every value computed (arrays that are plain leaves are handed back as they are).
mesh::FieldBase computed(PendingField field);
// The checks and the result types of add, sub, mul, div (op Add, Sub, Mul, Div) or power (Pow).
PendingField pending_binary(BinaryOp op, PendingField left, PendingField right);
// The same for map_zip_broadcast.
PendingField pending_zip_broadcast(PendingField left, PendingField right, ValueFn2 f);

}  // namespace velkran::fields
