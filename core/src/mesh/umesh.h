// UMeshBase: the unstructured mesh. Node coordinates (one row per node, one column per space
// coordinate) and at most one element block per element type, walked in element-type order.
// Fields, families and groups all live in the blocks.
//
// Storage: every array is reference-counted and copied before a write while shared, so copying a
// mesh is cheap and a copy never sees later writes to the original. The borrowed form
// `UMeshView` is a const reference to a mesh: algorithms read it and return new meshes.
//
// The coordinates and the blocks remember the passes of the consistency check (mesh_check.h)
// their current contents took part in; any non-const access to either forgets them (watched.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "mesh/coords.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/field_base.h"
#include "mesh/ndarray.h"
#include "mesh/watched.h"

namespace velkran::mesh {

// Writable access to one existing element: its family entry and its node list.
struct ElementMut {
  std::uint64_t& family;
  std::span<std::uint64_t> nodes;
};

class UMeshBase;
using UMeshView = UMeshBase;

class UMeshBase {
 public:
  WatchedCoords coords;
  WatchedBlocks element_blocks;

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

  // --- fields (a field is a name at one dimension: the same-named arrays of its blocks) --------
  // The field of that name at `dim` (default: the topological dimension) as views of the blocks'
  // arrays; absent when some block of that dimension lacks the name. Stops with "A field should
  // not be empty." when the mesh has no block of that dimension.
  std::optional<FieldBase> field(std::string_view name, std::optional<Dimension> dim = std::nullopt) const;
  // Every (name, dimension) stored in some block.
  std::set<std::pair<std::string, Dimension>> fields() const;
  // Stores the field under `name` in every block of its dimension (that of its first type);
  // returns the displaced arrays when every one of those blocks already held the name. Every
  // target block is checked first, so a stopped update changes nothing.
  std::optional<FieldBase> update_field(const std::string& name, FieldBase field);
  // Takes the field of that name out of every block of `dim`; absent (nothing removed) when some
  // block of that dimension lacks it.
  std::optional<FieldBase> remove_field(std::string_view name, Dimension dim);

  // --- extraction ------------------------------------------------------------------------------
  // The listed elements, in list order, as a new mesh sharing these coordinates: families 0, no
  // groups, field rows gathered when `with_fields` (a field array without axes, one value for the
  // whole block, is kept as it is). Types without a block are skipped.
  UMeshBase extract(const ElementIds& ids, bool with_fields) const;

  // --- groups (stored as family numbers per element and family sets per group) --------------
  // The members of a group, block by block, ascending.
  ElementIds group_elements(std::string_view name) const;
  bool has_group(std::string_view name) const;
  // Adds exactly the listed elements to the group, splitting families they share with unlisted
  // elements.
  void add_to_group(const std::string& name, const ElementIds& ids);
  // Takes exactly the listed elements out of the group, splitting families they share with
  // unlisted members so that the split-off elements keep every other membership. A block whose
  // set of the group becomes empty loses the name. Other families keep their numbers.
  void remove_from_group(const std::string& name, const ElementIds& ids);
  // Removes the group from every block, then renumbers every block's families.
  void delete_group(std::string_view name);
  // Moves the group's sets from `old_name` to `new_name` in every block (a set already under
  // `new_name` is replaced), then renumbers every block's families.
  void rename_group(const std::string& old_name, const std::string& new_name);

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
