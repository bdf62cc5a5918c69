// Rows of a block's array picked by element index: extracting chosen elements, reading a field at
// chosen elements, and taking an expression's values at the elements of a selection.
//
//   gather_rows(a, ids)                  row k of the result is row ids[k] of `a`; the caller has
//                                        checked the indices
//   check_element_rows(t, a, ids, limit) stops unless `a` has an element axis (when any index is
//                                        asked for) and every index is below `limit` and below a's
//                                        row count; the stops name the block type `t`
//   gather_element_rows(t, a, ids)       check_element_rows without a further limit, then gather_rows
//
// Results are new row-major arrays of shape (ids.size(), a's axes after the first); repeated
// indices give repeated rows. Rows are copied over the pool, each into its own slot.
#pragma once

#include <cstdint>
#include <span>

#include "mesh/element_type.h"
#include "mesh/ndarray.h"

namespace velkran::mesh {

// `a` has at least one axis and every index is below its first axis's length.
template <class T>
NdArray<T> gather_rows(const NdArray<T>& a, std::span<const std::uint64_t> ids);

void check_element_rows(ElementType t, const ArrayF64& a, std::span<const std::uint64_t> ids, std::uint64_t limit);

// An array without axes gives an empty one-dimensional array when no index is asked for.
ArrayF64 gather_element_rows(ElementType t, const ArrayF64& a, std::span<const std::uint64_t> ids);

}  // namespace velkran::mesh
