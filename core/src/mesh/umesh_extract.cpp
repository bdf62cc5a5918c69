// Sub-mesh extraction: chosen elements of a mesh, in the caller's order, over the same nodes.
#include <string>

#include "mesh/gather_rows.h"
#include "mesh/umesh.h"

namespace velkran::mesh {

namespace {

[[noreturn]] void out_of_range(std::uint64_t index, std::size_t len) {
  stop("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

void check_ids(std::span<const std::uint64_t> ids, std::size_t rows) {
  for (auto id : ids) {
    if (id >= rows) out_of_range(id, rows);
  }
}

// Rows `ids` of `values`, in id order. An array without axes is one value for the whole block and
// stays that for the extracted block (shared, not copied).
ArrayF64 field_rows(const ArrayF64& values, std::span<const std::uint64_t> ids) {
  if (values.ndim() == 0) return values;
  check_ids(ids, values.dim(0));
  return gather_rows(values, ids);
}

ArrayU64 regular_rows(const ArrayU64& conn, std::span<const std::uint64_t> ids) {
  check_ids(ids, conn.dim(0));
  return gather_rows(conn, ids);
}

}  // namespace

UMeshBase UMeshBase::extract(const ElementIds& ids, bool with_fields) const {
  UMeshBase out(coords);
  for (const auto& [type, list] : ids.ids) {
    const auto* parent = block(type);
    if (!parent) continue;
    FieldMap fields;
    if (with_fields) {
      for (const auto& [name, values] : parent->fields) fields.emplace(name, field_rows(values, list));
    }
    if (parent->connectivity.is_regular()) {
      out.element_blocks.emplace(
          type, ElementBlockBase::new_regular(type, regular_rows(parent->connectivity.regular(), list), std::nullopt,
                                              std::move(fields)));
    } else {
      const auto& idx = parent->connectivity.poly();
      check_ids(list, idx.len());
      IndirectIndex rows;
      for (auto id : list) rows.push(idx.index(id));
      out.element_blocks.emplace(type, ElementBlockBase::new_poly(type, rows.data, rows.offsets, std::move(fields)));
    }
  }
  return out;
}

}  // namespace velkran::mesh
