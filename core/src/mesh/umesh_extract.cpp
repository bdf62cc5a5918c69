// Sub-mesh extraction: chosen elements of a mesh, in the caller's order, over the same nodes.
#include <string>

#include "mesh/array_buffer.h"
#include "mesh/umesh.h"

namespace velkran::mesh {

namespace {

[[noreturn]] void out_of_range(std::uint64_t index, std::size_t len) {
  stop("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

// Rows `ids` of `values`, gathered in parallel in id order. An array without axes is one value
// for the whole block and stays that for the extracted block (shared, not copied).
ArrayF64 gather_rows(const ArrayF64& values, std::span<const std::uint64_t> ids) {
  if (values.ndim() == 0) return values;
  const ArrayF64 source = values.to_standard();
  const std::size_t rows = source.dim(0);
  const std::size_t width = rows == 0 ? shape_size(Shape(source.shape().begin() + 1, source.shape().end()))
                                      : source.size() / rows;
  for (auto id : ids) {
    if (id >= rows) out_of_range(id, rows);
  }
  Shape shape = source.shape();
  shape[0] = ids.size();
  auto out = buffer_for_overwrite<double>(ids.size() * width);
  const auto src = source.values();
  parallel_for(ids.size(), [&](std::size_t i) {
    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(ids[i] * width), width, out.begin() + static_cast<std::ptrdiff_t>(i * width));
  }, 1);
  return ArrayF64(std::move(shape), std::move(out));
}

ArrayU64 gather_regular(const ArrayU64& conn, std::span<const std::uint64_t> ids) {
  const std::size_t rows = conn.dim(0), width = conn.dim(1);
  for (auto id : ids) {
    if (id >= rows) out_of_range(id, rows);
  }
  auto out = buffer_for_overwrite<std::uint64_t>(ids.size() * width);
  const auto src = conn.values();
  parallel_for(ids.size(), [&](std::size_t i) {
    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(ids[i] * width), width, out.begin() + static_cast<std::ptrdiff_t>(i * width));
  }, 1);
  return ArrayU64(Shape{ids.size(), width}, std::move(out));
}

}  // namespace

UMeshBase UMeshBase::extract(const ElementIds& ids, bool with_fields) const {
  UMeshBase out(coords);
  for (const auto& [type, list] : ids.ids) {
    const auto* parent = block(type);
    if (!parent) continue;
    FieldMap fields;
    if (with_fields) {
      for (const auto& [name, values] : parent->fields) fields.emplace(name, gather_rows(values, list));
    }
    if (parent->connectivity.is_regular()) {
      out.element_blocks.emplace(
          type, ElementBlockBase::new_regular(type, gather_regular(parent->connectivity.regular(), list), std::nullopt,
                                              std::move(fields)));
    } else {
      const auto& idx = parent->connectivity.poly();
      IndirectIndex rows;
      for (auto id : list) {
        if (id >= idx.len()) out_of_range(id, idx.len());
        rows.push(idx.index(id));
      }
      out.element_blocks.emplace(type, ElementBlockBase::new_poly(type, rows.data, rows.offsets, std::move(fields)));
    }
  }
  return out;
}

}  // namespace velkran::mesh
