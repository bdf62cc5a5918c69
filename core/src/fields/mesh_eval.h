// Evaluation of a field expression on a stored mesh, with results that outlive the evaluation:
//
//   eval_field(mesh, dim, expr)              -> the values, every array owned by the result
//   eval_update_field(mesh, name, dim, expr) -> stores the values as field `name`; returns the
//                                               arrays it replaced (see UMeshBase::update_field)
//   eval_source(mesh, expr)                  -> eval_field with the dimension always inferred
//
// An absent dimension is inferred from the expression (`dim_inference.h`). Returned and stored
// arrays are row-major and share no storage with the mesh or the expression. The expression is
// consumed.
//
// `eval_update_field` evaluates completely before it touches the mesh (so an expression may read
// the field it replaces) and checks every target block before it stores anything: each array
// needs one row per element of its block, or no axis at all (a constant), else the call stops
// naming the block type, its element count and the values' shape. A stop leaves the mesh as it
// was.
#pragma once

#include <optional>
#include <string>

#include "fields/field_expr.h"
#include "mesh/field_base.h"
#include "mesh/umesh.h"

namespace velkran::fields {

mesh::FieldBase eval_field(const mesh::UMeshBase& mesh, std::optional<mesh::Dimension> dim, FieldExpr expr);

std::optional<mesh::FieldBase> eval_update_field(mesh::UMeshBase& mesh, const std::string& name,
                                                 std::optional<mesh::Dimension> dim, FieldExpr expr);

mesh::FieldBase eval_source(const mesh::UMeshBase& mesh, FieldExpr expr);

}  // namespace velkran::fields
