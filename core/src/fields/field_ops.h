// The operator codes of field expressions: the six two-operand operations and the nine functions
// of one value. The numeric values are part of the codes' identity (stable, one byte).
#pragma once

#include <cstdint>
#include <string_view>

#include "mesh/debug_text.h"

namespace velkran::fields {

enum class BinaryOp : std::uint8_t {
  Add = 0,     // left + right
  Mul = 1,     // left * right
  Sub = 2,     // left - right
  Div = 3,     // left / right
  Pow = 4,     // left raised to the power right
  MatMul = 5,  // per-element matrix product
};

enum class UnaryOp : std::uint8_t {
  Sin = 0,
  Sqrt = 1,
  Square = 2,  // x * x
  Cos = 3,
  Exp = 4,
  Ln = 5,  // natural logarithm
  Log10 = 6,
  Abs = 7,
  Tan = 8,
};

// The member names: "Add", ..., "MatMul"; "Sin", ..., "Tan".
std::string_view name(BinaryOp op);
std::string_view name(UnaryOp op);

void debug_fmt(mesh::DebugWriter& w, BinaryOp op);
void debug_fmt(mesh::DebugWriter& w, UnaryOp op);

}  // namespace velkran::fields
