// The printed form of a selection tree, in the one-line and the indented layouts of
// mesh/debug_text.h. The indented layout is what `str()` of a Python selection returns.
//
//   one line:  BinarayExpr(BinarayExpr { operator: And, left: ElementSelection(All), right: ... })
//   indented:  BinarayExpr(
//                  BinarayExpr {
//                      operator: And,
//                      left: ElementSelection(
//                          All,
//                      ),
//                      right: ...,
//                  },
//              )
//
// Trees built in a loop can be hundreds of thousands of levels deep, so the walk over inner nodes
// keeps its own stack of open writers instead of recursing; only a leaf's payload, which is flat,
// is written by nested calls.
#pragma once

#include "mesh/debug_text.h"
#include "select/selection.h"

namespace velkran::select {

void debug_fmt(mesh::DebugWriter& w, SelectionOp op);
void debug_fmt(mesh::DebugWriter& w, const Selection& s);

}  // namespace velkran::select
