// Field: the Python handle on a symbolic field expression. A Field object holds one expression
// by value and never changes; combining Fields copies the operands' top nodes and shares their
// children, so each operation costs one new node. Nothing here reads a mesh: names, shapes and
// components are checked when an expression is evaluated.
//
// `PyField::try_from` is the one conversion of Python operands into expressions (used by the
// class itself, by selection-result statistics and by the transfer operators); `into_pyobject`
// is the one way a core expression becomes a Python Field.
#pragma once

#include <pybind11/pybind11.h>

#include "fields/field_expr.h"

namespace velkran::python {

class PyField {
 public:
  explicit PyField(fields::FieldExpr expr) : expr_(std::move(expr)) {}
  const fields::FieldExpr& expr() const { return expr_; }

  // The expression an operand stands for, by the first rule that accepts it: a Field (a copy of
  // its expression), a str (the mesh field of that name), a 0-d float64 array or anything the
  // float conversion takes (a scalar constant), a 1-d float64 array or a sequence of numbers (a
  // vector constant). Anything else raises TypeError "Could not convert to PyField". Arrays and
  // sequences are copied; no reference to `value` is kept.
  static fields::FieldExpr try_from(pybind11::handle value);

  // A new Field object around `expr` (the class is created on first use).
  static pybind11::object into_pyobject(fields::FieldExpr expr);

 private:
  fields::FieldExpr expr_;
};

// The Field class object, created once per process on first use.
pybind11::handle field_class();

// The expression of a Field argument (a copy; TypeError naming `param` when `obj` is not a
// Field). No other operand is converted here.
fields::FieldExpr field_arg(pybind11::handle obj, const char* param);

}  // namespace velkran::python
