// The text form of a field expression, in the two printed layouts of `mesh/debug_text.h`:
//
//   compact: BinaryExpr { operator: Add, left: Field("temp"), right: Index(Normal, [0]) }
//   pretty:  the same values one per line, each level four spaces deeper (the text that str() of
//            a Python Field shows)
//
// Array, Field and Index print as tuples (Index: its operand, then the component list);
// BinaryExpr, UnaryExpr and Transfer as records with their fields in declaration order (a
// transfer's source values and operator in their own printed forms); the geometric leaves as
// their bare names. Constants use the array text, names the quoted string form, numbers the
// float text. A missing child prints as None.
//
// The text is written at the writer's current indentation, so other printed forms (a selection's
// field comparison) embed it as one of their values. The walk keeps its own stack: trees of any
// depth print without exhausting the call stack. Printing never fails and reads nothing else.
#pragma once

#include "fields/field_expr.h"
#include "mesh/debug_text.h"

namespace velkran::fields {

void debug_fmt(mesh::DebugWriter& w, const FieldExpr& expr);

}  // namespace velkran::fields
