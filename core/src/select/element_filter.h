// Element filters: the candidates of listed element types, of listed dimensions, or listed by id.
// They narrow the candidate set in place and never fail.
//
//   All         every candidate, empty types included
//   Types       the candidates of the listed types (an empty list keeps nothing)
//   InIds       the listed candidates; listed ids that are not candidates (indices past the end of
//               their block too) are ignored, candidate types the list lacks are dropped
//   Dimensions  the candidates whose element type has a listed dimension
#pragma once

#include "select/element_ids_set.h"
#include "select/selection.h"

namespace velkran::select::element {

ElementIdsSet filter(const ElementSelection& selection, ElementIdsSet candidates);

}  // namespace velkran::select::element
