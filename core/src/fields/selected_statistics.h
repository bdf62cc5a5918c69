// Statistics and integrals of an expression over chosen elements of a mesh (the elements a
// selection took):
//
//   reduce_selected(mesh, expr, ids, op, ddof) -> reduce_blocks(op, ddof) over the chosen elements
//   integrate_selected(mesh, expr, ids)        -> per component, the sum over the chosen elements
//                                                 of the value times the element's measure
//
// Only chosen elements of the mesh's topological dimension D take part. Both take one road,
// whose refusals (StatisticsError unless said otherwise) come in this order:
//   1. `ids` names no element type: "the selection is empty";
//   2. the expression names a field missing at D: the mesh::Refusal of require_fields_at;
//   3. the expression is evaluated at D over every element (its stops), and the integral measures
//      every element of D (the stops of measure.h);
//   4. for each evaluated element type with chosen elements, in element-type order: the integral
//      refuses a type without measures, "missing measure for an element type present in the
//      selection"; values other than a constant's need one row per element of the type's block,
//      else "the values of the expression on the <T> block have shape <s> but the block has <n>
//      elements"; the rows of the chosen elements are gathered (a constant is every element's
//      value);
//   5. nothing gathered: "the selection contains no elements carrying fields on dimension <D>
//      elements";
//   6. the refusals of reduce_blocks (statistics.h).
// The numbers are those of reduce_blocks over the gathered rows, for the integral over the rows
// weighted by measure_weighted with the measures of the same elements (integrate_blocks, which
// makes no weighted copy).
#pragma once

#include <cstdint>

#include "fields/field_expr.h"
#include "fields/statistics.h"
#include "mesh/umesh.h"

namespace velkran::fields {

ReduceVal reduce_selected(const mesh::UMeshView& mesh, const FieldExpr& expr, const mesh::ElementIds& ids, ReduceOp op,
                          std::uint64_t ddof);

ReduceVal integrate_selected(const mesh::UMeshView& mesh, const FieldExpr& expr, const mesh::ElementIds& ids);

}  // namespace velkran::fields
