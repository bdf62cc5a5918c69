// Group filters: the candidates inside (IncludeGroup) or outside (ExcludeGroup) a named group.
// An element belongs to group g when its block has a group g (names compared byte for byte) whose
// family numbers hold the element's family. A name that no block holds is no error: nobody is a
// member. Types left without a candidate are absent from the result.
//
// Stops when a candidate's index lies past its block's families.
#pragma once

#include "mesh/umesh.h"
#include "select/element_ids_set.h"
#include "select/selection.h"

namespace velkran::select::group {

ElementIdsSet filter(const GroupSelection& selection, const mesh::UMeshView& mesh, const ElementIdsSet& candidates);

}  // namespace velkran::select::group
