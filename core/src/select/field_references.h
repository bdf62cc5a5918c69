// The stored fields a selection compares, read off its tree without evaluating it.
//
//   field_references(selection, out)      appends the names both sides of every field
//                                         comparison name
//   names_fields(selection)               whether it names any stored field
//   require_fields_at(mesh, selection, d) refuses a selection that names a field missing at d
#pragma once

#include <string_view>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/umesh.h"
#include "select/selection.h"

namespace velkran::select {

// Left to right, the left side of a comparison before its right side, repeats kept
// (fields::field_references of each side).
void field_references(const Selection& selection, std::vector<std::string_view>& out);

bool names_fields(const Selection& selection);

// mesh::Refusal "selection references field '<name>' which is not available on dimension <d>
// elements" for the first name that some block of `dim` lacks. `dim` must have a block.
void require_fields_at(const mesh::UMeshBase& mesh, const Selection& selection, mesh::Dimension dim);

}  // namespace velkran::select
