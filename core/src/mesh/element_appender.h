// ElementAppender: collects new elements type by type and turns them into the blocks of a mesh,
// with the result UMeshBase::add_element would give (blocks created on first use, families 0,
// no fields, no groups), but without growing shared, copy-on-write arrays one row at a time: the
// topology tools emit millions of sub-entities and mesh files hold millions of cells.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::mesh {

class ElementAppender {
 public:
  // Appends one element; a regular type must get its node count (the add_element check).
  void add(ElementType t, std::span<const std::uint64_t> nodes);
  // Room for `elements` more elements of type t holding `nodes` node numbers in all.
  void reserve(ElementType t, std::size_t nodes, std::size_t elements);
  // The mesh over `coords` holding every appended element.
  UMeshBase finish(ArrayF64 coords) &&;

 private:
  struct Pending {
    bool used = false;
    std::vector<std::uint64_t> data;
    std::vector<std::uint64_t> offsets;  // poly types only
  };
  std::array<Pending, kAllElementTypes.size()> pending_;
};

}  // namespace velkran::mesh
