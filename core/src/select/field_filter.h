// Field comparisons: the candidates at which one field expression stands in a fixed relation to
// another (Gt, Geq, Lt, Leq, Eq, Neq; left operand first).
//
// Both expressions are evaluated over every element of one target dimension, whatever the
// candidates: the given dimension, or else the one both expressions imply together (left, then
// right), so the two operands always meet at one dimension. They are compared value by value as
// `fields::map_zip_where` does, and an element passes when all of its values do. The candidates
// keep the passing elements only: types the comparison does not produce (every other dimension)
// and types left empty are dropped, so the result never holds an element that was not a
// candidate. The comparison goes into one bit per element of the target dimension, which is
// intersected with the candidates. When neither operand has an element axis (numbers, or a
// field stored as one value for a whole block), the one comparison holds for every element of
// the block or for none.
//
// Stops, in this order and before any value is compared: dimension inference (mixed or no
// dimensions); evaluation of the left, then the right expression (a field missing from a block,
// ...); "Fields with element types {:?}, {:?} are not compatible for operation" (left's types,
// then right's); an array that does not stretch onto the compared shape ("cannot broadcast an
// array of shape [3] onto shape [3, 2]"). "a field comparison operand is missing" for a node
// built without one of its expressions comes first of all.
#pragma once

#include <optional>

#include "mesh/element_type.h"
#include "mesh/umesh.h"
#include "select/element_ids_set.h"
#include "select/selection.h"

namespace velkran::select::field {

ElementIdsSet filter(const FieldSelection& selection, const mesh::UMeshView& mesh, ElementIdsSet candidates,
                     std::optional<mesh::Dimension> dim);

}  // namespace velkran::select::field
