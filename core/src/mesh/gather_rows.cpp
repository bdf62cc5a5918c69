/*
 * Copies chosen rows out of arrays: the trailing axes are flattened into a row width, and each row
 * is copied in parallel from a row-major copy of the source; bounds are checked only by the
 * element-row helpers.
 */
#include "mesh/gather_rows.h"

#include <algorithm>
#include <limits>
#include <string>

#include "mesh/array_buffer.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"

namespace velkran::mesh {

template <class T>
NdArray<T> gather_rows(const NdArray<T>& a, std::span<const std::uint64_t> ids) {
  Shape shape = a.shape();
  shape[0] = ids.size();
  // The width is the product of the axes after the first: shape (5,3) with ids {4,0} gives shape
  // (2,3), width 3 and a total of 6 values.
  const std::size_t width = shape_size(Shape(shape.begin() + 1, shape.end()));
  std::size_t total = 0;
  if (__builtin_mul_overflow(ids.size(), width, &total)) stop("too many values to gather");
  // The standard layout makes row i start at i * width in the flat values.
  const NdArray<T> source = a.to_standard();
  const T* from = source.values().data();
  ArrayBuffer<T> out = buffer_for_overwrite<T>(total);
  T* to = out.data();
  // With width 1 each copy is a single value, so copy_n is skipped.
  if (width == 1) {
    parallel_for(ids.size(), [&](std::size_t k) { to[k] = from[ids[k]]; });
  } else {
    parallel_for(ids.size(), [&](std::size_t k) { std::copy_n(from + ids[k] * width, width, to + k * width); });
  }
  return NdArray<T>(std::move(shape), std::move(out));
}

template ArrayF64 gather_rows(const ArrayF64&, std::span<const std::uint64_t>);
template ArrayU64 gather_rows(const ArrayU64&, std::span<const std::uint64_t>);

void check_element_rows(ElementType t, const ArrayF64& a, std::span<const std::uint64_t> ids, std::uint64_t limit) {
  const std::string type(name(t));
  if (a.ndim() == 0) {
    if (ids.empty()) return;
    stop("cannot pick " + type + " element rows from an array with no element axis");
  }
  // The bound is the smaller of `limit` and the row count, and the stop message reports that
  // bound.
  const std::uint64_t rows = std::min<std::uint64_t>(limit, a.shape()[0]);
  for (const auto id : ids) {
    if (id >= rows) {
      stop("index out of bounds: " + type + " element " + std::to_string(id) + " of " + std::to_string(rows));
    }
  }
}

ArrayF64 gather_element_rows(ElementType t, const ArrayF64& a, std::span<const std::uint64_t> ids) {
  // A limit of the largest uint64 leaves only the row count as the bound.
  check_element_rows(t, a, ids, std::numeric_limits<std::uint64_t>::max());
  if (a.ndim() == 0) return ArrayF64(Shape{0});  // no index: nothing to read
  return gather_rows(a, ids);
}

}  // namespace velkran::mesh
