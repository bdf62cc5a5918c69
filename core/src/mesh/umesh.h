// UMeshBase: the unstructured mesh. Node coordinates (one row per node, one column per space
// coordinate) and at most one element block per element type, walked in element-type order.
// Fields, families and groups all live in the blocks.
//
// Storage: every array is reference-counted and copied before a write while shared, so copying a
// mesh is cheap and a copy never sees later writes to the original. The borrowed form
// `UMeshView` is a const reference to a mesh: algorithms read it and return new meshes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "mesh/coords.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/ndarray.h"

namespace velkran::mesh {

using BlockMap = std::map<ElementType, ElementBlockBase>;

// Writable access to one existing element: its family entry and its node list.
struct ElementMut {
  std::uint64_t& family;
  std::span<std::uint64_t> nodes;
};

class UMeshBase;
using UMeshView = UMeshBase;

class UMeshBase {
 public:
  ArrayF64 coords;
  BlockMap element_blocks;

  // A mesh with these coordinates (two axes, any number of rows and columns) and no blocks.
  explicit UMeshBase(ArrayF64 coords);
  UMeshBase(ArrayF64 coords, BlockMap blocks);

  // The borrowed form.
  const UMeshView& view() const { return *this; }
  // New copies of the coordinates and every connectivity; families all 0, no fields, no groups.
  static UMeshBase to_shared(const UMeshView& view);

  // --- queries ---------------------------------------------------------------------------------
  Coords coords_view() const { return Coords(coords); }
  std::size_t num_nodes() const { return coords.dim(0); }
  std::size_t space_dimension() const { return coords.dim(1); }
  // The dimension of the highest element type with a block (empty blocks count); absent
  // without blocks.
  std::optional<Dimension> topological_dimension() const;
  std::uint64_t num_elements_of_dim(Dimension dim) const;
  // Every node number used by an element, once each, ascending, without the face separator.
  std::vector<std::uint64_t> used_nodes() const;
  // The regular connectivity of a block, or one of the error texts
  // "Element is not in the mesh." and the poly message.
  std::variant<const ArrayU64*, std::string> regular_connectivity(ElementType t) const;
  const ElementBlockBase* block(ElementType t) const;

  // --- element access --------------------------------------------------------------------------
  // Blocks in element-type order, elements in index order.
  template <class F>
  void elements(F&& f) const;
  template <class F>
  void elements_of_dim(Dimension dim, F&& f) const;
  template <class F>
  void elements_of_type(ElementType t, F&& f) const;
  // f applied to every element in parallel; the results keep the order of `elements`.
  template <class R, class F>
  std::vector<R> par_elements(F&& f) const;
  template <class R, class F>
  std::vector<R> par_elements_of_dim(Dimension dim, F&& f) const;
  // The element of an id; stops when the type has no block or the index is out of range.
  Element element(ElementId id) const;

  // --- editing ---------------------------------------------------------------------------------
  // Appends one element to the block of its type, creating the block when needed.
  ElementId add_element(ElementType t, std::span<const std::uint64_t> nodes,
                        std::optional<std::uint64_t> family = std::nullopt);
  // Appends one node; false (a shape error, nothing changed) when the row length differs from
  // the space dimension.
  bool append_coord(std::span<const double> coord);
  // Moves out the blocks whose dimension occurs among `other`'s blocks (returned as a mesh on
  // the same coordinates, absent when none), then moves `other`'s blocks in.
  std::optional<UMeshBase> update(UMeshBase other);
  // Writable family entry and node list of one element (copy-on-write).
  ElementMut element_mut(ElementId id);

  bool operator==(const UMeshBase&) const = default;
};

void debug_fmt(DebugWriter& w, const UMeshBase& m);

// --- implementation -----------------------------------------------------------------------------

template <class F>
void UMeshBase::elements(F&& f) const {
  const Coords c = coords_view();
  for (const auto& [t, b] : element_blocks) b.for_each(c, f);
}

template <class F>
void UMeshBase::elements_of_dim(Dimension dim, F&& f) const {
  const Coords c = coords_view();
  for (const auto& [t, b] : element_blocks) {
    if (dimension(t) == dim) b.for_each(c, f);
  }
}

template <class F>
void UMeshBase::elements_of_type(ElementType t, F&& f) const {
  if (const auto* b = block(t)) b->for_each(coords_view(), f);
}

template <class R, class F>
std::vector<R> UMeshBase::par_elements(F&& f) const {
  std::vector<R> out;
  const Coords c = coords_view();
  for (const auto& [t, b] : element_blocks) {
    auto part = b.template par_map<R>(c, f);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

template <class R, class F>
std::vector<R> UMeshBase::par_elements_of_dim(Dimension dim, F&& f) const {
  std::vector<R> out;
  const Coords c = coords_view();
  for (const auto& [t, b] : element_blocks) {
    if (dimension(t) != dim) continue;
    auto part = b.template par_map<R>(c, f);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return out;
}

}  // namespace velkran::mesh
