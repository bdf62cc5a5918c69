// The functions of one value applied to every value of a field:
//
//   mapv(field, op) -> field of the same element types and shapes, op applied to each value
//
// Sin, Cos, Tan, Exp, Ln (natural logarithm) and Log10 come from the C library; Sqrt is the
// correctly rounded IEEE square root (sqrt(-0) = -0), Square is x * x, Abs clears the sign bit
// (abs(-0) = +0). No value is a failure: NaN and infinities are results like any other. A
// contiguous array gives a result in its own memory order (row- or column-major); a strided view
// gives a row-major one. Large arrays run in parallel chunks; values do not depend on the pool.
//
// The field is taken by value: an array that nobody else holds receives its result in place.
#pragma once

#include "fields/arithmetic.h"
#include "fields/field_ops.h"
#include "mesh/field_base.h"

namespace velkran::fields {

mesh::FieldBase mapv(mesh::FieldBase field, UnaryOp op);
// The same on a pending field (see `arithmetic.h`): nothing computed.
PendingField pending_mapv(PendingField field, UnaryOp op);

}  // namespace velkran::fields
