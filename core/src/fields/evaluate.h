// The evaluation of a field expression on a mesh at one target dimension:
//
//   evaluate(expr, mesh, dim) -> FieldBase, one array per element type
//
// Without a dimension, the one the expression implies is inferred once, for the whole tree
// (`dim_inference.h`); every node is then evaluated at it. What the nodes give:
//   Array      the constant itself, in its own shape, under every block type of the dimension
//   Field      the named array of every block of the dimension (a block without it stops)
//   Measure, Centroid, X, Y, Z, Normal, Nx, Ny, Nz   the geometry of every block of the dimension
//   BinaryExpr, UnaryExpr    the field arithmetic of `arithmetic.h`, `matmul.h`, `unary.h`; a
//              chain of element-wise operations (a*b + c, sqrt(x) / y, ...) is checked node by
//              node but computed in one pass where its value is needed, as `elementwise.h` does
//   Index      component i (the first listed) along the last axis of each array, copied
//   Transfer   the operator applied to the held source values (the evaluated mesh takes no part)
// A dimension without blocks stops with "A field should not be empty.".
//
// The result may share storage with the expression's constants and the mesh's fields (they are
// read in place, never copied), so it must not outlive either; `mesh_eval.h` hands out copies.
//
// Children are evaluated before their parent, the left operand before the right one, so the
// first failure in that order is the one reported. A sub-expression shared by several parents
// is evaluated once per call and its value handed to each of them; the walk uses an explicit
// stack, so arbitrarily deep trees evaluate without exhausting the call stack. Only the mesh and
// the expression are read: evaluations may run concurrently on shared trees and meshes.
#pragma once

#include <optional>

#include "fields/field_expr.h"
#include "mesh/field_base.h"
#include "mesh/umesh.h"

namespace velkran::fields {

mesh::FieldBase evaluate(const FieldExpr& expr, const mesh::UMeshView& mesh, std::optional<mesh::Dimension> dim);

}  // namespace velkran::fields
