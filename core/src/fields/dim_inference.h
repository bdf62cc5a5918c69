// The target dimension an expression implies when the caller gives none.
//
//   collect_dim_hints(expr, mesh, hypersurface, hints)   adds what one tree implies
//   infer_dim(mesh, exprs) -> Dimension                  the one dimension all trees imply
//
// A named field implies the dimension of every block that stores it (whatever its dimension; a
// name stored nowhere implies nothing), a transfer its target dimension, a normal leaf the
// hypersurface of the space (space dimension minus one). Agreeing hints give the answer; no hint
// gives the mesh's topological dimension. Stops:
//   - "space dimension minus one is a valid element dimension: \"i is higher than 3, could not
//     convert into a dimension\"" for normals in a space of 0 or more than 4 coordinates;
//   - "cannot infer a single target dimension for this expression: found mixed dimensions
//     {D1, D2} (normals live on the hypersurface and referenced fields on their storage
//     dimension); pass an explicit dimension";
//   - "cannot infer a target dimension: the mesh has no elements" without hints or blocks.
// Each distinct node is looked at once, however often it is shared, without recursion.
#pragma once

#include <set>
#include <span>

#include "fields/field_expr.h"
#include "mesh/umesh.h"

namespace velkran::fields {

using DimHints = std::set<mesh::Dimension>;

// Only adds to `hints` and only sets `hypersurface`, so several trees can share one pair.
void collect_dim_hints(const FieldExpr& expr, const mesh::UMeshView& mesh, bool& hypersurface, DimHints& hints);

mesh::Dimension infer_dim(const mesh::UMeshView& mesh, std::span<const FieldExpr* const> exprs);
inline mesh::Dimension infer_dim(const mesh::UMeshView& mesh, const FieldExpr& expr) {
  const FieldExpr* one[] = {&expr};
  return infer_dim(mesh, one);
}

}  // namespace velkran::fields
