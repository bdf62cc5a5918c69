/*
 * Gives each binary and unary operation its printed name. The debug text of field expressions
 * writes these names through debug_fmt.
 */
#include "fields/field_ops.h"

namespace velkran::fields {

std::string_view name(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "Add";
    case BinaryOp::Mul: return "Mul";
    case BinaryOp::Sub: return "Sub";
    case BinaryOp::Div: return "Div";
    case BinaryOp::Pow: return "Pow";
    case BinaryOp::MatMul: return "MatMul";
  }
  // A value outside the listed enumerators prints as "?" rather than falling off the end of the
  // function.
  return "?";
}

std::string_view name(UnaryOp op) {
  switch (op) {
    case UnaryOp::Sin: return "Sin";
    case UnaryOp::Sqrt: return "Sqrt";
    case UnaryOp::Square: return "Square";
    case UnaryOp::Cos: return "Cos";
    case UnaryOp::Exp: return "Exp";
    case UnaryOp::Ln: return "Ln";
    case UnaryOp::Log10: return "Log10";
    case UnaryOp::Abs: return "Abs";
    case UnaryOp::Tan: return "Tan";
  }
  return "?";
}

void debug_fmt(mesh::DebugWriter& w, BinaryOp op) { w.write(name(op)); }
void debug_fmt(mesh::DebugWriter& w, UnaryOp op) { w.write(name(op)); }

}  // namespace velkran::fields
