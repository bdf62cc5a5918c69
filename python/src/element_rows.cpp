/*
 * Checks element indices against a block's field array and copies the chosen rows out. check_rows
 * stops the call on an array without an element axis, or on an index at or past the smaller of the
 * caller's limit and the row count. gather_rows runs that check with no extra limit, then copies
 * each selected row from a row-major copy of the array into a new buffer.
 */
#include "element_rows.h"

#include <algorithm>
#include <limits>
#include <string>

#include "mesh/array_buffer.h"
#include "mesh/stop.h"

namespace velkran::python {

void check_rows(mesh::ElementType t, const mesh::ArrayF64& a, std::span<const std::uint64_t> ids,
                std::uint64_t limit) {
  const std::string type(mesh::name(t));
  if (a.ndim() == 0) {
    // An array without axes has no rows, so it passes only when no index is asked of it.
    if (ids.empty()) return;
    mesh::stop("cannot pick " + type + " element rows from an array with no element axis");
  }
  // With limit 5 and 8 rows, every index must be below 5; with limit 10 and 8 rows, below 8.
  const std::uint64_t rows = std::min<std::uint64_t>(limit, a.shape()[0]);
  for (const auto id : ids) {
    if (id >= rows) {
      mesh::stop("index out of bounds: " + type + " element " + std::to_string(id) + " of " + std::to_string(rows));
    }
  }
}

mesh::ArrayF64 gather_rows(mesh::ElementType t, const mesh::ArrayF64& a, std::span<const std::uint64_t> ids) {
  check_rows(t, a, ids, std::numeric_limits<std::uint64_t>::max());
  mesh::Shape shape = a.shape();
  // An empty shape means no axes, which check_rows has already allowed only for an empty id list,
  // so an empty one-axis array is returned.
  if (shape.empty()) return mesh::ArrayF64(mesh::Shape{0});  // no index: nothing to read
  shape[0] = ids.size();
  // The number of values in one row: shape (10, 3, 3) gives 9.
  const std::size_t width = mesh::shape_size(mesh::Shape(shape.begin() + 1, shape.end()));
  std::size_t total = 0;
  if (__builtin_mul_overflow(ids.size(), width, &total)) mesh::stop("too many values to gather");
  // A row-major copy lets row ids[k] be read as the width values starting at ids[k] * width.
  const mesh::ArrayF64 source = a.to_standard();
  const auto from = source.values();
  mesh::ArrayBuffer<double> out = mesh::buffer_for_overwrite<double>(total);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const auto row = from.subspan(static_cast<std::size_t>(ids[k]) * width, width);
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(k * width));
  }
  return mesh::ArrayF64(std::move(shape), std::move(out));
}

}  // namespace velkran::python
