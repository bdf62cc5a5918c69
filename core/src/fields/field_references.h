// What an expression takes from a mesh, read off its tree without evaluating it.
//
//   field_references(expr, out)      appends the names of its field leaves
//   names_fields(expr)               whether it names any stored field
//   is_constant(expr)                whether it is made of constants alone
//   require_fields_at(mesh, expr, d) refuses an expression that names a field missing at d
//   require_fields_at(mesh, names, d, referrer)   the same for a list of names
//   require_fields_stored(mesh, expr) refuses an expression that names a field no block stores
//
// The walks use a stack of their own, so arbitrarily deep trees never exhaust the call stack.
#pragma once

#include <string_view>
#include <vector>

#include "fields/field_expr.h"
#include "mesh/element_type.h"
#include "mesh/umesh.h"

namespace velkran::fields {

// The names of the field leaves, left to right as the expression is written, repeats kept.
// Transfer nodes add nothing: their values were taken from another mesh.
void field_references(const FieldExpr& expr, std::vector<std::string_view>& out);

bool names_fields(const FieldExpr& expr);

// Constants combined by arithmetic, functions and component selection, and nothing else. Their
// values have no axis over the elements (a number, or a vector of components): every element
// takes them.
bool is_constant(const FieldExpr& expr);

// mesh::Refusal "<referrer> references field '<name>' which is not available on dimension <d>
// elements" for the first of `names` that some block of `dim` lacks (the mesh finds no field of
// that name at `dim`). `dim` must have a block.
void require_fields_at(const mesh::UMeshBase& mesh, const std::vector<std::string_view>& names, mesh::Dimension dim,
                       std::string_view referrer);

// The same for the names of `expr`, with the referrer "expression".
void require_fields_at(const mesh::UMeshBase& mesh, const FieldExpr& expr, mesh::Dimension dim);

// mesh::Refusal "expression references unknown field '<name>'" for the first name of `expr` that
// no block of the mesh stores, at any dimension.
void require_fields_stored(const mesh::UMeshBase& mesh, const FieldExpr& expr);

}  // namespace velkran::fields
