// Rows of a block's field array picked by element index, for reading a field at chosen elements
// and for taking an expression's values at them. Indices come from outside (a dict of element
// ids) or from a selection, so every one is checked against the array before any row is read.
//
//   check_rows(t, a, ids, limit)  ends the call unless `a` has an element axis and every index
//                                 is below `limit` and below the array's row count
//   gather_rows(t, a, ids)        a new row-major array: row k holds a's row ids[k]
#pragma once

#include <cstdint>
#include <span>

#include "mesh/element_type.h"
#include "mesh/ndarray.h"

namespace velkran::python {

// Stops naming the block type `t` when `a` has no axes, or at the first index that is not below
// both `limit` and the length of a's first axis.
void check_rows(mesh::ElementType t, const mesh::ArrayF64& a, std::span<const std::uint64_t> ids,
                std::uint64_t limit);

// Shape (ids.size(), a's axes after the first); repeated indices give repeated rows. Checks the
// indices against the array's rows first (check_rows without a further limit).
mesh::ArrayF64 gather_rows(mesh::ElementType t, const mesh::ArrayF64& a, std::span<const std::uint64_t> ids);

}  // namespace velkran::python
